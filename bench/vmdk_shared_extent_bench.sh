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
# BUILD_DIR (default build) must be a configured normal build; the walker and
# the generator are built in it. WALKER=path runs another walker binary (an
# older build, for a before/after comparison); LIMIT=bytes caps its address
# space and TIMEOUT=seconds its run time (for a build that may not end).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cmake --build "$build" -j3 --target make_vmdk_shared_extent >/dev/null
if [ -z "${WALKER:-}" ]; then
  cmake --build "$build" -j3 --target walk_image >/dev/null
  WALKER=$build/tests/walk_image
fi
"$build/tests/make_vmdk_shared_extent" "$work"

run=("$WALKER")
[ -n "${LIMIT:-}" ] && run=(prlimit --as="$LIMIT" "${run[@]}")
[ -n "${TIMEOUT:-}" ] && run=(timeout "$TIMEOUT" "${run[@]}")
for set in shared-1000 shared-64; do
  echo "== $set.vmdk ($(grep -c SPARSE "$work/$set.vmdk") extent lines)"
  out=$work/out
  rm -rf "$out"
  set +e
  /usr/bin/time -v "${run[@]}" "$work/$set.vmdk" "$out" >"$work/walk.log" 2>"$work/time.log"
  status=$?
  set -e
  echo "walk_image exit status: $status"
  grep -v '^\s' "$work/time.log" | grep -v 'Command exited' | tail -2 || true
  tail -1 "$work/walk.log"
  grep -E 'Elapsed \(wall clock\)|Maximum resident set size' "$work/time.log"
  rm -rf "$out"
done
