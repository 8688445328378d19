#!/bin/sh
# Rebuilds the small XFS test images with xfsprogs (mkfs.xfs -p fills a new
# volume from a prototype file, no mount needed). Run from this folder.
#   small-4k.img: 4 KiB blocks and sectors, 8 KiB directory blocks, file-type
#                 bytes, one AG; short-form root and "sf", block directory
#                 "blk", node directory "node", inline and extent symbolic links.
#   small-512.img: 512-byte blocks, no file-type bytes, 4 KiB directory
#                 blocks, two AGs; the same entries, and "frag", a node
#                 directory whose data fork is a B+tree with several leaves
#                 (names interleaved with file data).
#   sparse-4k.img: "sparse.bin", 1 TiB + 12345 bytes: eight blocks written as
#                 one extent, then its map rewritten with xfs_db: blocks 0-1
#                 data, 2-3 a gap, 4-5 unwritten, 6-7 data, a hole to the end.
#                 Block bytes follow PatternByte(i, 22) of the tests: byte i
#                 is (i * 13 + (i >> 9) + 22) & 0xFF.
#   shared-dirs.img: directories reached by two names (two entries for one
#                 inode), 30 levels deep.
#   deep-513.img: a clean volume of 513 nested folders "d", leaf.txt
#                 ("bottom\n") in the last.
set -e
export TEST_DIR=/tmp TEST_DEV=x QA_CHECK_FS=1  # allow volumes below 300 MB
work=$(mktemp -d)
printf 'hello xfs\n' > "$work/small.txt"
printf 'x' > "$work/one.txt"
python3 -c "
import random, sys
r = random.Random(7)
sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(3 * 4096 + 123)))" > "$work/multi.bin"
common() {
  echo dummy; echo 0 0; echo d--755 0 0
  echo "small.txt ---644 0 0 $work/small.txt"
  echo "multi.bin ---644 0 0 $work/multi.bin"
  echo "empty.txt ---644 0 0 /dev/null"
  echo "short l--777 0 0 small.txt"
  echo "long l--777 0 0 $(python3 -c "print('/'.join('d%03d' % i for i in range(150)))")"
  echo "sf d--755 0 0"; echo " a ---644 0 0 $work/one.txt"; echo " bb ---644 0 0 /dev/null"; echo '$'
  echo "blk d--755 0 0"
  python3 -c "print('\\n'.join(' b%02d ---644 0 0 /dev/null' % i for i in range(30)))"
  echo '$'
}
{
  common
  echo "node d--755 0 0"
  python3 -c "print('\n'.join(' n%04d ---644 0 0 /dev/null' % i for i in range(1100)))"
  echo '$'; echo '$'
} > "$work/proto-4k"
{
  common
  echo "frag d--755 0 0"
  python3 -c "print('\n'.join(' f%04d%s ---644 0 0 $work/one.txt' % (i, 'z' * 195) for i in range(1700)))"
  echo '$'; echo '$'
} > "$work/proto-512"
python3 -c "
import sys
sys.stdout.buffer.write(bytes((i * 13 + (i >> 9) + 22) & 0xFF for i in range(8 * 4096)))" > "$work/sparse.bin"
printf 'dummy\n0 0\nd--755 0 0\nsparse.bin ---644 0 0 %s\n$\n' "$work/sparse.bin" > "$work/proto-sparse"
rm -f small-4k.img small-512.img sparse-4k.img
truncate -s 16m small-4k.img
truncate -s 32m small-512.img
truncate -s 16m sparse-4k.img
mkfs.xfs -q -m crc=0 -s size=4096 -n size=8192 -p "$work/proto-4k" small-4k.img
mkfs.xfs -q -m crc=0 -b size=512 -n ftype=0 -d agcount=2 -p "$work/proto-512" small-512.img
mkfs.xfs -q -m crc=0 -s size=4096 -p "$work/proto-sparse" sparse-4k.img
start=$(xfs_db -c "path /sparse.bin" -c "print u.bmx[0].startblock" sparse-4k.img 2>/dev/null | sed -n 's/.* = //p')
xfs_db -x -c "path /sparse.bin" -c "write core.nextents 3" -c "write u.bmx[0].blockcount 2" \
  -c "write u.bmx[1].startoff 4" -c "write u.bmx[1].startblock $((start + 4))" -c "write u.bmx[1].blockcount 2" \
  -c "write u.bmx[1].extentflag 1" -c "write u.bmx[2].startoff 6" -c "write u.bmx[2].startblock $((start + 6))" \
  -c "write u.bmx[2].blockcount 2" -c "write core.size $(((1 << 40) + 12345))" sparse-4k.img >/dev/null 2>&1
xz -9 -f small-4k.img small-512.img sparse-4k.img

# shared-dirs.img: directories with two names (xfs_db edits, as no kernel makes
# them): "Deep" and each of the 30 levels below it hold x and y, both the next
# level (2^30 paths to the last level, which holds leaf.txt); "Twice" holds x
# and y, both one directory holding t.txt. mkfs makes every y an empty
# directory of its own; its short-form entry then takes x's inode number.
printf 'leaf\n' > "$work/leaf.txt"
{
  echo dummy; echo 0 0; echo d--755 0 0
  echo "Deep d--755 0 0"
  for k in $(seq 1 30); do echo "x d--755 0 0"; done
  echo "leaf.txt ---644 0 0 $work/leaf.txt"
  for k in $(seq 1 30); do echo '$'; echo "y d--755 0 0"; echo '$'; done
  echo '$'
  echo "Twice d--755 0 0"; echo "x d--755 0 0"; echo "t.txt ---644 0 0 $work/leaf.txt"; echo '$'
  echo "y d--755 0 0"; echo '$'; echo '$'
  echo '$'
} > "$work/proto-shared"
rm -f shared-dirs.img
truncate -s 16m shared-dirs.img
mkfs.xfs -q -m crc=0 -p "$work/proto-shared" shared-dirs.img
# second_name DIR: the entry y of directory DIR (x first, y second) names x's inode.
second_name() {
  x=$(xfs_db -c "path $1" -c inode -c "print u.sfdir3.list[0].inumber.i4" shared-dirs.img | sed -n 's/.* = //p')
  xfs_db -x -c "path $1" -c inode -c "write u.sfdir3.list[1].inumber.i4 $x" shared-dirs.img >/dev/null
}
d=/Deep
for k in $(seq 1 30); do second_name $d; d=$d/x; done
second_name /Twice
xz -9 -f shared-dirs.img

# deep-513.img: 513 nested folders, a file at the bottom.
printf 'bottom\n' > "$work/bottom.txt"
{
  echo dummy; echo 0 0; echo d--755 0 0
  for k in $(seq 1 513); do echo "d d--755 0 0"; done
  echo "leaf.txt ---644 0 0 $work/bottom.txt"
  for k in $(seq 1 514); do echo '$'; done
} > "$work/proto-deep"
rm -f deep-513.img
truncate -s 16m deep-513.img
mkfs.xfs -q -m crc=0 -p "$work/proto-deep" deep-513.img
xfs_repair -n -o force_geometry deep-513.img >/dev/null 2>&1
xz -9 -f deep-513.img

# shared-extents.img: folders that share the blocks of "Big"
# (make_shared_dir_extent.py; user-mode-linux writes Big's hard links): Big is
# a leaf-form directory of 80 FIFO names of 60 characters, data block 0, the
# leaf, then data block 1 (4 KiB blocks); Share1 and Share2 carry Big's size,
# block count and three extents; Alone holds a.txt ("alone\n").
rm -f shared-extents.img
python3 make_shared_dir_extent.py shared-extents.img 2 --names 80 --pad 60 --grow 0 --copy-map \
  --size 16777216 --block 4096 --dir-block 4096
xz -9 -f shared-extents.img
rm -rf "$work"
