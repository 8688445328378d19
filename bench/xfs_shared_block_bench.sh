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
# BUILD_DIR (default build) must be a configured build; walk_image is built in
# it. WALKER=path runs another walker binary instead (an older build, for a
# before/after comparison). Each run is capped by timeout ${TIMEOUT:-600} and
# an address-space limit of ${AS_LIMIT:-3000000000} bytes.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
if [ -z "${WALKER:-}" ]; then
  cmake --build "$build" -j3 --target walk_image >/dev/null
  WALKER=$build/tests/walk_image
fi

for leaves in 9 200; do
  img=$work/shared-block-$leaves.qcow
  if [ ! -f "$img" ]; then
    python3 "$repo/tests/data/fs/xfs/make_shared_block_dir.py" "$work/raw.img" "$leaves" "$img"
    rm -f "$work/raw.img"
  fi
  echo "== $(basename "$img") ($(du -k "$img" | cut -f1) KiB)"
  out=$work/out
  rm -rf "$out"
  set +e
  /usr/bin/time -v timeout "${TIMEOUT:-600}" prlimit --as="${AS_LIMIT:-3000000000}" \
    "$WALKER" "$img" "$out" >"$work/walk.txt" 2>"$work/time.log"
  status=$?
  set -e
  echo "walk_image exit status: $status; lines printed: $(wc -l <"$work/walk.txt")"
  grep -v '^\s' "$work/time.log" | grep -v 'Command exited' | tail -2 || true
  grep -E 'Elapsed \(wall clock\)|Maximum resident set size' "$work/time.log"
  rm -rf "$out"
done
