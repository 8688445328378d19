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
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DMOX_SANITIZE=ON -DMOX_BUILD_APP=OFF >/dev/null
cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
echo "== normal build"
(cd build/normal && xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$jobs" --output-on-failure) > build/normal-ctest.log 2>&1 || status=1
grep -E "tests passed|tests failed|The following tests FAILED|\(Failed\)|\(Timeout\)|\(SEGFAULT\)|\(Subprocess" build/normal-ctest.log || true
echo "== sanitizer build"
(cd build/asan && ctest -j "$jobs" --output-on-failure) > build/asan-ctest.log 2>&1 || status=1
grep -E "tests passed|tests failed|The following tests FAILED|\(Failed\)|\(Timeout\)|\(SEGFAULT\)|\(Subprocess" build/asan-ctest.log || true
if [ $status -ne 0 ]; then
  echo "Failures: see build/normal-ctest.log and build/asan-ctest.log"
  grep -B5 -A40 -E "\*\*\*Failed|\*\*\*Exception|Failure$|ERROR: AddressSanitizer|runtime error" build/normal-ctest.log build/asan-ctest.log | head -200 || true
fi
# CTest's closing line for the whole run.
passed=$(grep -hoE "[0-9]+ tests passed" build/normal-ctest.log build/asan-ctest.log | awk '{s+=$1} END{print s+0}')
failed=$(grep -hoE "tests failed out of [0-9]+" build/normal-ctest.log build/asan-ctest.log | head -0; grep -hoE "[0-9]+ tests failed out of" build/normal-ctest.log build/asan-ctest.log | awk '{s+=$1} END{print s+0}')
echo "$passed passed, $failed failed"
exit $status
