#!/usr/bin/env bash
# FAT16 and exFAT folders that share one directory's clusters, through the image
# walker (walk_image: listing, print-out and extraction), timed with
# /usr/bin/time -v (wall time and peak resident memory). Each crafted volume
# stands next to its legal twin, the same layout with one folder:
#   fat16-shared: 128 folders whose first clusters lie along one FAT chain of
#     4,224 clusters of volume labels (each lists 65,536 entries);
#   fat16-legal: one folder of that chain's first 4,096 clusters;
#   exfat-shared: 1,024 NoFatChain folders, each from a cluster of its own to
#     the end of one stretch of 2,048 clusters of "."/".." sets;
#   exfat-legal: one folder over that stretch.
# The volumes come from tests/data/fs/fat/make_shared_storage.py and
# tests/data/fs/exfat/make_shared_storage.py (mkfs.fat and mtools, mkfs.exfat).
#
#   bench/shared_storage_fat_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured build; walk_image is built in
# it. WALKER=path runs another walker binary instead (an older build, for a
# before/after comparison). Each run is capped by timeout ${TIMEOUT:-90} and
# an address-space limit of ${AS_LIMIT:-3000000000} bytes.
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@"

make_image() {  # NAME GENERATOR FOLDERS
  [ -f "$work/$1.img" ] || python3 "$repo/tests/data/fs/$2/make_shared_storage.py" "$work/$1.img" "$3" >/dev/null
}
make_image fat16-shared fat 128
make_image fat16-legal fat 1
make_image exfat-shared exfat 1024
make_image exfat-legal exfat 1

for v in fat16-legal fat16-shared exfat-legal exfat-shared; do
  img=$work/$v.img
  echo "== $v"
  sectors=$(($(stat -c %s "$img") / 512))
  TIMEOUT=${TIMEOUT:-90} walker_bench_run "$work/walk.txt" "$img" --geometry "0,$sectors,16,63,512"
  echo "folders printed: $(grep -c $'^dir\t' "$work/walk.txt" || true)"
  echo "files extracted: $(find "$work/out" -type f 2>/dev/null | wc -l)"
  rm -rf "$work/out" "$work/walk.txt"
done
