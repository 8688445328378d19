#!/usr/bin/env bash
# Folders whose block map or extent tree names blocks more than once, through
# the image walker (listing, print-out, extraction), timed with /usr/bin/time -v
# (wall time and peak resident memory). The volumes come from
# tests/data/fs/ext2/make_dir_map_repeats.sh (8 MiB, 1 KiB blocks, /d holds 60
# files in one directory block):
#   ext2-double  65,804 blocks claimed through the double-indirect block
#   ext2-triple  16,843,020 blocks claimed through the triple-indirect block
#   ext4-tree    28,224 blocks claimed through a depth-2 extent tree
#   ext4-leaf    one leaf named by both index entries of the root
# Each run is capped (timeout 60 s, 3 GB of address space). The walker's
# output is counted, not kept; after each run the work folder is searched for
# anything written outside the extraction folder.
#
#   bench/ext2_dir_map_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured build; walk_image is built in
# it. WALKER=path runs another walker binary instead (an older build, for a
# before/after comparison).
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@"

variants="ext2-double ext2-triple ext4-tree ext4-leaf"
for v in $variants; do
  [ -f "$work/$v.img" ] || sh "$repo/tests/data/fs/ext2/make_dir_map_repeats.sh" "$work" "$v"
done

for v in $variants; do
  img=$work/$v.img
  echo "== $v"
  sectors=$(($(stat -c %s "$img") / 512))
  out=$work/out
  touch "$work/.before"
  walker_bench_run "$work/walk.txt" "$img" --geometry "0,$sectors,16,63,512"
  echo "file lines printed: $(grep -c $'^file\t' "$work/walk.txt" || true)"
  echo "files extracted: $(find "$out" -type f 2>/dev/null | wc -l)"
  outside=$(find "$work" -mindepth 1 -newer "$work/.before" ! -path "$out" ! -path "$out/*" \
    ! -name time.log ! -name walk.err ! -name walk.txt | wc -l)
  echo "written outside the extraction folder: $outside"
  rm -rf "$out" "$work/walk.txt"
done
