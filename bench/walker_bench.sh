# Sourced by the walker benchmarks of this folder: their common set-up and one
# timed run of the image walker (walk_image: listing, print-out, extraction).
#
#   walker_bench_setup [BUILD_DIR] [WORK_DIR] [-- TARGET...]
#     Sets repo, build (BUILD_DIR, default build/normal: a configured build
#     with the program), work (WORK_DIR, default a new temporary folder) and
#     WALKER (walk_image built in BUILD_DIR, unless WALKER names another
#     walker binary already: an older build, for a before/after comparison).
#     The TARGETs after -- are built in BUILD_DIR too.
#   walker_bench_run STDOUT_FILE IMAGE [WALKER ARGUMENT...]
#     Runs WALKER on IMAGE into the empty folder $work/out, under
#     /usr/bin/time -v and capped by timeout ${TIMEOUT:-60} seconds and an
#     address space of ${AS_LIMIT:-3000000000} bytes (a build that does not
#     end can be measured too). The walker's standard output goes to
#     STDOUT_FILE. Prints its exit status (124: timed out), its last error
#     lines, the wall time and the peak resident memory; sets walk_status.
#     $work/out is left for the caller to look at.

walker_bench_setup() {
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=$repo/build/normal
  work=
  if [ $# -gt 0 ] && [ "$1" != -- ]; then build=$1; shift; fi
  if [ $# -gt 0 ] && [ "$1" != -- ]; then work=$1; shift; fi
  [ -n "$work" ] || work=$(mktemp -d)
  mkdir -p "$work"
  [ "${1:-}" = -- ] && shift
  local targets=("$@")
  [ -n "${WALKER:-}" ] || targets+=(walk_image)
  [ ${#targets[@]} -eq 0 ] || cmake --build "$build" -j3 --target "${targets[@]}" >/dev/null
  WALKER=${WALKER:-$build/tests/walk_image}
}

walker_bench_run() {
  local stdout_file=$1
  shift
  rm -rf "$work/out"
  set +e
  /usr/bin/time -v -o "$work/time.log" timeout "${TIMEOUT:-60}" prlimit --as="${AS_LIMIT:-3000000000}" \
    "$WALKER" "${@:2}" "$1" "$work/out" >"$stdout_file" 2>"$work/walk.err"
  walk_status=$?
  set -e
  echo "walk_image exit status: $walk_status$([ $walk_status = 124 ] && echo ' (timed out)')"
  tail -2 "$work/walk.err" | cut -c1-200
  grep -E 'Elapsed \(wall clock\)|Maximum resident set size' "$work/time.log" || true
}
