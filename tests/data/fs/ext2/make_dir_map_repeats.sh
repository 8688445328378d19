#!/bin/sh
# Builds 8 MiB volumes (1 KiB blocks, mke2fs 1.47) whose folder /d holds 60
# files in one directory block, then edits the map of /d so that it names
# blocks more than once (e2fsck: "multiply-claimed blocks"):
#   ext2-double   the 12 direct slots name the directory block; the indirect
#                 block names it 256 times; the double-indirect block names
#                 that indirect block 256 times: 65,804 blocks claimed
#   ext2-triple   the same plus a triple-indirect block naming the
#                 double-indirect block 256 times (large_dir, so i_size keeps
#                 its high half): 16,843,020 blocks claimed
#   ext4-tree     extent tree of depth 2 (no block repeated): 4 index blocks,
#                 84 leaves under each, 84 one-block extents in each leaf all
#                 at the directory block: 28,224 blocks claimed
#   ext4-leaf     extent tree of depth 1 whose two index entries name one
#                 leaf of 84 extents at the directory block
# Every other part of the volume stays as mke2fs wrote it; the blocks the
# edits add are marked used.
# Usage: make_dir_map_repeats.sh OUTPUT_DIR [VARIANT...]  (default: all four)
set -eu
out=${1:?output folder}
shift
[ $# -gt 0 ] || set -- ext2-double ext2-triple ext4-tree ext4-leaf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export E2FSPROGS_FAKE_TIME=1600000000 TZ=UTC LC_ALL=C

mkdir -p "$work/src/d"
for k in $(seq 1 60); do printf 'file %d\n' "$k" > "$work/src/d/f$k"; done
find "$work/src" -exec touch -h -d @1500000000 {} +

# free IMAGE COUNT: COUNT free block numbers from block 3000 on
free() {
  debugfs -R "ffb $2 3000" "$1" 2>/dev/null | sed -n 's/^Free blocks found: //p'
}

for variant in "$@"; do
  img=$out/$variant.img
  case $variant in
    ext2-double) opts="-t ext2"; need=2 ;;
    ext2-triple) opts="-t ext2 -O large_dir"; need=3 ;;
    ext4-tree) opts="-t ext4 -O ^metadata_csum"; need=340 ;;
    ext4-leaf) opts="-t ext4 -O ^metadata_csum"; need=1 ;;
    *) echo "unknown variant $variant" >&2; exit 2 ;;
  esac
  # shellcheck disable=SC2086
  mke2fs -q -F $opts -b 1024 -N 256 -U 01234567-89ab-cdef-0123-456789abcdea \
    -E hash_seed=01234567-89ab-cdef-0123-456789abcdef -L repeats -d "$work/src" "$img" 8M >/dev/null 2>&1
  e2fsck -fn "$img" >/dev/null 2>&1
  blocks=$(free "$img" $need)
  # setb leaves the free counts alone: the one group and the superblock lose the blocks too
  groupfree=$(dumpe2fs "$img" 2>/dev/null | sed -n 's/^  \([0-9]*\) free blocks,.*/\1/p' | head -1)
  totalfree=$(dumpe2fs -h "$img" 2>/dev/null | sed -n 's/^Free blocks: *//p')
  { for b in $blocks; do echo "setb $b"; done
    echo "set_bg 0 free_blocks_count $((groupfree - need))"
    echo "ssv free_blocks_count $((totalfree - need))"; } >"$work/mark.cmd"
  debugfs -w -f "$work/mark.cmd" "$img" >/dev/null 2>&1
  # "Inode 12 is part of block group 0\n\tlocated at block 259, offset 0x0b00"
  at=$(debugfs -R "imap /d" "$img" 2>/dev/null | sed -n 's/.*located at block \([0-9]*\), offset \(0x[0-9a-f]*\).*/\1 \2/p')
  python3 - "$img" "$variant" "$at" $blocks <<'PY'
import struct, sys
img, variant, at = sys.argv[1], sys.argv[2], sys.argv[3].split()
free = [int(b) for b in sys.argv[4:]]
BS = 1024
inode = int(at[0]) * BS + int(at[1], 16)
with open(img, 'r+b') as f:
    f.seek(inode + 0x28)
    iblock = f.read(60)
    if variant.startswith('ext2'):
        dirblock = struct.unpack_from('<I', iblock, 0)[0]
    else:
        # root: one leaf extent, its start at +8 (low 32 bits)
        dirblock = struct.unpack_from('<I', iblock, 12 + 8)[0]

    def put(block, data):
        f.seek(block * BS)
        f.write(data.ljust(BS, b'\0'))

    def header(entries, depth, max_entries=84):
        return struct.pack('<HHHHI', 0xF30A, entries, max_entries, depth, 0)

    def leaf(logical, physical):
        return struct.pack('<IHHI', logical, 1, 0, physical)

    def index(logical, child):
        return struct.pack('<IIHH', logical, child, 0, 0)

    if variant.startswith('ext2'):
        ind, dind = free[0], free[1]
        put(ind, struct.pack('<256I', *([dirblock] * 256)))
        put(dind, struct.pack('<256I', *([ind] * 256)))
        slots = [dirblock] * 12 + [ind, dind, 0]
        claimed = 12 + 256 + 256 * 256
        maps = 1 + 1 + 256
        if variant == 'ext2-triple':
            tind = free[2]
            put(tind, struct.pack('<256I', *([dind] * 256)))
            slots[14] = tind
            claimed += 256 ** 3
            maps += 1 + 256 + 256 * 256
        root = struct.pack('<15I', *slots)
    elif variant == 'ext4-tree':
        indexes, leaves = free[:4], free[4:]
        for i, ib in enumerate(indexes):
            kids = leaves[i * 84:(i + 1) * 84]
            put(ib, header(84, 1) + b''.join(index((i * 84 + k) * 84, kb) for k, kb in enumerate(kids)))
            for k, kb in enumerate(kids):
                first = (i * 84 + k) * 84
                put(kb, header(84, 0) + b''.join(leaf(first + e, dirblock) for e in range(84)))
        root = header(4, 2, 4) + b''.join(index(i * 84 * 84, ib) for i, ib in enumerate(indexes))
        claimed = 4 * 84 * 84
        maps = 4 + 4 * 84
    else:
        lb = free[0]
        put(lb, header(84, 0) + b''.join(leaf(e, dirblock) for e in range(84)))
        root = header(2, 1, 4) + index(0, lb) + index(84, lb)
        claimed = 2 * 84
        maps = 2
    f.seek(inode + 0x28)
    f.write(root.ljust(60, b'\0'))
    size = claimed * BS
    f.seek(inode + 0x04)
    f.write(struct.pack('<I', size & 0xFFFFFFFF))
    f.seek(inode + 0x6C)
    f.write(struct.pack('<I', size >> 32))
    # i_blocks: 512-byte sectors of the data and map blocks the map names
    f.seek(inode + 0x1C)
    f.write(struct.pack('<I', ((claimed + maps) * 2) & 0xFFFFFFFF))
PY
done
