#!/usr/bin/env bash
# Builds one fuzz target with clang-14 (libFuzzer, ASan, UBSan) and runs it.
#
#   fuzz/run.sh TARGET SECONDS [extra libFuzzer options...]
#
# TARGET is one of: image volume fat exfat ext2 ntfs xfs hfs.
# The run starts from fuzz/corpus/TARGET plus what earlier runs found
# (kept in build/fuzz/work/TARGET); crashes, leaks and timeouts are written
# to build/fuzz/artifacts/TARGET/. Copy a finding into
# fuzz/regressions/TARGET/ once its cause is fixed.
# Environment: MOX_FUZZ_BUILD (build folder, default build/fuzz),
# MOX_FUZZ_JOBS (build parallelism, default 4).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target="$1"
seconds="$2"
shift 2
build="${MOX_FUZZ_BUILD:-$root/build/fuzz}"

"$here/build.sh" "$build" "fuzz_$target"

work="$build/work/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$work" "$artifacts"
[ -d "$here/corpus/$target" ] && cp -n "$here/corpus/$target"/* "$work"/ 2>/dev/null || true

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  -max_len=1048576 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work"
