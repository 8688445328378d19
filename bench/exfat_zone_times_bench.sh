#!/bin/bash
# Counts, per host time zone, how many modification times a walker lists
# exactly as a fixture manifest gives them (to the second, no slack) on exFAT
# volumes: times with a valid UTC offset must be right in every zone.
#
#   exfat_zone_times_bench.sh WALKER MANIFEST...
#
# Each manifest's image (FILE or FILE.xz beside it, with its companions) is
# unpacked into a scratch folder; the walker runs once per zone with TZ set
# and the manifest's geometry line, as `WALKER [--geometry ...] IMAGE DEST`.
# Prints "ZONE: R of N modification times right" per zone, then the total.
#   bench/exfat_zone_times_bench.sh build/normal/tests/walk_image \
#     tests/data/exfat_zones/*.manifest tests/data/late_dates/exfat-late.manifest \
#     ../shared/fixtures/fs/mbr-exfat.manifest ../shared/fixtures/bare/bare-exfat-vmdk.manifest
set -eu
walker=$(realpath "${1:?walker}")
shift
zones="UTC Europe/Berlin America/New_York Asia/Kolkata Australia/Lord_Howe"
python3 - "$walker" "$zones" "$@" <<'PY'
import lzma, os, shutil, subprocess, sys, tempfile
walker, zones, manifests = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
scratch = tempfile.mkdtemp(prefix='exfat-zone-times-')
cases = []
for path in manifests:
    folder = os.path.dirname(os.path.abspath(path))
    stage = os.path.join(scratch, str(len(cases)))
    os.makedirs(stage)
    for name in os.listdir(folder):
        source = os.path.join(folder, name)
        if not os.path.isfile(source) or name.endswith('.manifest'):
            continue
        if name.endswith('.xz'):
            with lzma.open(source) as src, open(os.path.join(stage, name[:-3]), 'wb') as dst:
                shutil.copyfileobj(src, dst)
        else:
            shutil.copy(source, stage)
    image, geometry, volumes, files = None, None, {}, {}
    for line in open(path, encoding='utf-8'):
        p = line.rstrip('\n').split('\t')
        if p[0] == 'image':
            image = os.path.join(stage, p[1])
        elif p[0] == 'geometry':
            c, h, s, b, off = (int(x) for x in p[1].split(','))
            geometry = '%d,%d,%d,%d,%d' % (off, c * h * s, h, s, b)
        elif p[0] == 'volume':
            volumes[p[1]] = (p[2], p[3])
        elif p[0] == 'file' and volumes[p[1]][0] == 'EXFAT':
            files[(volumes[p[1]][1], p[2])] = int(p[5])  # keyed by the volume's start sector
    cases.append((image, geometry, files))
right_all = total_all = 0
for zone in zones:
    right = total = 0
    for image, geometry, files in cases:
        dest = tempfile.mkdtemp(dir=scratch)
        args = [walker] + (['--geometry', geometry] if geometry else []) + [image, dest]
        out = subprocess.run(args, env=dict(os.environ, TZ=zone), capture_output=True, text=True).stdout
        shutil.rmtree(dest)
        listed, starts = {}, {}
        for line in out.splitlines():
            p = line.split('\t')
            if p[0] == 'volume':
                starts[p[1]] = p[3]
            elif p[0] == 'file':
                listed[(starts.get(p[1]), p[2])] = int(p[4])
        total += len(files)
        right += sum(1 for key, mtime in files.items() if listed.get(key) == mtime)
    print('%s: %d of %d modification times right' % (zone, right, total))
    right_all += right
    total_all += total
print('all zones: %d of %d' % (right_all, total_all))
shutil.rmtree(scratch)
PY
