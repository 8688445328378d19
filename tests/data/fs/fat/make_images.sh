#!/bin/sh
# Rebuilds the FAT test images of the driver and walk tests (dosfstools 4.2, mtools 4.0,
# qemu-img 7.2).
# File contents follow PatternByte() of the tests: byte i of a file made with
# seed s is (i * 13 + (i >> 9) + s) & 0xFF.
# Usage: make_images.sh OUTPUT_DIR (KEEP_WORK=1 keeps the work folder)
set -eu
out=${1:?output folder}
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C MTOOLS_SKIP_CHECK=1

# pattern FILE SEED LENGTH
pattern() {
  python3 - "$@" <<'PY'
import sys
path, seed, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, 'wb') as f:
    f.write(bytes(((i * 13 + (i >> 9) + seed) & 0xFF) for i in range(length)))
PY
}

# --- FAT32 of 100,000 one-sector clusters whose two FATs are declared 2 GiB
# each (4,194,304 sectors), far more than the 100,002 entries the clusters use.
# mkfs.fat makes the volume with FATs of the needed size; the FAT size and the
# total sector count are then rewritten and the areas moved, so the data area
# still holds exactly 100,000 clusters. Zeros.bin fills every cluster left, up
# to the last one. fsck.fat -n calls the result clean. (The relayout takes a
# FAT count as its third argument; fsck.fat checks volumes of one or two FATs
# only.) ---
img=$work/small.img
truncate -s $((101596 * 512)) "$img"  # 32 reserved + 2 x 782 FAT + 100,000 clusters
mkfs.fat -F 32 -S 512 -s 1 -f 2 -R 32 -a -n BIGFAT -i 12345678 --invariant "$img" >/dev/null
t=$work/tree
mkdir -p "$t/Sub Folder/Deeper"
printf 'hello, fat32\n' > "$t/Hello.txt"
pattern "$t/Sub Folder/Deeper/Pattern.bin" 1 70000
pattern "$t/A long file name that needs several parts.txt" 2 1500
find "$t" -exec touch -h -d @1500000000 {} +
mcopy -i "$img" -s -m "$t/Hello.txt" "$t/Sub Folder" "$t/A long file name that needs several parts.txt" ::/
free=$(python3 - "$img" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    f.seek(32 * 512)
    fat = f.read(782 * 512)
print(sum(1 for n in range(2, 100002) if struct.unpack_from('<I', fat, 4 * n)[0] & 0x0FFFFFFF == 0))
PY
)
head -c $((free * 512)) /dev/zero > "$t/Zeros.bin"
touch -d @1500000000 "$t/Zeros.bin"
mcopy -i "$img" -m "$t/Zeros.bin" ::/
fsck.fat -n "$img" >/dev/null

big=$work/huge-fat.img
python3 - "$img" "$big" 2 <<'PY'
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
RESERVED, OLD_FAT, NEW_FAT, CLUSTERS = 32, 782, 4194304, 100000
FATS = int(sys.argv[3])
with open(src, 'rb') as f:
    raw = f.read()
reserved = bytearray(raw[:RESERVED * 512])
fat = raw[RESERVED * 512:(RESERVED + OLD_FAT) * 512]
data = raw[(RESERVED + 2 * OLD_FAT) * 512:]
assert len(data) == CLUSTERS * 512
total = RESERVED + FATS * NEW_FAT + CLUSTERS
for boot in (0, 6 * 512):  # the boot sector and its backup
    reserved[boot + 0x10] = FATS
    struct.pack_into('<I', reserved, boot + 0x20, total)
    struct.pack_into('<I', reserved, boot + 0x24, NEW_FAT)
with open(dst, 'wb') as f:
    f.write(reserved)
    for i in range(FATS):
        f.seek((RESERVED + i * NEW_FAT) * 512)
        f.write(fat)
    f.seek((RESERVED + FATS * NEW_FAT) * 512)
    f.write(data)
    f.truncate(total * 512)
PY
fsck.fat -n "$big" >/dev/null
qemu-img convert -f raw -O qcow "$big" "$work/huge-fat.qcow"

xz -9 -c "$work/huge-fat.qcow" > "$out/fat32-huge-fat.qcow.xz"

# --- folders that share one directory's clusters (see make_shared_storage.py) ---
python3 "$(dirname "$0")/make_shared_storage.py" --small "$work/shared-storage.img"
xz -9 -c "$work/shared-storage.img" > "$out/fat16-shared-storage.img.xz"
