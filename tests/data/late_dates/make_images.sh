#!/bin/sh
# Rebuilds the volumes of this folder whose files carry times past 2038-01-19
# 03:14:07 UTC (the last second a signed 32-bit count holds) and FAT summer and
# winter dates, each with its manifest, and checks every stored time with a
# reader other than the program (a python decode of the raw fields, debugfs,
# ntfs-3g and its tools, exfat-fuse, and 7-Zip where installed) and each volume
# with its fsck.
#
# Needs root (loop device and FUSE mounts), dosfstools, mtools, exfatprogs,
# exfat-fuse, e2fsprogs, ntfs-3g (with ntfsinfo and ntfsls), attr (setfattr),
# xorriso, xz and python3.
# Usage: make_images.sh   (writes NAME.img.xz and NAME.manifest beside itself)
#
# Every volume fills its image: no partition table, the file system starts at
# sector 0. Each file holds one short line of text.
#   fat16-late:   FAT16 (mkfs.fat, 512-byte clusters), files written by mcopy -m
#                 with write date/time 2021-07-01 12:00:00 (summer),
#                 2021-01-15 12:00:00 (winter), 2038-07-01 12:00:00 and
#                 2107-12-31 23:59:58 (the last date DOS fields hold); FAT keeps
#                 wall-clock fields, written with TZ=UTC.
#   exfat-late:   exFAT (mkfs.exfat), the same four files and modify times,
#                 written through exfat-fuse with touch -d; the entry sets are
#                 then rewritten by hand: exfat-fuse counts 2100 as a leap year
#                 and stores 2107-12-30 for 2107-12-31, and it stamps the
#                 creation time with the clock (set here to the modify time).
#                 Time zone offset fields: valid, +0 (as exfat-fuse writes them).
#   ext4-late:    ext4 (mke2fs -I 256), late-2040.txt with all four times
#                 2040-06-01 12:00:00 UTC (i_*time 0x84738b40 with epoch bits 1
#                 in i_*time_extra) and ordinary-2021.txt at 2021-07-01 12:00:00.
#   ntfs-late:    NTFS (mkntfs, 512-byte clusters), late-2040.txt modified
#                 2040-06-01 12:00:00 UTC and ordinary-2021.txt 2021-07-01
#                 12:00:00, written through ntfs-3g with touch -d and renamed
#                 afterwards, so the $FILE_NAME copies hold the same times as
#                 $STANDARD_INFORMATION.
#   hfsplus-late: HFS+ written by xorriso -hfsplus: late-2039.txt with content
#                 modification date 2039-06-01 12:00:00 UTC (4273387200 s since
#                 1904, above 2^31) and ordinary-2021.txt at 2021-07-01
#                 12:00:00; the HFS+ volume is cut out of the ISO image at its
#                 Apple_HFS map entry, so its header lies at byte 1024.
# Fixed serials, UUIDs and clock values make the images the same on every
# run, except for the MFT change times of the NTFS files, which ntfs-3g takes
# from the clock.
set -eu
export TZ=UTC LC_ALL=C MTOOLS_SKIP_CHECK=1
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
loop=
trap 'umount "$work/mnt" 2>/dev/null || true; [ -z "$loop" ] || losetup -d "$loop"; rm -rf "$work"' EXIT
mkdir "$work/mnt" "$work/back"

# line FILE TEXT: a file holding one line of text
line() { printf '%s\n' "$2" > "$1"; }

# manifest NAME FS COMMENTS LIST: writes NAME.manifest for the volume that fills
# $work/NAME.img. COMMENTS is a file of comment lines (without '# '); LIST has
# one line per file, PATH<TAB>MTIME, whose contents were read back by a
# standard tool into $work/back/PATH.
manifest() {
  python3 - "$out/$1.manifest" "$1" "$2" "$work/$1.img" "$3" "$4" "$work/back" <<'PY'
import hashlib, os, sys
dest, name, fs, img, comments, listing, back = sys.argv[1:]
lines = ['# ' + c.rstrip('\n') for c in open(comments, encoding='utf-8') if c.strip()]
lines.append('# stored xz-compressed: decompress it first (xz -dk); the image line names the decompressed file')
lines.append('# file system that fills its image, no partition table: the volume starts at sector 0 and spans the image')
size = os.path.getsize(img)
assert size % 512 == 0
sectors = size // 512
# cylinders of 64 heads x 32 sectors (1 MiB) where the size allows, else one track
chs = (sectors // 2048, 64, 32) if sectors % 2048 == 0 else (1, 1, sectors)
assert chs[0] * chs[1] * chs[2] == sectors and chs[2] <= 63
lines.append('# headerless: open it as a raw image with the geometry line (cylinders %d, heads %d, sectors per track %d, 512-byte sectors, data offset 0)' % chs)
lines.append('image\t%s.img' % name)
lines.append('geometry\t%d,%d,%d,512,0' % chs)
lines.append('volume\t0\t%s\t0\t%d' % (fs, sectors))
rows = []
for entry in open(listing, encoding='utf-8'):
    path, mtime = entry.rstrip('\n').split('\t')
    data = open(os.path.join(back, path), 'rb').read()
    rows.append((path, 'file\t0\t%s\t%d\t%s\t%d' % (path, len(data), hashlib.sha256(data).hexdigest(), int(mtime))))
lines += [r for _, r in sorted(rows)]
with open(dest, 'w', encoding='utf-8') as f:
    f.write('\n'.join(lines) + '\n')
PY
}

# The delta filter over 16-bit units shrinks NTFS's upcase table some 25 times.
pack() { xz --delta=dist=2 --lzma2=preset=9e -c "$work/$1.img" > "$out/$1.img.xz"; }

# seven IMAGE LIST: where 7-Zip is installed, a second reading of the modify
# times (7zz l -slt, TZ=UTC) of the files in LIST (PATH<TAB>MTIME); prints a
# note for the manifest's comments.
seven() {
  command -v 7zz >/dev/null || return 0
  7zz l -slt "$1" > "$work/7z.txt"
  python3 - "$work/7z.txt" "$2" <<'PY'
import datetime, sys
listing, want = sys.argv[1:]
got, path = {}, None
for entry in open(listing, encoding='utf-8'):
    key, _, value = entry.rstrip('\n').partition(' = ')
    if key == 'Path':
        path = value.split('/')[-1]
    elif key == 'Modified' and path:
        got[path] = value.split('.')[0]
for entry in open(want):
    name, t = entry.rstrip('\n').split('\t')
    w = datetime.datetime.fromtimestamp(int(t), datetime.timezone.utc).strftime('%Y-%m-%d %H:%M:%S')
    assert got.get(name) == w, (name, got.get(name), w)
PY
  echo "; 7-Zip $(7zz | grep -m1 -o '[0-9][0-9]*\.[0-9][0-9]*') (7zz l -slt) lists the same modification times"
}

# Unix times of the files (UTC)
t_summer=$(date -u -d '2021-07-01 12:00:00' +%s)   # 1625140800
t_winter=$(date -u -d '2021-01-15 12:00:00' +%s)   # 1610712000
t_2038=$(date -u -d '2038-07-01 12:00:00' +%s)     # 2161598400
t_2107=$(date -u -d '2107-12-31 23:59:58' +%s)     # 4354819198
t_2040=$(date -u -d '2040-06-01 12:00:00' +%s)     # 2222164800
t_2039=$(date -u -d '2039-06-01 12:00:00' +%s)     # 2190542400

# The four FAT and exFAT files: name, text, time
src=$work/src
mkdir "$src"
line "$src/summer-2021.txt" 'summer wall clock 2021-07-01 12:00:00'
line "$src/winter-2021.txt" 'winter wall clock 2021-01-15 12:00:00'
line "$src/summer-2038.txt" 'past the 32-bit limit 2038-07-01 12:00:00'
line "$src/last-2107.txt" 'last DOS date 2107-12-31 23:59:58'
touch -d @"$t_summer" "$src/summer-2021.txt"
touch -d @"$t_winter" "$src/winter-2021.txt"
touch -d @"$t_2038" "$src/summer-2038.txt"
touch -d @"$t_2107" "$src/last-2107.txt"
dos_list=$work/dos.list
printf 'summer-2021.txt\t%s\nwinter-2021.txt\t%s\nsummer-2038.txt\t%s\nlast-2107.txt\t%s\n' \
  "$t_summer" "$t_winter" "$t_2038" "$t_2107" > "$dos_list"

# check_dos KIND IMAGE: decodes the raw directory entries of the FAT16 root
# folder or the exFAT root entry sets and fails unless each file's stored
# modify date and time are the intended wall-clock fields.
check_dos() {
  python3 - "$1" "$2" "$dos_list" <<'PY'
import datetime, struct, sys
kind, path, listing = sys.argv[1:]
want = {}
for entry in open(listing):
    name, t = entry.rstrip('\n').split('\t')
    want[name] = datetime.datetime.fromtimestamp(int(t), datetime.timezone.utc)
img = open(path, 'rb').read()

def fields(d, t):
    return (1980 + (d >> 9), (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2)

found = {}
if kind == 'fat':
    bps, spc, res, nfat, nroot = struct.unpack_from('<HBHBH', img, 11)
    fatsz = struct.unpack_from('<H', img, 22)[0]
    root = (res + nfat * fatsz) * bps
    name = []
    for i in range(nroot):
        e = img[root + 32 * i: root + 32 * i + 32]
        if e[0] == 0:
            break
        if e[0] == 0xE5:
            name = []
            continue
        if e[11] == 0x0F:  # long-name part: parts come last first
            name = [e[1:11] + e[14:26] + e[28:32]] + name
            continue
        if not e[11] & 0x08:
            long = b''.join(name).decode('utf-16-le').split('\0')[0]
            ctime, cdate, adate = struct.unpack_from('<HHH', e, 14)
            wtime, wdate = struct.unpack_from('<HH', e, 22)
            found[long] = fields(wdate, wtime)
            print('%-16s %-11s write %04d-%02d-%02d %02d:%02d:%02d' % ((long, e[:11].decode()) + fields(wdate, wtime)),
                  ' created %04d-%02d-%02d %02d:%02d:%02d' % fields(cdate, ctime),
                  ' accessed %04d-%02d-%02d' % fields(adate, 0)[:3])
        name = []
else:
    heap, root = struct.unpack_from('<I', img, 0x58)[0], struct.unpack_from('<I', img, 0x60)[0]
    sector = 1 << img[0x6C]
    at = heap * sector + (root - 2) * (sector << img[0x6D])
    while img[at]:
        if img[at] != 0x85:
            at += 32
            continue
        count = img[at + 1]
        es = img[at: at + 32 * (count + 1)]
        check = 0
        for i, byte in enumerate(es):
            if i not in (2, 3):
                check = ((((check & 1) << 15) | (check >> 1)) + byte) & 0xFFFF
        assert check == struct.unpack_from('<H', es, 2)[0], 'entry set checksum'
        name = b''.join(es[32 * k + 2: 32 * k + 32] for k in range(2, count + 1))
        name = name[:2 * es[35]].decode('utf-16-le')
        stamps = struct.unpack_from('<III', es, 8)
        tens, offsets = es[20:22], es[22:25]
        m = stamps[1]
        found[name] = fields(m >> 16, m & 0xFFFF)
        print('%-16s' % name, '  '.join('%s %04d-%02d-%02d %02d:%02d:%02d' % ((k,) + fields(s >> 16, s & 0xFFFF))
                                     for k, s in zip(('created', 'modified', 'accessed'), stamps)),
              ' 10ms', list(tens), ' utc offsets', ['%02x' % o for o in offsets])
        at += 32 * (count + 1)
for name, w in want.items():
    assert found.get(name) == (w.year, w.month, w.day, w.hour, w.minute, w.second), (name, found.get(name))
assert set(found) == set(want), sorted(found)
PY
}

# ---------------------------------------------------------------- fat16-late
img=$work/fat16-late.img
truncate -s 4M "$img"
mkfs.fat -F 16 -s 1 -n LATE --invariant "$img" >/dev/null
mcopy -m -i "$img" "$src/summer-2021.txt" "$src/winter-2021.txt" "$src/summer-2038.txt" "$src/last-2107.txt" ::/
check_dos fat "$img"
fsck.fat -n "$img" | tee "$work/fsck"
for f in summer-2021.txt winter-2021.txt summer-2038.txt last-2107.txt; do
  mcopy -n -i "$img" "::/$f" "$work/back/$f"
done
note=$(seven "$img" "$dos_list")
cat > "$work/comments" <<EOF
made with dosfstools $(head -n1 "$work/fsck" | cut -d' ' -f2) and $(mtools --version | head -n1): truncate -s 4M; mkfs.fat -F 16 -s 1 -n LATE --invariant (serial 1234-ABCD, 512-byte clusters, 8095 clusters: FAT16); mcopy -m with TZ=UTC copies each host file's mtime into the DOS write, creation and access fields
FAT volume label (a root-directory entry with attribute 0x08, written by the formatting tool; it names the volume and is no file: neither listed nor extracted): 'LATE'
FAT stores local wall-clock times; they were written with TZ=UTC, so read DOS date/time as UTC to compare mtimes
stored write date/time (DOS fields, verified by a python decode of the raw root-directory entries, long names joined from their parts): summer-2021.txt 2021-07-01 12:00:00 (a summer date), winter-2021.txt 2021-01-15 12:00:00 (a winter date), summer-2038.txt 2038-07-01 12:00:00, last-2107.txt 2107-12-31 23:59:58 (year field 127, the last DOS date); creation fields the same, access dates the same day; fsck.fat -n clean; contents read back with mcopy$note
EOF
manifest fat16-late FAT "$work/comments" "$dos_list"
pack fat16-late

# ---------------------------------------------------------------- exfat-late
img=$work/exfat-late.img
truncate -s 1M "$img"
mkfs.exfat -b 4K -c 4K -L LATE "$img" >/dev/null
loop=$(losetup -f --show "$img")
mount.exfat-fuse "$loop" "$work/mnt" >/dev/null
for f in summer-2021.txt winter-2021.txt summer-2038.txt last-2107.txt; do
  cp "$src/$f" "$work/mnt/$f"
done
touch -d @"$t_summer" "$work/mnt/summer-2021.txt"
touch -d @"$t_winter" "$work/mnt/winter-2021.txt"
touch -d @"$t_2038" "$work/mnt/summer-2038.txt"
touch -d @"$t_2107" "$work/mnt/last-2107.txt"
umount "$work/mnt"
losetup -d "$loop"
loop=
# Rewrite the three times of each root entry set to the file's wall-clock time
# (10-ms fields 0, offsets valid +0) and the volume serial number to a fixed
# value; then the set checksums and the boot regions' checksums again.
(python3 - "$img" "$dos_list" <<'PY'
import datetime, struct, sys
path, listing = sys.argv[1:]
want = {}
for entry in open(listing):
    name, t = entry.rstrip('\n').split('\t')
    w = datetime.datetime.fromtimestamp(int(t), datetime.timezone.utc)
    date = ((w.year - 1980) << 9) | (w.month << 5) | w.day
    want[name] = (date << 16) | (w.hour << 11) | (w.minute << 5) | (w.second // 2)

def show(stamp):
    d, t = stamp >> 16, stamp & 0xFFFF
    return '%04d-%02d-%02d %02d:%02d:%02d' % (1980 + (d >> 9), (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2)

def rotate_sum(data, skip, width):
    total, mask = 0, (1 << width) - 1
    for i, byte in enumerate(data):
        if i not in skip:
            total = ((((total & 1) << (width - 1)) | (total >> 1)) + byte) & mask
    return total

with open(path, 'r+b') as fh:
    img = bytearray(fh.read())
    sector = 1 << img[0x6C]
    for region in (0, 12 * sector):
        struct.pack_into('<I', img, region + 0x64, 0x4C415445)
        check = rotate_sum(img[region: region + 11 * sector], (106, 107, 112), 32)
        img[region + 11 * sector: region + 12 * sector] = struct.pack('<I', check) * (sector // 4)
    heap, root = struct.unpack_from('<I', img, 0x58)[0], struct.unpack_from('<I', img, 0x60)[0]
    at = heap * sector + (root - 2) * (sector << img[0x6D])
    done = set()
    while img[at]:
        if img[at] != 0x85:
            at += 32
            continue
        count = img[at + 1]
        name = b''.join(img[at + 32 * k + 2: at + 32 * k + 32] for k in range(2, count + 1))
        name = name[:2 * img[at + 35]].decode('utf-16-le')
        old = struct.unpack_from('<I', img, at + 12)[0]
        if old != want[name]:
            print('%s %08x (%s) rewritten as %08x (%s)' % (name, old, show(old), want[name], show(want[name])))
        struct.pack_into('<III', img, at + 8, want[name], want[name], want[name])
        img[at + 20: at + 25] = bytes([0, 0, 0x80, 0x80, 0x80])
        es = img[at: at + 32 * (count + 1)]
        struct.pack_into('<H', img, at + 2, rotate_sum(es, (2, 3), 16))
        done.add(name)
        at += 32 * (count + 1)
    assert done == set(want), sorted(done)
    fh.seek(0)
    fh.write(img)
PY
) | tee "$work/rewritten"
check_dos exfat "$img"
fsck.exfat -n "$img"
loop=$(losetup -f --show -r "$img")
mount.exfat-fuse -o ro "$loop" "$work/mnt" >/dev/null
for f in summer-2021.txt winter-2021.txt summer-2038.txt last-2107.txt; do
  cp "$work/mnt/$f" "$work/back/$f"
  stat -c '%n %Y %y' "$work/mnt/$f"
done
# exfat-fuse reads the dates before March 2100 as stored (it shows the
# last one a day late, counting 2100 as a leap year)
[ "$(stat -c %Y "$work/mnt/summer-2021.txt")" = "$t_summer" ]
[ "$(stat -c %Y "$work/mnt/winter-2021.txt")" = "$t_winter" ]
[ "$(stat -c %Y "$work/mnt/summer-2038.txt")" = "$t_2038" ]
umount "$work/mnt"
losetup -d "$loop"
loop=
cat > "$work/comments" <<EOF
made with exfatprogs $(mkfs.exfat -V 2>&1 | sed -n 's/.*version : //p' | head -n1) and $(mount.exfat-fuse -V 2>&1 | head -n1): truncate -s 1M; mkfs.exfat -b 4K -c 4K -L LATE; files copied and touch -d (TZ=UTC) through mount.exfat-fuse on a loop device
then by hand: each root entry set's create, modify and access timestamps set to the file's time (10-ms fields 0, UTC offset fields 0x80: valid, +0 as exfat-fuse wrote them) and its set checksum recomputed; volume serial set to 4C415445 and both boot checksums recomputed. exfat-fuse had stamped the creation times with the clock, and modify stamps that it wrote otherwise were: $(sed 's/$/;/' "$work/rewritten" | tr '\n' ' ')(exfat-fuse counts 2100 as a leap year)
exFAT date and time fields are local time; they were written with TZ=UTC, so read them as UTC to compare mtimes
stored modify timestamps (DOS date in the high 16 bits, DOS time in the low 16 bits; verified by a python decode of the root entry sets, set checksums checked): summer-2021.txt 2021-07-01 12:00:00, winter-2021.txt 2021-01-15 12:00:00, summer-2038.txt 2038-07-01 12:00:00, last-2107.txt 2107-12-31 23:59:58; fsck.exfat -n clean; contents read back through a read-only exfat-fuse mount, whose stat shows the first three times (it shows last-2107.txt as 2108-01-01 23:59:58, a day late, the inverse of its write error)
EOF
manifest exfat-late EXFAT "$work/comments" "$dos_list"
pack exfat-late

# ---------------------------------------------------------------- ext4-late
img=$work/ext4-late.img
truncate -s 2M "$img"
export E2FSPROGS_FAKE_TIME="$t_winter"
mke2fs -q -F -t ext4 -I 256 -L LATE -U 4c415445-2040-4000-8000-000000000001 \
  -E hash_seed=4c415445-2040-4000-8000-000000000002 "$img"
line "$work/late-2040.txt" 'past the 32-bit limit 2040-06-01 12:00:00 UTC'
line "$work/ordinary-2021.txt" 'ordinary 2021-07-01 12:00:00 UTC'
(cd "$work" && debugfs -w -R 'write late-2040.txt late-2040.txt' "$img" &&
  debugfs -w -R 'write ordinary-2021.txt ordinary-2021.txt' "$img") >/dev/null 2>&1
for field in mtime atime ctime crtime; do
  debugfs -w -R "set_inode_field late-2040.txt $field 20400601120000" "$img" 2>/dev/null
  debugfs -w -R "set_inode_field ordinary-2021.txt $field 20210701120000" "$img" 2>/dev/null
done
unset E2FSPROGS_FAKE_TIME
debugfs -R 'stat late-2040.txt' "$img" 2>/dev/null > "$work/stat-late"
debugfs -R 'stat ordinary-2021.txt' "$img" 2>/dev/null > "$work/stat-ordinary"
cat "$work/stat-late" "$work/stat-ordinary" | grep 'time:'
# i_mtime 0x84738b40 (negative as a signed count) with epoch bits 01: 2^32 + that
grep -q '^ *mtime: 0x84738b40:00000001 -- Fri Jun  1 12:00:00 2040$' "$work/stat-late"
grep -q '^ *mtime: 0x60ddae40:00000000 -- Thu Jul  1 12:00:00 2021$' "$work/stat-ordinary"
e2fsck -fn "$img"
debugfs -R 'dump late-2040.txt '"$work/back/late-2040.txt" "$img" 2>/dev/null
debugfs -R 'dump ordinary-2021.txt '"$work/back/ordinary-2021.txt" "$img" 2>/dev/null
printf 'late-2040.txt\t%s\nordinary-2021.txt\t%s\n' "$t_2040" "$t_summer" > "$work/list"
note=$(seven "$img" "$work/list")
cat > "$work/comments" <<EOF
made with e2fsprogs $(mke2fs -V 2>&1 | head -n1 | cut -d' ' -f2) (mke2fs, debugfs): truncate -s 2M; mke2fs -t ext4 -I 256 -L LATE -U 4c415445-2040-4000-8000-000000000001 -E hash_seed=4c415445-2040-4000-8000-000000000002 (E2FSPROGS_FAKE_TIME=$t_winter; 1 KiB blocks, 256-byte inodes, extents, metadata_csum, journal); files written by debugfs -w write, then set_inode_field FILE mtime/atime/ctime/crtime 20400601120000 (late-2040.txt) and 20210701120000 (ordinary-2021.txt)
stored times (verified with debugfs stat): late-2040.txt i_mtime = i_atime = i_ctime = i_crtime 0x84738b40 with i_*time_extra 0x00000001 (epoch bits 01, no nanoseconds): 2040-06-01 12:00:00 UTC = $t_2040; ordinary-2021.txt 0x60ddae40, extra 0: 2021-07-01 12:00:00 UTC; e2fsck -fn clean; contents read back with debugfs dump$note
EOF
manifest ext4-late EXT2 "$work/comments" "$work/list"
pack ext4-late

# ---------------------------------------------------------------- ntfs-late
img=$work/ntfs-late.img
truncate -s 2M "$img"
mkntfs -Q -F -q -T -p 0 -H 16 -S 63 -c 512 -s 512 -L LATE "$img" 2>/dev/null
ntfs-3g "$img" "$work/mnt"
# Each file is written under a temporary name, its times are set (touch for
# modification and access, system.ntfs_crtime for creation), and then it is
# renamed: ntfs-3g leaves the $FILE_NAME copies (in the record and in the
# folder's index entry) at the write time when times change, and writes them
# anew from $STANDARD_INFORMATION on a rename. Last the root folder's times go
# back to those of the format (-T: 1970-01-01).
ntfs_time() { python3 -c 'import struct, sys; print("0x" + struct.pack("<Q", (int(sys.argv[1]) + 11644473600) * 10**7).hex() * int(sys.argv[2]))' "$1" "$2"; }
for f in late-2040.txt:"$t_2040" ordinary-2021.txt:"$t_summer"; do
  name=${f%%:*}
  t=${f#*:}
  cp "$work/$name" "$work/mnt/new-$name"
  touch -d @"$t" "$work/mnt/new-$name"
  setfattr -n system.ntfs_crtime -v "$(ntfs_time "$t" 1)" "$work/mnt/new-$name"
  mv "$work/mnt/new-$name" "$work/mnt/$name"
done
setfattr -n system.ntfs_times -v "$(ntfs_time 0 4)" "$work/mnt"
umount "$work/mnt"
# $STANDARD_INFORMATION and the record's $FILE_NAME (ntfsinfo), the index
# entries (ntfsls), and what ntfs-3g reports (stat on a fresh read-only mount)
ntfsinfo -F late-2040.txt "$img" | grep -E 'Dumping attribute \$(STANDARD|FILE)|Time:' | tee "$work/info-late"
ntfsinfo -F ordinary-2021.txt "$img" | grep -E 'Time:' > "$work/info-ordinary"
[ "$(grep -c -E '(Creation|Altered|Accessed) Time:.*Fri Jun  1 12:00:00 2040 UTC' "$work/info-late")" = 6 ]
[ "$(grep -c -E '(Creation|Altered|Accessed) Time:.*Thu Jul  1 12:00:00 2021 UTC' "$work/info-ordinary")" = 6 ]
ntfsls -l "$img" | tee "$work/ls"
grep -q ' Jun  1 12:00 2040 late-2040.txt$' "$work/ls"
grep -q ' Jul  1 12:00 2021 ordinary-2021.txt$' "$work/ls"
ntfs-3g -o ro "$img" "$work/mnt"
stat -c '%n %Y %y' "$work/mnt/late-2040.txt" "$work/mnt/ordinary-2021.txt"
[ "$(stat -c %Y "$work/mnt/late-2040.txt")" = "$t_2040" ]
[ "$(stat -c %Y "$work/mnt/ordinary-2021.txt")" = "$t_summer" ]
cp "$work/mnt/late-2040.txt" "$work/mnt/ordinary-2021.txt" "$work/back/"
umount "$work/mnt"
printf 'late-2040.txt\t%s\nordinary-2021.txt\t%s\n' "$t_2040" "$t_summer" > "$work/list"
note=$(seven "$img" "$work/list")
cat > "$work/comments" <<EOF
made with $(mkntfs --version 2>&1 | grep -m1 -o 'mkntfs v[0-9.]*') and $(ntfs-3g --version 2>&1 | grep -m1 -o 'ntfs-3g [0-9.]*'): truncate -s 2M; mkntfs -Q -F -q -T -p 0 -H 16 -S 63 -c 512 -s 512 -L LATE (512-byte clusters, format times 1970-01-01); each file copied through ntfs-3g under a temporary name, modification and access times set with touch -d, creation time with setfattr system.ntfs_crtime, then renamed, so that the \$FILE_NAME copies in the record and in the root's index entry carry the same times as \$STANDARD_INFORMATION; the MFT change times are the build's clock
stored times: late-2040.txt created, modified and accessed 2040-06-01 12:00:00 UTC = $t_2040 (NTFS $(python3 -c "print((int('$t_2040') + 11644473600) * 10**7)")); ordinary-2021.txt 2021-07-01 12:00:00 UTC = $t_summer; verified in \$STANDARD_INFORMATION and the record's \$FILE_NAME with ntfsinfo -F, in the index entries with ntfsls -l, and with stat on a fresh read-only ntfs-3g mount; contents read back through that mount$note
EOF
manifest ntfs-late NTFS "$work/comments" "$work/list"
pack ntfs-late

# ---------------------------------------------------------------- hfsplus-late
tree=$work/hfs
mkdir "$tree"
line "$tree/late-2039.txt" 'past the 32-bit limit 2039-06-01 12:00:00 UTC'
line "$tree/ordinary-2021.txt" 'ordinary 2021-07-01 12:00:00 UTC'
touch -d @"$t_2039" "$tree/late-2039.txt"
touch -d @"$t_summer" "$tree/ordinary-2021.txt" "$tree"
SOURCE_DATE_EPOCH=$t_summer xorriso -as mkisofs -hfsplus -V LATE -o "$work/hfs.iso" "$tree" 2>/dev/null
# Cut the volume out at its Apple_HFS map entry (512-byte map blocks), as long
# as the volume header says (total blocks x block size), then decode the
# catalog's file records.
python3 - "$work/hfs.iso" "$work/hfsplus-late.img" "$work/back" "$t_2039" "$t_summer" <<'PY'
import os, struct, sys
iso, dest, back, t_late, t_ordinary = sys.argv[1:]
d = open(iso, 'rb').read()
assert d[:2] == b'ER' and struct.unpack_from('>H', d, 2)[0] == 512
entries = struct.unpack_from('>I', d, 512 + 4)[0]
start = None
for k in range(1, entries + 1):
    e = d[512 * k: 512 * (k + 1)]
    assert e[:2] == b'PM'
    if e[48:80].rstrip(b'\0') == b'Apple_HFS':
        start = struct.unpack_from('>I', e, 8)[0] * 512
vh = start + 1024
assert d[vh:vh + 4] == b'H+\x00\x04'
block, total = struct.unpack_from('>II', d, vh + 40)
vol = d[start: start + block * total]
assert len(vol) == block * total
open(dest, 'wb').write(vol)
print('volume at byte %d of the ISO image, %d blocks of %d bytes' % (start, total, block))

logical = struct.unpack_from('>Q', vol, 1024 + 0x110)[0]
extents = [struct.unpack_from('>II', vol, 1024 + 0x110 + 16 + 8 * k) for k in range(8)]
catalog = b''.join(vol[s * block: (s + n) * block] for s, n in extents if n)[:logical]
node = struct.unpack_from('>H', catalog, 32)[0]
found = {}
for n in range(1, logical // node):
    nd = catalog[n * node: (n + 1) * node]
    if struct.unpack_from('>b', nd, 8)[0] != -1:  # leaf nodes only
        continue
    for r in range(struct.unpack_from('>H', nd, 10)[0]):
        at = struct.unpack_from('>H', nd, node - 2 * (r + 1))[0]
        klen, parent, nlen = struct.unpack_from('>HIH', nd, at)
        name = nd[at + 8: at + 8 + 2 * nlen].decode('utf-16-be')
        rec = at + 2 + klen
        if struct.unpack_from('>h', nd, rec)[0] != 2:  # file records
            continue
        created, modified = struct.unpack_from('>II', nd, rec + 12)
        size = struct.unpack_from('>Q', nd, rec + 88)[0]
        fork = [struct.unpack_from('>II', nd, rec + 104 + 8 * k) for k in range(8)]
        data = b''.join(vol[s * block: (s + c) * block] for s, c in fork if c)[:size]
        open(os.path.join(back, name), 'wb').write(data)
        found[name] = modified
        print('%s parent %d: contentModDate %d (%d Unix)' % (name, parent, modified, modified - 2082844800))
assert found == {'late-2039.txt': int(t_late) + 2082844800,
                 'ordinary-2021.txt': int(t_ordinary) + 2082844800}, found
PY
img=$work/hfsplus-late.img
[ "$(od -A n -t x1 -j 1024 -N 4 "$img" | tr -d ' ')" = 482b0004 ]
cmp "$work/back/late-2039.txt" "$tree/late-2039.txt"
cmp "$work/back/ordinary-2021.txt" "$tree/ordinary-2021.txt"
printf 'late-2039.txt\t%s\nordinary-2021.txt\t%s\n' "$t_2039" "$t_summer" > "$work/list"
note=$(seven "$img" "$work/list")
cat > "$work/comments" <<EOF
made with $(xorriso -version 2>&1 | grep -m1 -o '^xorriso [0-9.]*'): SOURCE_DATE_EPOCH=$t_summer xorriso -as mkisofs -hfsplus -V LATE -o ISO TREE (TREE's files touched -d to their times); the HFS+ volume cut out of the ISO image unchanged (start from its Apple_HFS partition-map entry, length = total blocks x block size of the volume header): volume header "H+" at byte 1024
stored content modification dates (unsigned seconds since 1904-01-01 UTC; verified by a python decode of the catalog's file records): late-2039.txt 4273387200 = 2039-06-01 12:00:00 UTC = $t_2039 (above 2^31), ordinary-2021.txt 3707985600 = 2021-07-01 12:00:00 UTC; contents read back through the records' data forks$note
EOF
manifest hfsplus-late HFS "$work/comments" "$work/list"
pack hfsplus-late
ls -l "$out"
