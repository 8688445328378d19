#!/usr/bin/env bash
# Installs what the tests need (Debian, as root), builds a normal tree and an
# AddressSanitizer + UBSan tree, and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts/deps.sh
mox_install_packages $MOX_TEST_PACKAGES

jobs=$(nproc)
cmake -S . -B build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$jobs"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DMOX_SANITIZE=ON -DMOX_BUILD_APP=ON >/dev/null
cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks of the toolkit's font and X libraries only, named by library.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
status=0
echo "== normal build"
(cd build/normal && xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$jobs" --output-on-failure) > build/normal-ctest.log 2>&1 || status=1
grep -E "tests passed|tests failed|The following tests FAILED|\(Failed\)|\(Timeout\)|\(SEGFAULT\)|\(Subprocess" build/normal-ctest.log || true
echo "== sanitizer build"
(cd build/asan && xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$jobs" --output-on-failure) > build/asan-ctest.log 2>&1 || status=1
grep -E "tests passed|tests failed|The following tests FAILED|\(Failed\)|\(Timeout\)|\(SEGFAULT\)|\(Subprocess" build/asan-ctest.log || true
if [ $status -ne 0 ]; then
  echo "Failures: see build/normal-ctest.log and build/asan-ctest.log"
  grep -B5 -A40 -E "\*\*\*Failed|\*\*\*Exception|Failure$|ERROR: AddressSanitizer|runtime error" build/normal-ctest.log build/asan-ctest.log | head -200 || true
fi
# --- Fuzz targets (fuzz/): every kept finding is replayed through its libFuzzer
# binary, then each target runs a few seconds from its seed corpus.
echo "== fuzz targets"
fuzz_passed=0
fuzz_failed=0
if MOX_FUZZ_JOBS="$jobs" ./fuzz/build.sh build/fuzz > build/fuzz-build.log 2>&1; then
  for bin in build/fuzz/fuzz_*; do
    target="${bin##*/fuzz_}"
    mapfile -t kept < <(find "fuzz/regressions/$target" -type f 2>/dev/null | sort)
    if [ ${#kept[@]} -gt 0 ]; then
      if "$bin" -timeout=30 -rss_limit_mb=2048 "${kept[@]}" > "build/fuzz-replay-$target.log" 2>&1; then
        fuzz_passed=$((fuzz_passed + 1))
      else
        fuzz_failed=$((fuzz_failed + 1)); status=1
        echo "fuzz replay FAILED: $target (build/fuzz-replay-$target.log)"
      fi
    fi
    work="build/fuzz-smoke/$target"
    rm -rf "$work" && mkdir -p "$work" "build/fuzz-smoke/artifacts"
    cp "fuzz/corpus/$target"/* "$work"/ 2>/dev/null || true
    if "$bin" -max_total_time=5 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=1048576 \
         -artifact_prefix="build/fuzz-smoke/artifacts/$target-" "$work" > "build/fuzz-smoke-$target.log" 2>&1; then
      fuzz_passed=$((fuzz_passed + 1))
    else
      fuzz_failed=$((fuzz_failed + 1)); status=1
      echo "fuzz smoke run FAILED: $target (build/fuzz-smoke-$target.log)"
    fi
  done
else
  fuzz_failed=$((fuzz_failed + 1)); status=1
  echo "fuzz build FAILED (build/fuzz-build.log)"
fi
echo "fuzz: $fuzz_passed passed, $fuzz_failed failed"
# --- end of the fuzz block
# CTest's closing line for the whole run: ctest prints "P% tests passed, F tests failed out of T".
summary=$(grep -hoE "[0-9]+ tests failed out of [0-9]+" build/normal-ctest.log build/asan-ctest.log || true)
failed=$(awk '{f+=$1} END{print f+0}' <<<"$summary")
passed=$(awk '{p+=$6-$1} END{print p+0}' <<<"$summary")
[ -n "$summary" ] || status=1
passed=$((passed + fuzz_passed))
failed=$((failed + fuzz_failed))
echo "$passed passed, $failed failed"
exit $status
