#!/bin/sh
# Rebuilds exfat-zones.img.xz and its manifest: an exFAT volume whose files
# were written through exfat-fuse mounted in several time zones, so their
# entry sets carry wall-clock fields of those zones with valid UtcOffset bytes
# (positive, negative, half- and quarter-hour offsets) and 10-ms increments of
# odd seconds. The manifest holds the modify times that exfat-fuse itself reads
# back through a fresh read-only mount in yet another zone; a python decode of
# the raw entry sets (fields minus offset, plus the increment's whole seconds)
# must give the same instants, and fsck.exfat must find the volume clean.
#
# Needs root (loop device and FUSE mounts), exfatprogs, exfat-fuse, tzdata, xz
# and python3.
# Usage: make_images.sh   (writes exfat-zones.img.xz and exfat-zones.manifest
# beside itself)
#
# The volume fills its image (no partition table). The serial number and the
# creation stamps come from the clock, and the offsets exfat-fuse stores are
# its zone's offset at mount time (Lord Howe Island: +11:00 in the southern
# summer, +10:30 otherwise), so a rebuilt image differs in those bytes.
set -eu
export LC_ALL=C
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
loop=
trap 'umount "$work/mnt" 2>/dev/null || true; [ -z "$loop" ] || losetup -d "$loop"; rm -rf "$work"' EXIT
mkdir "$work/mnt"
img=$work/exfat-zones.img
want=$work/want.list  # PATH<TAB>intended modify time, Unix seconds
: > "$want"

truncate -s 1M "$img"
mkfs.exfat -b 4K -c 4K -L ZONES "$img" >/dev/null
loop=$(losetup -f --show "$img")

# session ZONE FOLDER NAME=WHEN...: mounts the volume through exfat-fuse with
# TZ=ZONE, writes each file NAME (one line of text) into FOLDER ("." for the
# root; made when missing) and sets its times to WHEN (UTC), then unmounts.
session() {
  zone=$1 folder=$2
  shift 2
  TZ=$zone mount.exfat-fuse "$loop" "$work/mnt" >/dev/null
  mkdir -p "$work/mnt/$folder"
  for spec; do
    name=${spec%%=*} when=${spec#*=}
    path=$folder/$name
    path=${path#./}
    printf '%s: written through exfat-fuse in %s, modified %s UTC\n' "$path" "$zone" "$when" > "$work/mnt/$path"
    touch -d "$when UTC" "$work/mnt/$path"
    printf '%s\t%s\n' "$path" "$(date -u -d "$when UTC" +%s)" >> "$want"
  done
  umount "$work/mnt"
}

session Asia/Kolkata . \
  'kolkata-summer.txt=2021-07-01 12:00:01' \
  'kolkata-winter.txt=2021-01-15 12:00:00' \
  'kolkata-1980.txt=1980-01-01 00:00:00'
session America/New_York new-york \
  'summer.txt=2021-07-01 12:00:00' \
  'winter-odd-second.txt=2021-01-15 03:00:03' \
  'first-dos-date.txt=1980-01-01 05:00:00'
session Asia/Kathmandu kathmandu \
  'past-2038.txt=2038-07-01 12:00:00' \
  'year-2099.txt=2099-12-31 20:00:00'
session Australia/Lord_Howe . \
  'lord-howe.txt=2021-07-01 12:00:00'
session America/St_Johns berlin/st-johns \
  'st-johns.txt=2021-07-01 12:00:00'
session Europe/Berlin berlin \
  'berlin-summer.txt=2021-07-01 12:00:00' \
  'berlin-odd-second.txt=2021-07-01 12:00:59'
session UTC . \
  'utc.txt=2021-07-01 12:00:00'
losetup -d "$loop"
loop=

fsck.exfat -n "$img" > "$work/fsck"

# The raw entry sets of every folder: each modify stamp, its 10-ms increment
# and its UtcOffset byte, and the instant they give (fields read as UTC, plus
# the increment's whole seconds, minus the offset), which must be the intended
# time; a line per file for the manifest's comments.
python3 - "$img" "$want" > "$work/decoded" <<'PY'
import calendar, struct, sys
path, listing = sys.argv[1:]
want = dict(line.rstrip('\n').split('\t') for line in open(listing))
img = open(path, 'rb').read()
sector = 1 << img[0x6C]
cluster = sector << img[0x6D]
fat_at = struct.unpack_from('<I', img, 0x50)[0] * sector
heap = struct.unpack_from('<I', img, 0x58)[0] * sector

def folder(first, flags, length):
    """The bytes of a folder: consecutive clusters, or a FAT chain (flags bit 1 clear)."""
    data, c = b'', first
    while len(data) < length:
        data += img[heap + (c - 2) * cluster: heap + (c - 1) * cluster]
        c = c + 1 if flags & 2 else struct.unpack_from('<I', img, fat_at + 4 * c)[0]
    return data[:length]

def checksum(es):
    total = 0
    for i, byte in enumerate(es):
        if i not in (2, 3):
            total = ((((total & 1) << 15) | (total >> 1)) + byte) & 0xFFFF
    return total

def fields(stamp):
    """Year, month, day, hour, minute, second of a DOS date (high 16 bits) and time."""
    d, t = stamp >> 16, stamp & 0xFFFF
    return (1980 + (d >> 9), (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2)

def quarter_hours(offset):
    """The signed 7-bit count of 15-minute steps east of UTC."""
    q = offset & 0x7F
    return q - 128 if q & 0x40 else q

def offset_text(offset):
    q = quarter_hours(offset)
    return '%s%d:%02d' % ('-' if q < 0 else '+', abs(q) * 15 // 60, abs(q) * 15 % 60)

found = {}
def walk(data, prefix):
    at = 0
    while at < len(data) and data[at]:
        if data[at] != 0x85:
            at += 32
            continue
        count = data[at + 1]
        es = data[at: at + 32 * (count + 1)]
        assert checksum(es) == struct.unpack_from('<H', es, 2)[0], 'entry set checksum'
        name = b''.join(es[32 * k + 2: 32 * k + 32] for k in range(2, count + 1))
        name = name[:2 * es[35]].decode('utf-16-le')
        rel = prefix + name
        attributes = struct.unpack_from('<H', es, 4)[0]
        if attributes & 0x10:
            flags, first, length = es[33], struct.unpack_from('<I', es, 52)[0], struct.unpack_from('<Q', es, 56)[0]
            walk(folder(first, flags, length), rel + '/')
        else:
            stamp, tens, offset = struct.unpack_from('<I', es, 12)[0], es[21], es[23]
            assert offset & 0x80, (rel, 'offset not valid')
            instant = calendar.timegm(fields(stamp)) + tens // 100 - quarter_hours(offset) * 900
            print('%s: modify fields %04d-%02d-%02d %02d:%02d:%02d, 10-ms increment %d, UtcOffset 0x%02X (%s): %d'
                  % ((rel,) + fields(stamp) + (tens, offset, offset_text(offset), instant)))
            found[rel] = instant
        at += 32 * (count + 1)

root = struct.unpack_from('<I', img, 0x60)[0]
walk(folder(root, 0, cluster), '')
for rel, t in want.items():
    assert found.get(rel) == int(t), (rel, found.get(rel), t)
assert set(found) == set(want), sorted(found)
PY
cat "$work/decoded"

# exfat-fuse's own reading, through a fresh read-only mount in another zone:
# the manifest's sizes, hashes and modify times.
loop=$(losetup -f --show -r "$img")
TZ=America/Los_Angeles mount.exfat-fuse -o ro "$loop" "$work/mnt" >/dev/null
python3 - "$work/mnt" "$want" "$work/readback" <<'PY'
import hashlib, os, sys
mnt, listing, dest = sys.argv[1:]
want = dict(line.rstrip('\n').split('\t') for line in open(listing))
rows = []
for top, dirs, files in os.walk(mnt):
    rel_top = os.path.relpath(top, mnt)
    for d in dirs:
        rows.append('dir\t0\t%s' % os.path.normpath(os.path.join(rel_top, d)))
    for f in files:
        p = os.path.join(top, f)
        rel = os.path.normpath(os.path.join(rel_top, f))
        data = open(p, 'rb').read()
        mtime = int(os.stat(p).st_mtime)
        assert str(mtime) == want[rel], (rel, mtime, want[rel])
        rows.append('file\t0\t%s\t%d\t%s\t%d' % (rel, len(data), hashlib.sha256(data).hexdigest(), mtime))
assert len([r for r in rows if r.startswith('file')]) == len(want)
with open(dest, 'w', encoding='utf-8') as fh:
    fh.write('\n'.join(sorted(rows, key=lambda r: r.split('\t')[2])) + '\n')
PY
umount "$work/mnt"
losetup -d "$loop"
loop=

sectors=$(( $(stat -c %s "$img") / 512 ))
{
  echo "# made with exfatprogs $(mkfs.exfat -V 2>&1 | sed -n 's/.*version : //p' | head -n1) and $(mount.exfat-fuse -V 2>&1 | head -n1): truncate -s 1M; mkfs.exfat -b 4K -c 4K -L ZONES; then one mount.exfat-fuse session (on a loop device) per zone, with TZ set to it, writing files and setting their times with touch -d: Asia/Kolkata, America/New_York, Asia/Kathmandu, Australia/Lord_Howe, America/St_Johns, Europe/Berlin, UTC"
  echo "# exfat-fuse stores its zone's wall clock and that zone's offset at mount time in each timestamp; exFAT times with a valid UtcOffset name one instant: the listing must show the same mtimes in every host zone"
  echo "# stored modify stamps (python decode of the raw entry sets, set checksums checked; each gives the intended instant):"
  sed 's/^/#   /' "$work/decoded"
  echo "# mtimes, sizes and hashes: what a fresh read-only exfat-fuse mount with TZ=America/Los_Angeles reads back; fsck.exfat -n clean"
  echo "# stored xz-compressed: decompress it first (xz -dk); the image line names the decompressed file"
  echo "# file system that fills its image, no partition table: the volume starts at sector 0 and spans the image"
  echo "# headerless: open it as a raw image with the geometry line (cylinders 1, heads 64, sectors per track 32, 512-byte sectors, data offset 0)"
  printf 'image\texfat-zones.img\n'
  printf 'geometry\t1,64,32,512,0\n'
  printf 'volume\t0\tEXFAT\t0\t%d\n' "$sectors"
  cat "$work/readback"
} > "$out/exfat-zones.manifest"
xz --lzma2=preset=9e -c "$img" > "$out/exfat-zones.img.xz"
