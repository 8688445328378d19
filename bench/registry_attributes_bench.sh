#!/usr/bin/env bash
# A file of up to 1 MiB that is not a known image goes through the VirtualBox
# registry reader first. This times the image walker (walk_image) on files
# whose one start tag holds many distinct empty attributes
# (<VirtualBox abc="" abd="" ...>), with /usr/bin/time -v (wall time and peak
# resident memory): 10,000, 40,000 and 131,064 attributes (the last, of
# three-letter names, fills 0.9 MB). The XML parser compares each attribute
# with every earlier one of its tag, so a reader without a bound on those
# pairs takes seconds to minutes here; with the bound each file is refused
# before parsing and goes on to image detection.
#
#   bench/registry_attributes_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/normal) must be a configured normal build; walk_image
# is built in it. WALKER=path runs another walker binary instead.
set -euo pipefail
source "$(dirname "$0")/walker_bench.sh"
walker_bench_setup "$@"
for count in 10000 40000 131064; do
  file=$work/attributes-$count.xml
  python3 - "$file" "$count" <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'
def name(i):  # three letters: 140,608 distinct names
    return letters[i // 2704] + letters[i // 52 % 52] + letters[i % 52]
attrs = ''.join(' %s=""' % name(i) for i in range(count))
with open(path, 'w') as f:
    f.write('<VirtualBox%s><Global><MediaRegistry><HardDisks/></MediaRegistry></Global></VirtualBox>\n' % attrs)
PY
  echo "== $count attributes, $(stat -c %s "$file") bytes"
  walker_bench_run /dev/null "$file"
done
rm -rf "$work/out"
