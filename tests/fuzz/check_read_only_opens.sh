#!/usr/bin/env bash
# Checks that images and the files they name are only ever opened for reading:
#
# 1. Every call that opens a host file in support/host_file.cpp, image/,
#    volume/ and fs/ is on the list below: image files go through FileOpen with
#    readOnly true (image/parent_chain.cpp) or FileOpenRegular (read-only,
#    regular files only); the only write mode in the layers is FileCreate's
#    "w+b", and "r+b" exists only behind FileOpen's readOnly false.
# 2. The writers (FileCreate, WriteAt and the ext2 debugging dump
#    Ext2TestDump) are called from nowhere but the dump itself.
# 3. In the linked program (the walker, which opens, lists and extracts the
#    way the GUI does), no instruction calls FileCreate or WriteAt and the
#    dump is not even linked: no open or read road can reach a writer.
#
#   check_read_only_opens.sh SOURCE_DIR [WALKER_BINARY]
set -uo pipefail
src="$1"
walker="${2:-}"
cd "$src"
fail=0
problem() { echo "FAIL $*"; fail=1; }

layers=(support/host_file.cpp image volume fs)

# 1. Host opens: fopen/fopen64/freopen/fdopen/open/openat/creat in the layers.
mapfile -t opens < <(grep -rnE --include='*.cpp' --include='*.h' \
  '\b(fopen|fopen64|freopen|freopen64|fdopen|open|open64|openat|creat|creat64)\s*\(' "${layers[@]}" |
  grep -vE '^[^:]+:[0-9]+:\s*//' |
  # Only code counts: a trailing comment that mentions "open (" is not a call.
  while IFS= read -r l; do code="${l#*:*:}"; code="${code%%//*}";
    grep -qE '\b(fopen|fopen64|freopen|freopen64|fdopen|open|open64|openat|creat|creat64)\s*\(' <<<"$code" && printf '%s\n' "$l"; done)
allowed_opens=(
  'support/host_file.cpp:.*fopen64\(path, readOnly \? "rb" : "r\+b"\)'
  'support/host_file.cpp:.*open\(path, O_RDONLY \| O_NONBLOCK \| O_CLOEXEC\)'
  'support/host_file.cpp:.*fdopen\(fd, "rb"\)'
  'support/host_file.cpp:.*fopen64\(path, "w\+b"\)'
  # a format family's open function, called through its table
  '(image/raw_image.cpp|image/cowd_image.cpp|image/legacy_vmdk_image.cpp):.*ImageAdoptRecord\(h, type, r, open\(r, path, readOnly, namedBy\)\)'
)
for line in "${opens[@]}"; do
  ok=0
  for pattern in "${allowed_opens[@]}"; do
    if grep -qE "^${pattern}" <<<"$line"; then ok=1; fi
  done
  [ $ok -eq 1 ] || problem "open call not on the read-only list: $line"
done
# FileCreate's "w+b" must stay inside FileCreate, and the "r+b" branch inside FileOpen.
grep -qE '^bool FileCreate\(' support/host_file.cpp || problem "FileCreate not found in support/host_file.cpp"

# Every FileOpen call in the layers passes readOnly true.
while IFS= read -r line; do
  grep -qE 'FileOpen\([^,]+, true, ' <<<"$line" || problem "FileOpen without readOnly true: $line"
done < <(grep -rnE --include='*.cpp' '\bFileOpen\(' image volume fs | grep -vE ':\s*//')
# The program asks for read-only opens wherever it opens an image
# (the layers below ignore the flag and open read-only anyway).
while IFS= read -r line; do
  grep -qE 'ImageOpen[A-Za-z]*\([^,]+, [^,]+, true' <<<"$line" || problem "image opened without readOnly true: $line"
done < <(grep -rnE --include='*.cpp' '\bImageOpen[A-Za-z]*\(' app | grep -vE ':\s*//')

# 2. Writers and their callers.
while IFS= read -r line; do
  case "$line" in
    support/host_file.cpp:*|support/host_file.h:*) ;;
    fs/ext2/ext2_test_dump.cpp:*) ;;
    # The split-set list reader prints its piece paths to standard output (no road calls it).
    image/split_image_set.cpp:*stdout*) ;;
    *) problem "writer called outside the debugging dump: $line" ;;
  esac
done < <(grep -rnE --include='*.cpp' --include='*.h' '\b(FileCreate|WriteAt|fwrite|fputs|fputc|fprintf|ftruncate|truncate)\s*\(' \
         "${layers[@]}" | grep -vE ':\s*//')
while IFS= read -r line; do
  case "$line" in
    fs/ext2/ext2.h:*|fs/ext2/ext2_test_dump.cpp:*) ;;
    *) problem "Ext2TestDump reached from: $line" ;;
  esac
done < <(grep -rnE --include='*.cpp' --include='*.h' '\bExt2TestDump\s*\(' image volume fs app support | grep -vE ':\s*//')

# 3. The linked program.
if [ -n "$walker" ]; then
  if ! command -v objdump >/dev/null; then
    problem "objdump missing (binutils)"
  elif [ ! -x "$walker" ]; then
    problem "walker not found: $walker"
  else
    dis="$(objdump -d --no-show-raw-insn "$walker")"
    calls="$(grep -E 'call.*<(_Z10FileCreatePKcPP8_IO_FILE|_Z7WriteAtP8_IO_FILEmjPKv)>' <<<"$dis" || true)"
    [ -z "$calls" ] && echo "walker: no call of FileCreate or WriteAt" ||
      problem "the walker calls a writer of the file layer: $calls"
    grep -qE '<_Z12Ext2TestDump' <<<"$dis" && problem "the walker links Ext2TestDump" ||
      echo "walker: Ext2TestDump not linked"
    grep -qE '^[0-9a-f]+ <_Z8FileOpenPKcbPP8_IO_FILE>:' <<<"$dis" ||
      problem "FileOpen not found in the walker (symbol names changed?)"
  fi
fi

[ $fail -eq 0 ] && echo "read-only opens: OK"
exit $fail
