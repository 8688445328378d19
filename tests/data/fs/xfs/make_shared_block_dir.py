#!/usr/bin/env python3
"""Builds a v4 XFS volume whose folder "big" maps one data block many times,
to measure listing and walking it (bench/xfs_shared_block_bench.sh; the tests
build smaller copies of the shape). Needs mkfs.xfs (xfsprogs) and, for the
QCOW (version 1) copy, qemu-img.

  make_shared_block_dir.py OUT.img LEAVES [OUT.qcow]

mkfs.xfs -m crc=0 (4 KiB blocks, two AGs; 64 MiB, or twice the blocks the
extents name when that is more) makes "big" (a folder of one entry) and "f"
(an empty file). "big" then gets a B+tree data fork: LEAVES leaves of 254
one-block extents at rising file offsets, every one naming the same "XD2D"
block of 255 entries n000..n254, all for "f". Up to 9 leaves hang from the
in-inode root; more need a level-1 node between them (at most 254 leaves).
The crafted blocks lie in free space at the end of AG 1. A lister that trusts
the extents finds LEAVES x 254 x 255 entries.
"""
import os
import struct
import subprocess
import sys
import tempfile

env = dict(os.environ, TEST_DIR='/tmp', TEST_DEV='x', QA_CHECK_FS='1')  # volumes below 300 MB


def bmap_block(bs, level, count):
    return bytearray(b'BMAP' + struct.pack('>HHQQ', level, count, 2**64 - 1, 2**64 - 1) + bytes(bs - 24))


def packed_extent(offset, start, count):
    return struct.pack('>QQ', (offset << 9) | (start >> 43), ((start & (2**43 - 1)) << 21) | count)


def main(out, leaves, qcow=None):
    per_leaf = (4096 - 24) // 16
    assert 1 <= leaves <= per_leaf
    work = tempfile.mkdtemp()
    empty = os.path.join(work, 'f')
    open(empty, 'wb').close()
    proto = os.path.join(work, 'proto')
    with open(proto, 'w') as f:
        f.write('dummy\n0 0\nd--755 0 0\nbig d--755 0 0\nx ---644 0 0 %s\n$\nf ---644 0 0 %s\n$\n'
                % (empty, empty))
    # More blocks than the extents, so that their count alone does not give them away.
    size = max(64 << 20, (leaves * per_leaf * 2 * 4096 + (1 << 20) - 1) & ~((1 << 20) - 1))
    with open(out, 'wb') as f:
        f.truncate(size)
    subprocess.run(['mkfs.xfs', '-q', '-f', '-m', 'crc=0', '-b', 'size=4096', '-d', 'agcount=2',
                    '-p', proto, out], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.remove(empty)
    os.remove(proto)
    os.rmdir(work)
    with open(out, 'r+b') as f:
        sb = f.read(204)
        bs, = struct.unpack('>I', sb[4:8])
        agblocks, = struct.unpack('>I', sb[0x54:0x58])
        isize, = struct.unpack('>H', sb[0x68:0x6A])
        rootino, = struct.unpack('>Q', sb[0x38:0x40])
        ilog, alog = sb[0x7B], sb[0x7C]
        ftype = (struct.unpack('>I', sb[0xC8:0xCC])[0] & 0x200) != 0  # features2: file type

        def inode_at(ino):
            ag, agb, idx = ino >> (ilog + alog), (ino >> ilog) & ((1 << alog) - 1), ino & ((1 << ilog) - 1)
            return (ag * agblocks + agb) * bs + idx * isize

        def lookup(name):  # in the short-form root
            f.seek(inode_at(rootino) + 100)
            fork = f.read(isize - 100)
            count, i8 = fork[0], fork[1]
            width = 8 if i8 else 4
            pos = 2 + width
            for _ in range(count):
                n = fork[pos]
                entry = fork[pos + 3:pos + 3 + n]
                pos += 3 + n + (1 if ftype else 0)
                ino = int.from_bytes(fork[pos:pos + width], 'big')
                pos += width
                if entry == name:
                    return ino
            raise SystemExit('no %s in the root' % name)

        big, target = lookup(b'big'), lookup(b'f')
        # Crafted blocks at the end of AG 1: the data block, the leaves, the node.
        first = (1 << alog) + agblocks - (leaves + 2)
        data, leaf0, node = first, first + 1, first + 1 + leaves
        block = bytearray(bs)
        block[0:4] = b'XD2D'
        for i in range(255):
            pos = 16 + 16 * i
            struct.pack_into('>QB', block, pos, target, 4)
            block[pos + 9:pos + 13] = b'n%03d' % i
            if ftype:
                block[pos + 13] = 1  # regular file
            struct.pack_into('>H', block, pos + 14, pos)
        linear = lambda b: (b >> alog) * agblocks + (b & ((1 << alog) - 1))
        f.seek(linear(data) * bs)
        f.write(block)
        for n in range(leaves):
            leaf = bmap_block(bs, 0, per_leaf)
            for i in range(per_leaf):
                leaf[24 + 16 * i:40 + 16 * i] = packed_extent(n * per_leaf + i, data, 1)
            f.seek(linear(leaf0 + n) * bs)
            f.write(leaf)
        keys = (bs - 24) // 16
        if leaves > 9:
            b = bmap_block(bs, 1, leaves)
            for n in range(leaves):
                struct.pack_into('>Q', b, 24 + 8 * n, n * per_leaf)
                struct.pack_into('>Q', b, 24 + 8 * keys + 8 * n, leaf0 + n)
            f.seek(linear(node) * bs)
            f.write(b)
            children = [(0, node)]
            level = 2
        else:
            children = [(n * per_leaf, leaf0 + n) for n in range(leaves)]
            level = 1
        fork = bytearray(isize - 100)
        slots = (len(fork) - 4) // 16
        struct.pack_into('>HH', fork, 0, level, len(children))
        for i, (key, child) in enumerate(children):
            struct.pack_into('>Q', fork, 4 + 8 * i, key)
            struct.pack_into('>Q', fork, 4 + 8 * slots + 8 * i, child)
        at = inode_at(big)
        f.seek(at)
        assert f.read(2) == b'IN'
        f.seek(at + 5)
        f.write(b'\x03')  # data fork format: B+tree
        extents = leaves * per_leaf
        f.seek(at + 0x38)
        f.write(struct.pack('>QQ', extents * bs, extents + leaves + 1))  # size, blocks
        f.seek(at + 0x4C)
        f.write(struct.pack('>I', extents))
        f.seek(at + 100)
        f.write(fork)
    if qcow:
        subprocess.run(['qemu-img', 'convert', '-O', 'qcow', out, qcow], check=True)


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3] if len(sys.argv) > 3 else None)
