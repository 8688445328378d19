#!/usr/bin/env bash
# Configures and builds fuzz targets with clang-14:  fuzz/build.sh BUILD_DIR [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
shift
cc="$(command -v clang-14 || command -v clang)"
cxx="$(command -v clang++-14 || command -v clang++)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "${MOX_FUZZ_JOBS:-4}" "${targets[@]}" >/dev/null
