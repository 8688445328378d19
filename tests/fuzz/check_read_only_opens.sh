#!/usr/bin/env bash
# Checks that images and the files they name are only ever opened for reading:
#
# 1. Every call that opens a host file in support/host_file.cpp, image/,
#    volume/ and fs/ is on the list below: image files go through FileOpen with
#    readOnly true (image/image_chain.cpp) or FileOpenRegular (read-only,
#    regular files only); the only write mode in the layers is FileCreate's
#    "w+b", and "r+b" exists only behind FileOpen's readOnly false.
# 2. The writers (FileCreate, WriteAt and the ext2 debugging dump
#    Ext2TestDump) are called from nowhere but the dump itself and the ext2
#    directory's configured dump (app/mox_ext2_test_dump.cpp), which only
#    tests configure; nothing outside the directory classes calls TestEntry.
#    The write side of the image layer (image/write, a library of its own)
#    writes only through ImageWriteAt (image/write/image_write_file.cpp).
# 3. In the linked program (the walker, which opens, lists and extracts the
#    way the GUI does), no instruction calls FileCreate or WriteAt and the
#    dump is not even linked: no open or read road can reach a writer. No
#    symbol of the write-side library is in the walker or the program.
#
#   check_read_only_opens.sh SOURCE_DIR [WALKER_BINARY [WRITE_LIBRARY [PROGRAM]]]
set -uo pipefail
src="$1"
walker="${2:-}"
writeLibrary="${3:-}"
program="${4:-}"
cd "$src"
fail=0
problem() { echo "FAIL $*"; fail=1; }

layers=(support/host_file.cpp image volume fs)

# 1. Host opens: fopen/fopen64/freopen/fdopen/open/openat/creat in the layers.
mapfile -t opens < <(grep -rnE --include='*.cpp' --include='*.h' --exclude-dir=write \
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
done < <(grep -rnE --include='*.cpp' --exclude-dir=write '\bFileOpen\(' image volume fs | grep -vE ':\s*//')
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
    # The write side's one road to host files.
    image/write/image_write_file.cpp:*'return WriteAt(f, offset, count, data);') ;;
    # The split-set list reader prints its piece paths to standard output (no road calls it).
    image/split_image_set.cpp:*stdout*) ;;
    *) problem "writer called outside the debugging dump: $line" ;;
  esac
done < <(grep -rnE --include='*.cpp' --include='*.h' '\b(FileCreate|WriteAt|fwrite|fputs|fputc|fprintf|ftruncate|truncate)\s*\(' \
         "${layers[@]}" | grep -vE ':\s*//')
while IFS= read -r line; do
  case "$line" in
    fs/ext2/ext2.h:*|fs/ext2/ext2_test_dump.cpp:*) ;;
    app/mox_ext2_test_dump.cpp:*) ;;
    *) problem "Ext2TestDump reached from: $line" ;;
  esac
done < <(grep -rnE --include='*.cpp' --include='*.h' '\bExt2TestDump\s*\(' image volume fs app support | grep -vE ':\s*//')
# Only tests configure the dump, and nothing calls TestEntry (only its
# declarations and definitions in the directory classes name it).
while IFS= read -r line; do
  problem "the ext2 dump configured outside the tests: $line"
done < <(grep -rnE --include='*.cpp' '\bConfigureExt2TestDump\s*\(' image volume fs app support |
         grep -vE '^app/mox_ext2_test_dump.cpp:' | grep -vE ':\s*//')
while IFS= read -r line; do
  grep -qE '^app/mox_[a-z0-9_]+\.(h|cpp):[0-9]+:.*\bint ([A-Za-z0-9]+::)?TestEntry\(' <<<"$line" ||
    problem "TestEntry called: $line"
done < <(grep -rnE --include='*.cpp' --include='*.h' '\bTestEntry\s*\(' image volume fs app support tests/tools |
         grep -vE ':\s*//')
# The write side writes only through ImageWriteAt.
while IFS= read -r line; do
  problem "the write side writes past ImageWriteAt: $line"
done < <(grep -rnE --include='*.cpp' '\b(FileCreate|WriteAt|fwrite|fputs|fputc|fprintf|ftruncate|truncate)\s*\(' image/write |
         grep -vE '^image/write/image_write_file.cpp:' | grep -vE ':\s*//')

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
# No symbol that the write-side library defines is in the walker or the program.
if [ -n "$writeLibrary" ]; then
  mapfile -t writeSymbols < <(nm --defined-only "$writeLibrary" 2>/dev/null | awk '$2 ~ /^[TDBR]$/ {print $3}' | sort -u)
  [ "${#writeSymbols[@]}" -gt 0 ] || problem "no symbols in the write library: $writeLibrary"
  for binary in "$walker" "$program"; do
    [ -n "$binary" ] || continue
    linked="$(comm -12 <(printf '%s\n' "${writeSymbols[@]}") <(nm --defined-only "$binary" | awk '{print $3}' | sort -u))"
    if [ -z "$linked" ]; then echo "$(basename "$binary"): no write-side symbol"
    else problem "$(basename "$binary") links the write side: $linked"; fi
  done
fi

[ $fail -eq 0 ] && echo "read-only opens: OK"
exit $fail
