#!/usr/bin/env bash
# Deep trees through the image walker (walk_image: the listing of every folder,
# the print-out of every path and the extraction of the whole volume), timed
# with /usr/bin/time -v (wall time and peak resident memory):
#   - deep-1000: an ext4 volume (64 MiB) of 1,000 nested folders "d" with
#     leaf.txt at the bottom, made with mke2fs -d;
#   - chain-100000: an ext2 volume (160 MiB, 1 KiB blocks, mke2fs -N 110000)
#     holding a chain of 100,000 nested folders "d", made by debugfs -w -f
#     from 100,000 pairs of "mkdir d" / "cd d" lines.
# Each volume is checked with e2fsck -fn first. The walker's output (whole
# paths: some 10 GB for the chain) goes to /dev/null; its exit status and last
# error line are shown. The extracted trees are removed after each run.
#
#   bench/deep_tree_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured normal build; walk_image
# is built in it. WALKER=path runs another walker binary instead (an older
# build, for a before/after comparison).
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@"

deep1000=$work/deep-1000.img
if [ ! -f "$deep1000" ]; then
  rm -rf "$work/tree"
  mkdir "$work/tree"
  p=$work/tree
  for i in $(seq 1000); do p=$p/d; done
  mkdir -p "$p"
  echo bottom > "$p/leaf.txt"
  truncate -s 64M "$deep1000"
  mke2fs -q -F -t ext4 -d "$work/tree" "$deep1000"
  rm -rf "$work/tree"
fi

chain=$work/chain-100000.img
if [ ! -f "$chain" ]; then
  rm -f "$chain"
  truncate -s 160M "$chain"
  mke2fs -q -F -t ext2 -b 1024 -N 110000 "$chain"
  for i in $(seq 100000); do printf 'mkdir d\ncd d\n'; done > "$work/chain.cmds"
  debugfs -w -f "$work/chain.cmds" "$chain" >/dev/null 2>&1
  rm -f "$work/chain.cmds"
fi

for img in "$deep1000" "$chain"; do
  echo "== $(basename "$img")"
  e2fsck -fn "$img" >/dev/null 2>&1 && echo "e2fsck -fn: clean" || echo "e2fsck -fn: NOT clean"
  sectors=$(($(stat -c %s "$img") / 512))
  TIMEOUT=${TIMEOUT:-600} walker_bench_run /dev/null "$img" --geometry "0,$sectors,16,63,512"
  # Levels extracted, counted by a walk that does not build whole paths.
  levels=$(find "$work/out" -mindepth 1 -type d -name d 2>/dev/null | wc -l)
  echo "folders d extracted: $levels"
  rm -rf "$work/out"
done
