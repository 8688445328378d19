#!/usr/bin/env bash
# XFS folders whose extents all name one data block, through the image walker
# (walk_image: listing, print-out and extraction), timed with /usr/bin/time -v
# (wall time and peak resident memory). The volumes come from
# tests/data/fs/xfs/make_shared_block_dir.py as QCOW images: "big" has a
# B+tree fork of LEAVES leaves of 254 one-block extents, all naming one "XD2D"
# block of 255 entries (9 leaves: 582,930 entries; 200 leaves: 12,954,000).
# Needs mkfs.xfs and qemu-img.
#
#   bench/xfs_shared_block_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured build; walk_image is built in
# it. WALKER=path runs another walker binary instead (an older build, for a
# before/after comparison). Each run is capped by timeout ${TIMEOUT:-600} and
# an address-space limit of ${AS_LIMIT:-3000000000} bytes.
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@"

for leaves in 9 200; do
  img=$work/shared-block-$leaves.qcow
  if [ ! -f "$img" ]; then
    python3 "$repo/tests/data/fs/xfs/make_shared_block_dir.py" "$work/raw.img" "$leaves" "$img"
    rm -f "$work/raw.img"
  fi
  echo "== $(basename "$img") ($(du -k "$img" | cut -f1) KiB)"
  TIMEOUT=${TIMEOUT:-600} walker_bench_run "$work/walk.txt" "$img"
  echo "lines printed: $(wc -l <"$work/walk.txt")"
  rm -rf "$work/out" "$work/walk.txt"
done
