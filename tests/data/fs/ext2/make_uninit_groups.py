#!/usr/bin/env python3
"""Writes an ext2 volume of 2^N blocks as a QCOW version 1 image.

1 KiB blocks, 256 blocks per group, 1024-byte group descriptors (64bit),
uninit_bg without sparse_super: every group claims a backup of the superblock
and of the whole descriptor table, far more than the group holds. Every
descriptor is the same and flags its group BLOCK_UNINIT and INODE_UNINIT.

The descriptor table repeats one 64 KiB cluster, so the image stores that
cluster once and names it from every L2 entry (and one L2 table from every L1
entry that lies inside the table): a few KiB hold a volume of 2^N KiB.

Usage: make_uninit_groups.py LOG2_BLOCKS OUTPUT
"""
import struct
import sys

BLOCK = 1024
BLOCKS_PER_GROUP = 256
DESC_SIZE = 1024
CLUSTER_BITS = 16
L2_BITS = 13
CLUSTER = 1 << CLUSTER_BITS
L2_ENTRIES = 1 << L2_BITS


def superblock(blocks, groups):
    sb = bytearray(1024)
    inodes_per_group = 16
    struct.pack_into('<IIIIIIIIIIII', sb, 0x00,
                     groups * inodes_per_group,  # inodes count
                     blocks,                     # blocks count
                     0, 0,                       # reserved, free blocks
                     groups * inodes_per_group,  # free inodes
                     1,                          # first data block
                     0, 0,                       # log block size, log cluster size
                     BLOCKS_PER_GROUP, BLOCKS_PER_GROUP,
                     inodes_per_group, 0)
    struct.pack_into('<HH', sb, 0x38, 0xEF53, 1)  # magic, state clean
    struct.pack_into('<I', sb, 0x4C, 1)           # dynamic revision
    struct.pack_into('<IH', sb, 0x54, 11, 128)    # first inode, inode size
    struct.pack_into('<III', sb, 0x5C,
                     0,                           # compat: no resize inode
                     0x0002 | 0x0080,             # incompat: filetype, 64bit
                     0x0010)                      # ro_compat: uninit_bg only
    struct.pack_into('<H', sb, 0xFE, DESC_SIZE)
    return bytes(sb)


def descriptor():
    d = bytearray(DESC_SIZE)
    # Bitmaps and inode table in group 0; the flags say none is initialised.
    struct.pack_into('<IIIHHHH', d, 0, 3, 4, 5, 0, 0, 0, 0x0003)
    return bytes(d)


def main():
    log2_blocks, out = int(sys.argv[1]), sys.argv[2]
    blocks = 1 << log2_blocks
    groups = (blocks - 1 + BLOCKS_PER_GROUP - 1) // BLOCKS_PER_GROUP
    disk_size = blocks * BLOCK
    table_start = 2 * BLOCK
    table_end = table_start + groups * DESC_SIZE

    desc = descriptor()
    sb = superblock(blocks, groups)

    def cluster_bytes(c):
        """Content of disk cluster c (None for a cluster of zeros)."""
        start = c * CLUSTER
        if start >= table_end:
            return None
        data = bytearray(CLUSTER)
        if start < 2048:
            data[1024:2048] = sb
        for pos in range(max(start, table_start), min(start + CLUSTER, table_end), DESC_SIZE):
            data[pos - start:pos - start + DESC_SIZE] = desc
        return bytes(data)

    clusters = {}   # content -> file offset
    tables = {}     # L2 table bytes -> file offset
    blobs = []
    header_size = 48
    l1_count = (disk_size + (CLUSTER << L2_BITS) - 1) // (CLUSTER << L2_BITS)
    l1_offset = header_size
    pos = (l1_offset + 8 * l1_count + CLUSTER - 1) // CLUSTER * CLUSTER

    def place(blob):
        nonlocal pos
        at = pos
        blobs.append((at, blob))
        pos += (len(blob) + CLUSTER - 1) // CLUSTER * CLUSTER
        return at

    l1 = [0] * l1_count
    last_cluster = (table_end - 1) // CLUSTER
    for i in range(last_cluster // L2_ENTRIES + 1):
        entries = [0] * L2_ENTRIES
        first = i * L2_ENTRIES
        # Only the clusters that start or end the table differ from the rest:
        # build the table from the distinct contents and memoise.
        for j in range(L2_ENTRIES):
            c = first + j
            if c > last_cluster:
                break
            content = cluster_bytes(c)
            if content is None:
                continue
            if content not in clusters:
                clusters[content] = place(content)
            entries[j] = clusters[content]
        table = struct.pack('>%dQ' % L2_ENTRIES, *entries)
        if table not in tables:
            tables[table] = place(table)
        l1[i] = tables[table]

    header = struct.pack('>IIQIIQBBHIQ', 0x514649FB, 1, 0, 0, 0, disk_size, CLUSTER_BITS, L2_BITS, 0, 0,
                         l1_offset)
    with open(out, 'wb') as f:
        f.write(header)
        f.write(struct.pack('>%dQ' % l1_count, *l1))
        for at, blob in blobs:
            f.seek(at)
            f.write(blob)
        f.truncate(pos)


if __name__ == '__main__':
    main()
