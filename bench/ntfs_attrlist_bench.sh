#!/usr/bin/env bash
# A file whose attribute list names the same two $DATA pieces again and again,
# through the image walker (listing, print-out, extraction), timed with
# /usr/bin/time -v (wall time and peak resident memory). The volumes come from
# tests/data/fs/ntfs/make_attrlist_repeats.py (QCOW version 1, a 24 MiB NTFS
# volume; Repeats.bin has a 16 MiB list, 64 runs over one 256 KiB stretch
# that names its pieces at VCN 0 and 1 each 4,096 times):
#   out-of-order  the stretch names VCN 1, then VCN 0, in turn
#   in-order      the stretch names VCN 0, then VCN 1, in turn
# Each run is capped (timeout 60 s, 3 GB of address space). The walker's
# output is counted, not kept; after each run the work folder is searched for
# anything written outside the extraction folder.
#
#   bench/ntfs_attrlist_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured build; walk_image is built in
# it. WALKER=path runs another walker binary instead (an older build, for a
# before/after comparison). Making the images needs root (an ntfs-3g mount).
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@"

variants="out-of-order in-order"
for v in $variants; do
  [ -f "$work/$v.qcow" ] || python3 "$repo/tests/data/fs/ntfs/make_attrlist_repeats.py" "$work/$v.qcow" "$v"
done

for v in $variants; do
  img=$work/$v.qcow
  echo "== $v"
  out=$work/out
  touch "$work/.before"
  walker_bench_run "$work/walk.txt" "$img"
  echo "file lines printed: $(grep -c $'^file\t' "$work/walk.txt" || true)"
  echo "files extracted: $(find "$out" -type f 2>/dev/null | wc -l)"
  outside=$(find "$work" -mindepth 1 -newer "$work/.before" ! -path "$out" ! -path "$out/*" \
    ! -name time.log ! -name walk.err ! -name walk.txt | wc -l)
  echo "written outside the extraction folder: $outside"
  rm -rf "$out" "$work/walk.txt"
done
