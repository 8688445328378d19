#!/bin/sh
# Measures how the walker treats exfat-fat-past-volume (see
# make_fat_past_volume.sh): the volume in a 64 MiB partition at sector 2048 of
# a sparse 8 GiB disk, as a QCOW (version 1) and as a raw file, and the volume
# bare. Prints the walker's volume list and its wall time and peak memory.
# Usage: [CLUSTERS=N] measure_fat_past_volume.sh WALK_IMAGE [PREFIX...]
#   PREFIX: a command to run the walker under, e.g. "timeout 60 prlimit --as=3000000000"
#   CLUSTERS: claim N clusters (and a FAT of their size) instead of 2^30, for
#   a smaller run of the same shape.
set -eu
walker=${1:?walk_image}
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xz -dc "$here/exfat-fat-past-volume.img.xz" > "$work/volume.img"
if [ -n "${CLUSTERS:-}" ]; then
  python3 "$here/patch_exfat_boot.py" "$work/volume.img" "0x5C=$CLUSTERS" "0x54=$(( (CLUSTERS * 4 + 8 + 511) / 512 ))"
fi
truncate -s 8G "$work/disk.img"
printf 'label: dos\nstart=2048, size=131072, type=7\n' | sfdisk -q "$work/disk.img"
dd if="$work/volume.img" of="$work/disk.img" bs=1M seek=1 conv=notrunc,sparse status=none
qemu-img convert -O qcow "$work/disk.img" "$work/disk.qcow"
echo "QCOW: $(du -k "$work/disk.qcow" | cut -f1) KiB on disk"
# run IMAGE GEOMETRY PREFIX...: the walker over IMAGE (a raw file with the
# geometry the program's dialog would offer, or none), under PREFIX.
run() {
  image=$1
  geometry=$2
  shift 2
  echo "== $image"
  mkdir -p "$work/out-$image"
  set +e
  /usr/bin/time -f "wall %e s, peak RSS %M KiB, exit %x" "$@" "$walker" ${geometry:+--geometry "$geometry"} \
    "$work/$image" "$work/out-$image" 2>"$work/err" | grep -i -E "volume|exfat|raw|none|error" | head -8
  set -e
  tail -3 "$work/err"
}
run disk.qcow "" "$@"
run disk.img 0,16777216,16,63,512 "$@"
run volume.img 0,131072,16,63,512 "$@"
