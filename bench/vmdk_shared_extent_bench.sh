#!/usr/bin/env bash
# The open of split sparse VMDK sets whose descriptors name one small extent
# file many times, through the image walker, timed with /usr/bin/time -v
# (wall time and peak resident memory):
#   - shared-1000.vmdk: 1,000 extent lines naming s1.vmdk (18 KiB; 3,968
#     directory entries that all name one grain table, the redundant
#     directory at the same sectors);
#   - shared-64.vmdk: 64 extent lines naming s64.vmdk (515 KiB; two
#     directories of 65,536 entries that all name one grain table).
# The files come from tests/tools/make_vmdk_shared_extent (the generators of
# the VMDK tests). Both must be refused (walk_image exits non-zero).
#
#   bench/vmdk_shared_extent_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured normal build; the walker and
# the generator are built in it. WALKER=path runs another walker binary (an
# older build, for a before/after comparison). Each run is capped (walker_bench.sh:
# TIMEOUT seconds, default 60; AS_LIMIT bytes of address space, default 3 GB).
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@" -- make_vmdk_shared_extent
"$build/tests/make_vmdk_shared_extent" "$work"

for set in shared-1000 shared-64; do
  echo "== $set.vmdk ($(grep -c SPARSE "$work/$set.vmdk") extent lines)"
  walker_bench_run "$work/walk.log" "$work/$set.vmdk"
  tail -1 "$work/walk.log"
  rm -rf "$work/out"
done
