#!/bin/sh
# Rebuilds the exFAT test images of the browsing tests (exfatprogs 1.2,
# exfat-fuse 1.3; run as root, FUSE mounts the volume).
# Usage: make_images.sh OUTPUT_DIR
set -eu
out=${1:?output folder}
work=$(mktemp -d)
loop=
trap 'umount "$work/mnt" 2>/dev/null || true; [ -z "$loop" ] || losetup -d "$loop"; rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C

# --- empty folders that own no cluster, as fsck.exfat leaves them and other
# drivers write them: mkfs.exfat and the FUSE driver make Keep.txt and Full
# (holding inner.txt) through a loop device; then Empty1, Empty2 and Empty3 join the root as entry sets
# with first cluster 0 and data length 0 (correct set checksum and name hash),
# which fsck.exfat -n calls clean ---
img=$work/empty.img
truncate -s 8M "$img"
mkfs.exfat -L empty "$img" >/dev/null
mkdir "$work/mnt"
loop=$(losetup -f --show "$img")
mount.exfat-fuse "$loop" "$work/mnt" >/dev/null
printf 'kept\n' > "$work/mnt/Keep.txt"
mkdir "$work/mnt/Full"
printf 'inner\n' > "$work/mnt/Full/inner.txt"
umount "$work/mnt"
losetup -d "$loop"
loop=
python3 - "$img" <<'PY'
import struct, sys

def name_hash(name):
    h = 0
    for ch in name.upper():
        c = ord(ch)
        for byte in (c & 0xFF, c >> 8):
            h = (((h & 1) << 15) | (h >> 1)) + byte
            h &= 0xFFFF
    return h

def entry_set(name):
    units = [ord(c) for c in name]
    names = (len(units) + 14) // 15
    f = bytearray(32)
    f[0] = 0x85
    f[1] = 1 + names
    struct.pack_into('<H', f, 4, 0x10)                       # directory
    for at in (8, 12, 16):
        struct.pack_into('<I', f, at, 0x4F8C5A21)            # 2019-12-12 11:17:02
    s = bytearray(32)
    s[0] = 0xC0
    s[1] = 0x01                                              # allocation possible, FAT chain
    s[3] = len(units)
    struct.pack_into('<H', s, 4, name_hash(name))
    # valid data length, first cluster and data length all 0: no cluster
    parts = [f, s]
    for i in range(names):
        n = bytearray(32)
        n[0] = 0xC1
        for k, u in enumerate(units[i * 15:(i + 1) * 15]):
            struct.pack_into('<H', n, 2 + 2 * k, u)
        parts.append(n)
    data = bytearray(b''.join(parts))
    total = 0
    for i, byte in enumerate(data):
        if i in (2, 3):
            continue
        total = ((((total & 1) << 15) | (total >> 1)) + byte) & 0xFFFF
    struct.pack_into('<H', data, 2, total)
    return bytes(data)

path = sys.argv[1]
with open(path, 'r+b') as fh:
    boot = fh.read(512)
    heap = struct.unpack_from('<I', boot, 0x58)[0]
    root = struct.unpack_from('<I', boot, 0x60)[0]
    sector = 1 << boot[0x6C]
    cluster = sector << boot[0x6D]
    at = heap * sector + (root - 2) * cluster
    fh.seek(at)
    area = bytearray(fh.read(cluster))
    free = next(i for i in range(0, cluster, 32) if area[i] == 0)
    sets = b''.join(entry_set(n) for n in ('Empty1', 'Empty2', 'Empty3'))
    assert free + len(sets) <= cluster
    area[free:free + len(sets)] = sets
    fh.seek(at)
    fh.write(area)
PY
fsck.exfat -n "$img"
xz -9 -c "$img" > "$out/exfat-empty-folders.img.xz"

# --- a clean volume of 513 nested folders "d", leaf.txt ("bottom\n") in the
# last, made by the FUSE driver ---
img=$work/deep.img
truncate -s 8M "$img"
mkfs.exfat -L deep "$img" >/dev/null
loop=$(losetup -f --show "$img")
mount.exfat-fuse "$loop" "$work/mnt" >/dev/null
d=$work/mnt
for k in $(seq 1 513); do d=$d/d; mkdir "$d"; done
printf 'bottom\n' > "$d/leaf.txt"
umount "$work/mnt"
losetup -d "$loop"
loop=
fsck.exfat -n "$img"
xz -9 -c "$img" > "$out/exfat-deep-513.img.xz"

# --- folders that share one directory's clusters (see make_shared_storage.py) ---
python3 "$(dirname "$0")/make_shared_storage.py" --small "$work/shared-storage.img"
xz -9 -c "$work/shared-storage.img" > "$out/exfat-shared-storage.img.xz"
