#!/usr/bin/env bash
# Folders that share one directory's storage on ext2 and XFS, through the
# image walker (walk_image: listing, print-out and extraction), timed with
# /usr/bin/time -v (wall time and peak resident memory). Each crafted volume
# runs next to its legal twin (the same layout, the shared directory alone):
#   ext2-shared  tests/data/fs/ext2/make_shared_dir_blocks.py: 2 MiB raw,
#                1 KiB blocks; Big holds 20,000 FIFO names (316 blocks with
#                the map blocks), Share1..Share${EXT2_FOLDERS:-600} carry
#                Big's size and block map
#   xfs-shared   tests/data/fs/xfs/make_shared_dir_extent.py: v4, 64 MiB as
#                QCOW version 1, 1 KiB blocks, 64 KiB directory blocks; Big
#                holds 20,000 FIFO names (hard links the kernel wrote),
#                Share1..Share${XFS_FOLDERS:-200} have one extent over Big's
#                data blocks 1-4 (256 blocks, 15,924 names)
# The walker's output is counted, not kept. Needs e2fsprogs, xfsprogs,
# user-mode-linux and qemu-img.
#
#   bench/shared_storage_extxfs_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured build; walk_image is
# built in it. WALKER=path runs another walker binary instead (an older build,
# for a before/after comparison). Each run is capped by timeout ${TIMEOUT:-90}
# seconds and an address-space limit of ${AS_LIMIT:-3000000000} bytes. The
# images are kept in WORK_DIR and made again only when missing.
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@"
export TIMEOUT=${TIMEOUT:-90}

make_image() {
  local img=$work/$1
  [ -f "$img" ] && return
  case $1 in
    ext2-shared.img) python3 "$repo/tests/data/fs/ext2/make_shared_dir_blocks.py" "$img" "${EXT2_FOLDERS:-600}" ;;
    ext2-legal.img) python3 "$repo/tests/data/fs/ext2/make_shared_dir_blocks.py" "$img" 0 ;;
    xfs-shared.qcow) python3 "$repo/tests/data/fs/xfs/make_shared_dir_extent.py" "$img" "${XFS_FOLDERS:-200}" ;;
    xfs-legal.qcow) python3 "$repo/tests/data/fs/xfs/make_shared_dir_extent.py" "$img" 0 ;;
  esac
}

for name in ext2-legal.img ext2-shared.img xfs-legal.qcow xfs-shared.qcow; do
  make_image "$name"
  img=$work/$name
  echo "== $name ($(du -k "$img" | cut -f1) KiB)"
  args=()
  # A raw volume has no partition table: the walker is given its geometry.
  case $name in *.img) args=(--geometry "0,$(($(stat -c %s "$img") / 512)),16,63,512") ;; esac
  walker_bench_run "$work/walk.txt" "$img" "${args[@]}"
  echo "lines printed: $(wc -l <"$work/walk.txt")"
  rm -rf "$work/out" "$work/walk.txt"
done
