#!/usr/bin/env bash
# NTFS folder records that share one folder's index allocation, through the
# image walker (walk_image: listing, print-out and extraction), timed with
# /usr/bin/time -v (wall time and peak resident memory). The volumes come from
# tests/data/fs/ntfs/make_shared_index.py as QCOW images (32 MiB disks): "Big"
# holds NAMES (8,189) DOS-namespace names, listed but never extracted; the
# shape adds COPIES (400) folder records whose $INDEX_ALLOCATION names Big's
# clusters, the legal twin has none. Needs root, mkntfs, ntfs-3g and qemu-img.
#
#   bench/shared_storage_ntfs_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured build; walk_image is
# built in it. WALKER=path runs another walker binary instead (an older build,
# for a before/after comparison). COPIES=n changes the number of copies. Each
# run is capped by timeout ${TIMEOUT:-90} and an address-space limit of
# ${AS_LIMIT:-3000000000} bytes.
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@"

for copies in 0 "${COPIES:-400}"; do
  img=$work/shared-index-$copies.qcow
  if [ ! -f "$img" ]; then
    python3 "$repo/tests/data/fs/ntfs/make_shared_index.py" "$work/raw.img" "$copies" "$img" >/dev/null
    rm -f "$work/raw.img"
  fi
  echo "== $(basename "$img") ($(du -k "$img" | cut -f1) KiB; $copies copies$([ "$copies" = 0 ] && echo ', the legal twin'))"
  TIMEOUT=${TIMEOUT:-90} walker_bench_run "$work/walk.txt" "$img"
  echo "lines printed: $(wc -l <"$work/walk.txt")"
  rm -rf "$work/out" "$work/walk.txt"
done
