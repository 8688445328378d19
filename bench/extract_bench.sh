#!/usr/bin/env bash
# Extraction throughput: one 512 MiB file and 20,000 small files, each set in an
# ext4 file system made with mke2fs -d inside a disk image with one MBR
# partition at 1 MiB (sfdisk), extracted by
#   - debugfs rdump (the reference),
#   - the image walker (walk_image: the job with no dialog),
#   - the progress dialog on its worker thread and in the GUI thread
#     (extract_bench_driver under xvfb-run).
# The walker and the driver take the disk as a raw image of its own size (the
# raw-geometry dialog's defaults). The images are read once before the runs, so every tool reads from the page
# cache; each run writes into a fresh folder and the best of RUNS runs counts.
#
#   bench/extract_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build-extract) must be a configured normal build; the
# targets walk_image and extract_bench_driver are built in it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$repo/build-extract}")
work=$(realpath -m "${2:-$build/bench-work}")
RUNS=${RUNS:-3}
LARGE_MIB=${LARGE_MIB:-512}
SMALL_FILES=${SMALL_FILES:-20000}

for tool in mke2fs sfdisk debugfs xvfb-run python3 bc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
cmake --build "$build" -j4 --target walk_image extract_bench_driver >/dev/null
walker=$build/tests/walk_image
driver=$build/tests/extract_bench_driver

mkdir -p "$work"
cd "$work"

OFFSET=1048576
# make_disk IMAGE DIR SIZE [mke2fs options]: ext4 at 1 MiB behind an MBR.
make_disk() {
  local img=$1 dir=$2 size=$3
  shift 3
  rm -f "$img"
  mke2fs -q -t ext4 "$@" -d "$dir" -E offset=$OFFSET -F "$img" "$size"
  echo "start=$((OFFSET / 512)), type=83" | sfdisk -q "$img" 2>/dev/null
}

# Source trees and images (made once; delete WORK_DIR to rebuild them).
if [ ! -f large.img ]; then
  rm -rf large-src && mkdir large-src
  head -c $((LARGE_MIB * 1048576)) /dev/urandom > large-src/large.bin
  make_disk large.img large-src $((LARGE_MIB + 64))M
  rm -rf large-src
fi
if [ ! -f small.img ]; then
  rm -rf small-src && mkdir small-src
  # 20 folders of 1,000 files, 100 bytes to 8 KiB each.
  python3 - "$SMALL_FILES" <<'EOF'
import os, random, sys
n = int(sys.argv[1])
rnd = random.Random(1)
for i in range(n):
    d = "small-src/dir%02d" % (i // 1000)
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    with open("%s/file%05d.dat" % (d, i), "wb") as f:
        f.write(rnd.randbytes(rnd.randint(100, 8192)))
EOF
  make_disk small.img small-src 256M -N $((SMALL_FILES + 1024))
  rm -rf small-src
fi
cat large.img small.img > /dev/null

now() { date +%s.%N; }

# best_of NAME COMMAND...: runs the command RUNS times into a fresh out/,
# prints the best wall time (and, for the driver, the best in-dialog time).
best_wall=0
best_inner=0
best_of() {
  best_wall=999999
  best_inner=999999
  local i start end wall inner
  for ((i = 0; i < RUNS; i++)); do
    rm -rf out && mkdir out
    sync
    start=$(now)
    inner=$("$@" | awk 'NF == 4 && ($1 == "worker" || $1 == "gui") {print $2}' || true)
    end=$(now)
    wall=$(echo "$end - $start" | bc -l)
    if (($(echo "$wall < $best_wall" | bc -l))); then best_wall=$wall; fi
    if [ -n "$inner" ] && (($(echo "$inner < $best_inner" | bc -l))); then best_inner=$inner; fi
  done
}

check_same() {  # the walker's and the reference's files must agree
  local a=$1 b=$2
  diff -rq --exclude=lost+found "$a" "$b" >/dev/null || { echo "outputs differ: $a $b" >&2; exit 1; }
}

# Each tool in its own runner so the output folder layout is comparable.
run_debugfs() { debugfs -R "rdump / out" "$1?offset=$OFFSET" >/dev/null 2>&1; }
run_walker() { "$walker" --geometry "0,$(($(stat -c %s "$1") / 512)),16,63,512" "$1" out >/dev/null; }
run_worker() { xvfb-run -a -s "-screen 0 1024x768x24" "$driver" "$1" out; }
run_gui() { xvfb-run -a -s "-screen 0 1024x768x24" "$driver" --gui "$1" out; }

report() {  # SET BYTES FILES
  local set=$1 bytes=$2 files=$3
  printf '\n%s: %s bytes in %s files (best of %s runs)\n' "$set" "$bytes" "$files" "$RUNS"
  printf '  %-26s %10s %12s %12s %10s\n' tool seconds MiB/s files/s vs-debugfs
  local name secs
  for name in debugfs walker worker-dialog gui-dialog worker-in-dialog gui-in-dialog; do
    secs=${times[$name]}
    printf '  %-26s %10.3f %12.1f %12.0f %10.2f\n' "$name" "$secs" \
      "$(echo "$bytes / 1048576 / $secs" | bc -l)" "$(echo "$files / $secs" | bc -l)" \
      "$(echo "${times[debugfs]} / $secs" | bc -l)"
  done
  printf '  walker / debugfs            %.2f (target >= 0.8 on the large file)\n' \
    "$(echo "${times[debugfs]} / ${times[walker]}" | bc -l)"
  printf '  worker / GUI thread         %.2f (in-dialog time; target >= 0.5)\n' \
    "$(echo "${times[gui-in-dialog]} / ${times[worker-in-dialog]}" | bc -l)"
}

declare -A times
for set in large small; do
  img=$set.img
  best_of run_debugfs "$img"; times[debugfs]=$best_wall
  rm -rf ref && mv out ref && rm -rf ref/lost+found
  best_of run_walker "$img"; times[walker]=$best_wall
  check_same ref out/1
  best_of run_worker "$img"; times[worker-dialog]=$best_wall; times[worker-in-dialog]=$best_inner
  check_same ref out/1
  best_of run_gui "$img"; times[gui-dialog]=$best_wall; times[gui-in-dialog]=$best_inner
  check_same ref out/1
  files=$(find ref -type f | wc -l)
  bytes=$(find ref -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  report "$set" "$bytes" "$files"
  rm -rf ref out
done
