#!/bin/sh
# Rebuilds the small ext2/ext4 test images of the ext2 driver tests (e2fsprogs 1.47,
# qemu-img 7.2 for the VMDK).
# The file contents follow PatternByte() of the tests: byte i of a file made with
# seed s is (i * 13 + (i >> 9) + s) & 0xFF; ranges written as holes read as zeros.
# Usage: make_images.sh OUTPUT_DIR
set -eu
out=${1:?output folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export E2FSPROGS_FAKE_TIME=1600000000 TZ=UTC LC_ALL=C

# pattern FILE SEED OFFSET LENGTH: writes LENGTH pattern bytes at OFFSET (sparse elsewhere)
pattern() {
  python3 - "$@" <<'PY'
import sys
path, seed, off, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = bytes(((i * 13 + (i >> 9) + seed) & 0xFF) for i in range(off, off + length))
with open(path, 'r+b' if __import__('os').path.exists(path) else 'wb') as f:
    f.seek(off)
    f.write(data)
PY
}

links() {
  ln -s "Hello.txt" "$1/link-short"
  ln -s "$(printf 'a%.0s' $(seq 1 59))" "$1/link-59"
  ln -s "$(printf 'b%.0s' $(seq 1 60))" "$1/link-60"
  ln -s "$(printf 'c%.0s' $(seq 1 200))" "$1/link-200"
}

# --- ext4 with the default features, several block groups, 1 KiB blocks ---
t=$work/ext4
mkdir -p "$t/Sub Dir/Deeper" "$t/Many"
printf 'hello, ext4\n' > "$t/Hello.txt"
pattern "$t/Sub Dir/Deeper/Plain.bin" 1 0 70000
# holes: [0,8192) hole, [8192,12288) data, [12288,30720) hole, [30720,33792) data, tail hole to 40960
pattern "$t/Sparse.bin" 2 8192 4096
pattern "$t/Sparse.bin" 2 30720 3072
truncate -s 40960 "$t/Sparse.bin"
# twelve one-block pieces between holes: more extents than the inode holds (index node)
: > "$t/Pieces.bin"
for k in $(seq 0 11); do pattern "$t/Pieces.bin" 3 $((k * 3072)) 1024; done
# a file above 4 GiB: one data block right after the 4 GiB mark, holes before it
pattern "$t/Huge.bin" 4 4294967296 1024
truncate -s 4294968320 "$t/Huge.bin"
# will receive unwritten extents below (blocks 4-7 of a 16 KiB file with a hole there)
pattern "$t/Prealloc.bin" 5 0 4096
pattern "$t/Prealloc.bin" 5 8192 8192
for k in $(seq 1 120); do printf 'entry %d\n' "$k" > "$t/Many/File number $k with a longer name.txt"; done
links "$t"
find "$t" -exec touch -h -d @1500000000 {} +
mke2fs -q -F -t ext4 -b 1024 -g 2048 -N 512 -U 01234567-89ab-cdef-0123-456789abcdef \
  -E hash_seed=01234567-89ab-cdef-0123-456789abcdef -L ext4feat -d "$t" "$work/ext4.img" 8M
debugfs -w -R "fallocate /Prealloc.bin 4 7" "$work/ext4.img" >/dev/null 2>&1
e2fsck -fn "$work/ext4.img" >/dev/null

# --- ext2 with block maps and holes, 1 KiB blocks ---
t=$work/ext2
mkdir -p "$t/Dir"
printf 'hello, ext2\n' > "$t/Hello.txt"
pattern "$t/Dir/Plain.bin" 6 0 300000
# data in direct slot 0, the first single-indirect block and the double-indirect range
pattern "$t/Holes.bin" 7 0 1024
pattern "$t/Holes.bin" 7 12288 2048
pattern "$t/Holes.bin" 7 307200 1500
truncate -s 400000 "$t/Holes.bin"
truncate -s 100000 "$t/OnlyHoles.bin"
# above 4 GiB: reached through the triple-indirect block
pattern "$t/Huge.bin" 8 4294967296 1024
truncate -s 4294968320 "$t/Huge.bin"
links "$t"
find "$t" -exec touch -h -d @1500000000 {} +
mke2fs -q -F -t ext2 -b 1024 -I 128 -N 64 -U 01234567-89ab-cdef-0123-456789abcdee \
  -L ext2holes -d "$t" "$work/ext2.img" 1M
e2fsck -fn "$work/ext2.img" >/dev/null

# --- ext4 with 4 KiB blocks and two files of 15 TiB (4 KiB blocks address
# 16 TiB): Big.bin has a data block at each end and an unwritten extent of 16
# blocks between them; Tail.bin one data block, then a hole to its end ---
t=$work/sparse
mkdir -p "$t"
pattern "$t/Big.bin" 20 0 4096
pattern "$t/Big.bin" 20 $(((15 << 40) - 4096)) 4096
pattern "$t/Tail.bin" 21 0 4096
truncate -s $((15 << 40)) "$t/Tail.bin"
find "$t" -exec touch -h -d @1500000000 {} +
mke2fs -q -F -t ext4 -b 4096 -N 32 -U 01234567-89ab-cdef-0123-456789abcdeb \
  -E hash_seed=01234567-89ab-cdef-0123-456789abcdef -L sparse -d "$t" "$work/sparse.img" 8M
debugfs -w -R "fallocate /Big.bin 1000000 1000015" "$work/sparse.img" >/dev/null 2>&1
e2fsck -fn "$work/sparse.img" >/dev/null

# setflag IMAGE PATH FLAGS: ORs FLAGS into the inode's i_flags.
setflag() {
  f=$(debugfs -R "stat \"$2\"" "$1" 2>/dev/null | sed -n 's/.*Flags: \(0x[0-9a-f]*\).*/\1/p')
  debugfs -w -R "set_inode_field \"$2\" flags $(printf 0x%x $((f | $3)))" "$1" >/dev/null 2>&1
}

# --- ext4 with casefold: one casefolded directory (0x40000000), names stored as given ---
t=$work/casefold
mkdir -p "$t/Folded"
printf 'hello, casefold\n' > "$t/Hello.txt"
pattern "$t/Folded/MiXeD CaSe.BIN" 9 0 5000
printf 'street\n' > "$t/Folded/Straße.txt"
find "$t" -exec touch -h -d @1500000000 {} +
mke2fs -q -F -t ext4 -O casefold -b 1024 -N 32 -U 01234567-89ab-cdef-0123-456789abcded \
  -E hash_seed=01234567-89ab-cdef-0123-456789abcdef -L casefold -d "$t" "$work/casefold.img" 1M
setflag "$work/casefold.img" /Folded 0x40000000
e2fsck -fn "$work/casefold.img" >/dev/null

# --- ext4 with encrypt: the flag (0x800) set on a directory, a file, a fast
# link and an empty file (the kernel would have written cipher text there) ---
t=$work/encrypt
mkdir -p "$t/Secret"
printf 'hello, encrypt\n' > "$t/Hello.txt"
pattern "$t/Open.bin" 10 0 3000
pattern "$t/Secret.bin" 11 0 3000
pattern "$t/Secret/Inner.bin" 12 0 3000
: > "$t/Empty.bin"
ln -s Hello.txt "$t/SecretLink"
find "$t" -exec touch -h -d @1500000000 {} +
mke2fs -q -F -t ext4 -O encrypt -b 1024 -N 32 -U 01234567-89ab-cdef-0123-456789abcdec \
  -E hash_seed=01234567-89ab-cdef-0123-456789abcdef -L encrypt -d "$t" "$work/encrypt.img" 1M
for p in /Secret /Secret/Inner.bin /Secret.bin /SecretLink /Empty.bin; do setflag "$work/encrypt.img" "$p" 0x800; done
# (no e2fsck: it wants an encryption policy for every flagged inode)

# --- ext4 with 4 KiB blocks: sizes around the end of what extents address ---
# Each file holds one data block; debugfs then sets the size alone. 2^32
# blocks of 4 KiB are 16 TiB, and the last byte extents map is the one before
# (e2fsck takes 16 TiB - 1 and calls 16 TiB wrong).
t=$work/sizes
mkdir -p "$t"
for f in Impossible.bin Sparse15T.bin Last16T.bin Edge16T.bin Past16T.bin; do pattern "$t/$f" 13 0 4096; done
find "$t" -exec touch -h -d @1500000000 {} +
mke2fs -q -F -t ext4 -O ^has_journal -b 4096 -N 32 -U 01234567-89ab-cdef-0123-456789abcdeb \
  -E hash_seed=01234567-89ab-cdef-0123-456789abcdef -L sizes -d "$t" "$work/sizes.img" 1M
e2fsck -fn "$work/sizes.img" >/dev/null
for s in "/Impossible.bin 0xFFFFFFFF00000000" "/Sparse15T.bin 16492674416640" "/Last16T.bin 17592186044415" \
         "/Edge16T.bin 17592186044416" "/Past16T.bin 17592186044417"; do
  set -- $s
  debugfs -w -R "sif $1 size $2" "$work/sizes.img" >/dev/null 2>&1
done

# --- many small files in a stream-optimized VMDK (qemu-img), for counting the
# grains inflated over a whole walk: 3 folders of 400 files of 4 KiB, file n
# (0-based over all three) made with seed n & 0xFF ---
t=$work/small
python3 - "$t" <<'PY'
import os, sys
root = sys.argv[1]
for n in range(1200):
    d = os.path.join(root, "dir%d" % (n // 400))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file%04d.bin" % n), "wb") as f:
        f.write(bytes(((i * 13 + (i >> 9) + n) & 0xFF) for i in range(4096)))
PY
find "$t" -exec touch -h -d @1500000000 {} +
mke2fs -q -F -t ext4 -b 4096 -N 1536 -U 01234567-89ab-cdef-0123-456789abcdeb \
  -E hash_seed=01234567-89ab-cdef-0123-456789abcdef -L smallfiles -d "$t" "$work/small.img" 16M
e2fsck -fn "$work/small.img" >/dev/null
qemu-img convert -q -f raw -O vmdk -o subformat=streamOptimized "$work/small.img" "$work/small.vmdk"

xz -9 -c "$work/small.vmdk" > "$out/ext4-small-files.vmdk.xz"
# --- ext2 whose directories have two names (debugfs ln, which no kernel allows for
# a directory): "Deep" and each of the 30 levels below it hold x and y, both the
# next level (2^30 paths to the last level, which holds leaf.txt); "Twice" holds x
# and y, both one directory holding t.txt ---
printf 'leaf\n' > "$work/leaf.txt"
{
  echo "mkdir Deep"; echo "cd Deep"
  for k in $(seq 1 30); do echo "mkdir x"; echo "ln x y"; echo "cd x"; done
  echo "write $work/leaf.txt leaf.txt"
  echo "cd /"; echo "mkdir Twice"; echo "cd Twice"; echo "mkdir x"; echo "ln x y"; echo "cd x"
  echo "write $work/leaf.txt t.txt"
} > "$work/shared.cmd"
mke2fs -q -F -t ext2 -b 1024 -N 64 -U 01234567-89ab-cdef-0123-456789abcdeb \
  -E hash_seed=01234567-89ab-cdef-0123-456789abcdef -L shared "$work/shared.img" 200K
debugfs -w -f "$work/shared.cmd" "$work/shared.img" >/dev/null 2>&1
# (no e2fsck: the second names are the damage)

# --- folders that share Big's blocks (make_shared_dir_blocks.py): Big holds
# 80 FIFO names of 40 characters (4 blocks), Share1 and Share2 carry its size
# and block map, Alone holds a.txt; in the partial one Share1's map is a block
# of its own ("." and "..") and Big's second block, and there is no Share2 ---
python3 "$(dirname "$0")/make_shared_dir_blocks.py" "$work/shared-blocks.img" 2 --names 80 --pad 40
python3 "$(dirname "$0")/make_shared_dir_blocks.py" "$work/shared-partial.img" 1 --names 80 --pad 40 --partial

# --- groups whose backups claim more than the group (built by hand, no tool makes it) ---
python3 "$(dirname "$0")/make_uninit_groups.py" 25 "$work/uninit-groups.qcow"

xz -9 -c "$work/uninit-groups.qcow" > "$out/uninit-groups.qcow.xz"
xz -9 -c "$work/shared.img" > "$out/ext2-shared-dirs.img.xz"
xz -9 -c "$work/shared-blocks.img" > "$out/ext2-shared-blocks.img.xz"
xz -9 -c "$work/shared-partial.img" > "$out/ext2-shared-partial.img.xz"
xz -9 -c "$work/casefold.img" > "$out/ext4-casefold.img.xz"
xz -9 -c "$work/sizes.img" > "$out/ext4-sizes.img.xz"
xz -9 -c "$work/encrypt.img" > "$out/ext4-encrypt.img.xz"
xz -9 -c "$work/ext4.img" > "$out/ext4-features.img.xz"
xz -9 -c "$work/ext2.img" > "$out/ext2-blockmap.img.xz"
xz -9 -c "$work/sparse.img" > "$out/ext4-sparse.img.xz"
