#!/usr/bin/env bash
# Installs what is missing (Debian, as root), builds a release tree and starts MOX.
# With no argument it opens the sample floppy image under samples/.
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts/deps.sh
mox_install_packages $MOX_BUILD_PACKAGES
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMOX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target mox
image="${1:-}"
if [ -z "$image" ] && [ -f samples/sample-fat12.img ]; then image=samples/sample-fat12.img; fi
if [ -n "$image" ]; then
  exec build/release/app/mox "$image"
fi
exec build/release/app/mox
