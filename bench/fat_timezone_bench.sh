#!/usr/bin/env bash
# The time-zone look-ups of FAT listings. FAT and exFAT times are local time
# (mktime, three per entry), and where TZ is unset glibc checks its zone file
# again (a stat) on every mktime call. Two FAT32 volumes made with mkfs.fat and
# mcopy:
#   - files-5000: 5,000 small files (100 bytes each) in 50 folders of 100;
#   - folder-65536: one folder of 65,536 entries (".", ".." and 65,534 empty
#     files with 8.3 names, so no long-name entries); mcopy takes some minutes
#     to write it, so the image is kept in WORK_DIR for the next run.
# Each volume is walked with TZ unset by the image walker (walk_image: the
# listing of every folder, the print-out of every entry and the extraction):
#   - once under strace -f -c, counting every stat-like call (the classes
#     %stat, %lstat and %fstat: stat, lstat, fstat, newfstatat, statx...),
#     shown as calls per file listed;
#   - RUNS times (default 3) timed (walker_bench_run: wall time and peak
#     resident memory), with the median wall time;
#   - RUNS times timed listing only (a destination the walker cannot create,
#     so it lists and prints every entry and extracts nothing), the median.
# The walker's print-out (names, sizes, modification times) is kept as
# WORK_DIR/<volume>.walk, for comparing the times of two builds.
#
#   bench/fat_timezone_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured normal build; walk_image
# is built in it. WALKER=path runs another walker binary instead (an older
# build, for a before/after comparison).
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@"
RUNS=${RUNS:-3}
for tool in mkfs.fat mcopy strace; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
# The desktop case: no TZ in the environment.
unset TZ

# make_volume IMAGE SIZE TREE: a FAT32 volume of SIZE (512-byte clusters)
# holding the folder TREE's contents.
make_volume() {
  local img=$1 size=$2 tree=$3
  rm -f "$img"
  truncate -s "$size" "$img"
  mkfs.fat -F 32 -s 1 -n MOXBENCH "$img" >/dev/null
  mcopy -i "$img" -s -m "$tree"/* ::/
}

files5000=$work/files-5000.img
if [ ! -f "$files5000" ]; then
  rm -rf "$work/tree"
  for d in $(seq -w 1 50); do
    mkdir -p "$work/tree/folder$d"
    for f in $(seq -w 1 100); do
      printf '%-99s\n' "folder$d/file$f" > "$work/tree/folder$d/file$f.txt"
    done
  done
  make_volume "$files5000.tmp" 64M "$work/tree"
  mv "$files5000.tmp" "$files5000"
  rm -rf "$work/tree"
fi

folder65536=$work/folder-65536.img
if [ ! -f "$folder65536" ]; then
  rm -rf "$work/tree"
  mkdir -p "$work/tree/BIG"
  (cd "$work/tree/BIG" && seq -f 'F%07g.TXT' 1 65534 | xargs touch)
  make_volume "$folder65536.tmp" 64M "$work/tree"
  mv "$folder65536.tmp" "$folder65536"
  rm -rf "$work/tree"
fi

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f\n", v[int((NR + 1) / 2)] }'; }

# Seconds as /usr/bin/time -v gives the wall time (h:mm:ss or m:ss).
wall_seconds() {
  grep -h 'Elapsed (wall clock)' "$@" |
    awk '{ n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }'
}

# One walk that lists and prints every entry and extracts nothing: the walker
# cannot make its folder inside /dev/null, so it skips the extraction.
listing_seconds() {
  /usr/bin/time -f %e -o "$work/list.time" "$WALKER" "${geometry[@]}" "$img" /dev/null/out \
    >/dev/null 2>"$work/list.err" || true
  grep -q '^cannot create' "$work/list.err" || echo "listing run: $(tail -1 "$work/list.err")" >&2
  tail -1 "$work/list.time"
}

echo "walker: $WALKER"
echo "TZ: ${TZ-(unset)}; /etc/localtime: $(readlink -f /etc/localtime 2>/dev/null || echo missing)"
for img in "$files5000" "$folder65536"; do
  name=$(basename "$img" .img)
  echo "== $name"
  # A bare volume: the raw-geometry dialog's answer, the whole file.
  geometry=(--geometry "0,$(($(stat -c %s "$img") / 512)),16,63,512")
  rm -rf "$work/out"
  strace -f -c -e trace=%stat,%lstat,%fstat -o "$work/strace.txt" \
    "$WALKER" "${geometry[@]}" "$img" "$work/out" >"$work/$name.walk" 2>"$work/walk.err" ||
    echo "walk_image failed: $(tail -1 "$work/walk.err")"
  files=$(grep -c '^file' "$work/$name.walk" || true)
  extracted=$(find "$work/out" -type f 2>/dev/null | wc -l)
  echo "files listed: $files, extracted: $extracted"
  # strace -c: one row per system call (calls in the fourth column), then the total.
  grep -E '^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+ ' "$work/strace.txt" |
    awk '$NF != "total" { print "  " $NF ": " $4 }' || true
  calls=$(awk '$NF == "total" { print $4 }' "$work/strace.txt")
  calls=${calls:-0}
  echo "stat-like calls: $calls, per file: $(awk -v c="$calls" -v f="$files" 'BEGIN { printf "%.2f", f ? c / f : 0 }')"
  rm -f "$work"/time.*.log
  for run in $(seq "$RUNS"); do
    echo "-- run $run"
    walker_bench_run /dev/null "$img" "${geometry[@]}"
    cp "$work/time.log" "$work/time.$run.log"
  done
  wall_seconds "$work"/time.*.log >"$work/walk.times"
  echo "whole walk (listing, print-out, extraction), median of $RUNS: $(median <"$work/walk.times") s"
  for run in $(seq "$RUNS"); do listing_seconds; done >"$work/listing.times"
  echo "listing and print-out only, median of $RUNS: $(median <"$work/listing.times") s" \
    "($(tr '\n' ' ' <"$work/listing.times"))"
  rm -f "$work"/time.*.log "$work/walk.times" "$work/listing.times" "$work/list.time" "$work/list.err"
  rm -rf "$work/out"
done
