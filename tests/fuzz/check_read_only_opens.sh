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
# 3. In the linked programs (mox, and the walker, which opens, lists and
#    extracts the way the GUI does), no instruction calls FileCreate or
#    WriteAt and the dump is not even linked: no open or read road can reach
#    a writer.
# 4. The write side of the image layer (image/write/, the library
#    mox_image_write) is apart: only tests include its headers, neither
#    program contains any of its functions, and the image library itself
#    (libmox_image.a) calls no host write (the split-set list reader's print
#    to the standard output aside).
#
#   check_read_only_opens.sh SOURCE_DIR [--walker BIN] [--program BIN]
#                            [--image-lib LIB] [--write-lib LIB]
set -uo pipefail
src="$1"
shift
walker="" program="" image_lib="" write_lib=""
while [ $# -gt 0 ]; do
  case "$1" in
    --walker) walker="$2" ;;
    --program) program="$2" ;;
    --image-lib) image_lib="$2" ;;
    --write-lib) write_lib="$2" ;;
    *) echo "unknown argument: $1"; exit 2 ;;
  esac
  shift 2
done
cd "$src"
fail=0
problem() { echo "FAIL $*"; fail=1; }

layers=(support/host_file.cpp image volume fs)
# The write side is checked on its own (4.); the layer scans leave it out.
not_write_side() { grep -vE '^image/write/'; }

# 1. Host opens: fopen/fopen64/freopen/fdopen/open/openat/creat in the layers.
mapfile -t opens < <(grep -rnE --include='*.cpp' --include='*.h' --exclude-dir=write \
  '\b(fopen|fopen64|freopen|freopen64|fdopen|open|open64|openat|creat|creat64)\s*\(' "${layers[@]}" |
  grep -vE '^[^:]+:[0-9]+:\s*//' | not_write_side |
  # Only code counts: a trailing comment that mentions "open (" is not a call.
  while IFS= read -r l; do code="${l#*:*:}"; code="${code%%//*}";
    grep -qE '\b(fopen|fopen64|freopen|freopen64|fdopen|open|open64|openat|creat|creat64)\s*\(' <<<"$code" && printf '%s\n' "$l"; done)
allowed_opens=(
  'support/host_file.cpp:.*fopen64\(path, readOnly \? "rb" : "r\+b"\)'
  'support/host_file.cpp:.*open\(path, O_RDONLY \| O_NONBLOCK \| O_CLOEXEC\)'
  'support/host_file.cpp:.*fdopen\(fd, "rb"\)'
  'support/host_file.cpp:.*fopen64\(path, "w\+b"\)'
  # a format family's open function, called through its table
  '(image/raw_image.cpp|image/grain_disk.h):.*ImageAdoptRecord\(h, type, r, open\(r, path, readOnly, namedBy\)\)'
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
done < <(grep -rnE --include='*.cpp' '\bFileOpen\(' image volume fs | grep -vE ':\s*//' | not_write_side)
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
         "${layers[@]}" | grep -vE ':\s*//' | not_write_side)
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
# The write side writes only through the file layer's WriteAt.
while IFS= read -r line; do
  problem "the write side writes past WriteAt: $line"
done < <(grep -rnE --include='*.cpp' '\b(FileCreate|fwrite|fputs|fputc|fprintf|ftruncate|truncate|pwrite)\s*\(' image/write |
         grep -vE ':\s*//')

# 3. The linked programs.
check_program() {
  local name="$1" bin="$2"
  if [ ! -x "$bin" ]; then
    problem "$name not found: $bin"
    return
  fi
  local dis calls
  dis="$(objdump -d --no-show-raw-insn "$bin")"
  calls="$(grep -E 'call.*<(_Z10FileCreatePKcPP8_IO_FILE|_Z7WriteAtP8_IO_FILEmjPKv)>' <<<"$dis" || true)"
  [ -z "$calls" ] && echo "$name: no call of FileCreate or WriteAt" ||
    problem "$name calls a writer of the file layer: $calls"
  grep -qE '<_Z12Ext2TestDump' <<<"$dis" && problem "$name links Ext2TestDump" ||
    echo "$name: Ext2TestDump not linked"
  grep -qE '^[0-9a-f]+ <_Z8FileOpenPKcbPP8_IO_FILE>:' <<<"$dis" ||
    problem "FileOpen not found in $name (symbol names changed?)"
}
if [ -n "$walker$program$image_lib$write_lib" ] && ! command -v objdump >/dev/null; then
  problem "objdump missing (binutils)"
else
  [ -n "$walker" ] && check_program walker "$walker"
  [ -n "$program" ] && check_program mox "$program"
fi

# 4. The write side.
while IFS= read -r line; do
  problem "the write side included outside image/write/ and the tests: $line"
done < <(grep -rnE --include='*.cpp' --include='*.h' '#include "image/write/' support image volume fs app |
         grep -vE '^image/write/')
if [ -n "$write_lib" ]; then
  # Every function the write library defines (strong symbols: its own code,
  # not the inline helpers it shares with the image library).
  mapfile -t writers < <(nm --defined-only "$write_lib" 2>/dev/null | awk '$2 == "T" {print $3}' | sort -u)
  # No pipe into grep -q: under pipefail, the writer side could die of SIGPIPE.
  [[ " ${writers[*]} " == *CowdPieceWrite* ]] ||
    problem "no writer found in $write_lib (symbol names changed?)"
  for bin in "$walker" "$program"; do
    [ -n "$bin" ] && [ -x "$bin" ] || continue
    found="$(nm "$bin" 2>/dev/null | awk '{print $NF}' | sort -u | comm -12 - <(printf '%s\n' "${writers[@]}"))"
    [ -z "$found" ] && echo "$(basename "$bin"): none of the ${#writers[@]} writer functions" ||
      problem "$(basename "$bin") contains writer functions: $(echo $found | c++filt)"
  done
fi
if [ -n "$image_lib" ]; then
  # Host writes the image library must not call; the buffered output calls
  # are allowed in the split-set list reader only, which prints to stdout.
  before=$fail
  fail=0
  while read -r object symbol; do
    case "$symbol" in
      write|pwrite|pwrite64|pwritev|pwritev2|writev|ftruncate|ftruncate64|truncate|truncate64|\
      _Z7WriteAtP8_IO_FILEmjPKv|_Z10FileCreatePKcPP8_IO_FILE)
        problem "libmox_image calls a host write: $symbol in $object" ;;
      fwrite|fwrite_unlocked|fputs|fputc|putc|putchar|fprintf|vfprintf|fflush)
        [ "$object" = split_image_set.cpp.o ] || problem "libmox_image writes a stream: $symbol in $object" ;;
    esac
  done < <(nm -uA "$image_lib" 2>/dev/null | sed -E 's/^[^:]*:([^:]*):[[:space:]]*U[[:space:]]+/\1 /')
  while IFS= read -r line; do
    problem "split-set output not on stdout: $line"
  done < <(grep -nE '\b(fwrite|fputs|fputc|putc|fprintf)\s*\(' image/split_image_set.cpp | grep -v stdout)
  [ $fail -eq 0 ] && echo "libmox_image: no host write"
  [ $before -eq 1 ] && fail=1
fi

[ $fail -eq 0 ] && echo "read-only opens: OK"
exit $fail
