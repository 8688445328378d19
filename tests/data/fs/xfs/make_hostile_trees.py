#!/usr/bin/env python3
"""Builds two large sparse XFS v4 volumes whose trees name one block many
times, to measure opening and reading them (not used by the tests, which
build smaller copies of the same shapes). Needs mkfs.xfs (xfsprogs).

  make_hostile_trees.py FOLDER
    free-into-one-leaf.img (1 TiB, two AGs): AG 0's by-block free-space tree
        is a level-2 root of 340 pointers to one level-1 node whose 340
        pointers all name one leaf of 510 records, each calling the whole AG
        free.
    bmap-into-one-leaf.img (400 GiB): the 64 KiB file big.bin (inode 131)
        gets a B+tree data fork: a level-3 root of 6 pointers to one level-2
        block of 254 pointers to one level-1 block of 254 pointers to one leaf
        of 254 empty extents.
"""
import os
import struct
import subprocess
import sys
import tempfile

env = dict(os.environ, TEST_DIR='/tmp', TEST_DEV='x', QA_CHECK_FS='1')


def mkfs(path, size, proto=None):
    with open(path, 'wb') as f:
        f.truncate(size)
    cmd = ['mkfs.xfs', '-q', '-f', '-m', 'crc=0,finobt=0', '-d', 'agcount=2']
    if proto:
        cmd += ['-p', proto]
    subprocess.run(cmd + [path], check=True, env=env, stderr=subprocess.DEVNULL)


def geometry(f):
    f.seek(0)
    sb = f.read(204)
    return {'bs': struct.unpack('>I', sb[4:8])[0], 'agblocks': struct.unpack('>I', sb[0x54:0x58])[0],
            'isize': struct.unpack('>H', sb[0x68:0x6A])[0], 'inopblog': sb[0x7B], 'agblklog': sb[0x7C]}


def put(f, offset, data):
    f.seek(offset)
    f.write(data)


def free_into_one_leaf(path):
    mkfs(path, 1 << 40)
    with open(path, 'r+b') as f:
        g = geometry(f)
        bs, agblocks = g['bs'], g['agblocks']
        root, node, leaf = agblocks - 3, agblocks - 2, agblocks - 1
        keys = (bs - 16) // 12
        def block(level, count):
            return b'ABTB' + struct.pack('>HHII', level, count, 0xFFFFFFFF, 0xFFFFFFFF)
        for at, level, child in ((root, 2, node), (node, 1, leaf)):
            b = bytearray(bs)
            b[0:16] = block(level, keys)
            for i in range(keys):
                struct.pack_into('>II', b, 16 + 8 * i, 1, 1)
                struct.pack_into('>I', b, 16 + 8 * keys + 4 * i, child)
            put(f, at * bs, b)
        records = (bs - 16) // 8
        b = bytearray(bs)
        b[0:16] = block(0, records)
        for i in range(records):
            struct.pack_into('>II', b, 16 + 8 * i, 1, agblocks - 1)
        put(f, leaf * bs, b)
        put(f, 512 + 0x10, struct.pack('>I', root))  # AGF: by-block root
        put(f, 512 + 0x1C, struct.pack('>I', 3))     # AGF: by-block levels


def bmap_into_one_leaf(path):
    work = tempfile.mkdtemp()
    data = os.path.join(work, 'big.bin')
    with open(data, 'wb') as f:
        f.write(bytes(i & 0xFF for i in range(65536)))
    proto = os.path.join(work, 'proto')
    with open(proto, 'w') as f:
        f.write('dummy\n0 0\nd--755 0 0\nbig.bin ---644 0 0 %s\n$\n' % data)
    mkfs(path, 400 << 30, proto)
    with open(path, 'r+b') as f:
        g = geometry(f)
        bs, agblocks, isize = g['bs'], g['agblocks'], g['isize']
        ino = 131
        ilog, alog = g['inopblog'], g['agblklog']
        agno, agbno, idx = ino >> (ilog + alog), (ino >> ilog) & ((1 << alog) - 1), ino & ((1 << ilog) - 1)
        inode = (agno * agblocks + agbno) * bs + idx * isize
        f.seek(inode)
        assert f.read(2) == b'IN'
        l2, l1, leaf = agblocks - 3, agblocks - 2, agblocks - 1  # AG 0: AG-encoded = linear
        keys = (bs - 24) // 16
        def header(level, count):
            return b'BMAP' + struct.pack('>HHQQ', level, count, 2**64 - 1, 2**64 - 1)
        for at, level, child in ((l2, 2, l1), (l1, 1, leaf)):
            b = bytearray(bs)
            b[0:24] = header(level, keys)
            for i in range(keys):
                struct.pack_into('>Q', b, 24 + 8 * i, 0)
                struct.pack_into('>Q', b, 24 + 8 * keys + 8 * i, child)
            put(f, at * bs, b)
        b = bytearray(bs)
        b[0:24] = header(0, keys)  # empty extents: offset 0, start 0, count 0
        put(f, leaf * bs, b)
        fork = bytearray(isize - 100)
        slots = (len(fork) - 4) // 16
        struct.pack_into('>HH', fork, 0, 3, 6)
        for i in range(6):
            struct.pack_into('>Q', fork, 4 + 8 * slots + 8 * i, l2)
        put(f, inode + 5, b'\x03')  # data fork format: B+tree
        put(f, inode + 100, fork)


if __name__ == '__main__':
    folder = sys.argv[1]
    free_into_one_leaf(os.path.join(folder, 'free-into-one-leaf.img'))
    bmap_into_one_leaf(os.path.join(folder, 'bmap-into-one-leaf.img'))
