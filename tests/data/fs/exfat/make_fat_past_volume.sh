#!/bin/sh
# Rebuilds exfat-fat-past-volume.img.xz: a 64 MiB volume made by mkfs.exfat
# (exfatprogs 1.2) whose boot region, main and backup, then claims 2^30
# clusters and a FAT of 8,388,609 sectors (4 GiB) with the boot checksum redone,
# while the volume length stays 131,072 sectors. The FAT then runs far past
# the cluster heap's start and past the volume; the tests place the volume in
# a 64 MiB partition of a sparse 8 GiB disk, and bare.
# Usage: make_fat_past_volume.sh OUTPUT_DIR
set -eu
out=${1:?output folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/volume.img
truncate -s 64M "$img"
mkfs.exfat -L wide "$img" >/dev/null
fsck.exfat -n "$img" >/dev/null
python3 "$(dirname "$0")/patch_exfat_boot.py" "$img" 0x5C=1073741824 0x54=8388609
if fsck.exfat -n "$img" >/dev/null 2>&1; then
  echo "fsck.exfat accepts the patched volume" >&2
  exit 1
fi
xz -9 -c "$img" > "$out/exfat-fat-past-volume.img.xz"
