#!/usr/bin/env bash
# Hostile LVM2 partition maps through the image walker (the volume list and an
# extraction of whatever it mounts), timed with /usr/bin/time -v (wall time and
# peak resident memory). The first two disks have four primary extended
# entries naming one chain of 256 EBRs; every EBR holds three entries of type
# 0x8E naming one physical volume whose metadata text (one volume group, no
# logical volume) is padded with comment lines. Made by make_pv_chain_images:
#   - pv-chain-3m.img: raw, 3.1 MB, a text of 3,000,000 bytes;
#   - pv-chain-16m.vhd: dynamic VHD of 186 KiB with 4 KiB blocks, a text of
#     16 MiB whose padding blocks all name one stored block.
# A third disk names 255 physical volumes at distinct starts (three to an EBR
# of one chain) whose metadata areas all point at one 16 MiB text:
#   - pv-shared-text-16m.vhd: dynamic VHD of 1.2 MiB, blocks shared as above.
# Each run is capped (timeout 60 s, 3 GB of address space) so an older build
# that does not finish can be measured too.
#
#   bench/lvm_chain_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured build with MOX_BUILD_APP=ON;
# make_pv_chain_images and walk_image are built in it. WALKER=path runs another
# walker binary instead (an older build, for a before/after comparison).
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@" -- make_pv_chain_images

"$build/tests/make_pv_chain_images" "$work" > "$work/images.txt"
while read -r img sectors; do
  echo "== $(basename "$img") ($(stat -c %s "$img") bytes)"
  args=()
  case "$img" in *.img) args=(--geometry "0,$sectors,16,63,512") ;; esac
  walker_bench_run "$work/walk.log" "$img" "${args[@]}"
  head -5 "$work/walk.log"
  rm -rf "$work/out"
done < "$work/images.txt"
