#!/usr/bin/env python3
"""Builds an ext2 volume (1 KiB blocks, 2 MiB, mke2fs 1.47) whose folders
share one directory's blocks: distinct inodes given the same size and block
map. e2fsck -n reports the blocks as multiply claimed.

  make_shared_dir_blocks.py OUT.img [FOLDERS] [--names N] [--pad L] [--partial]

The root holds
  Big       N names (default 20000) "p00000", "p00001", ... padded with "x"
            to L characters (default 6): hard links to one FIFO, so they list
            but are never extracted and take one inode;
  Share1..ShareFOLDERS (default 600)
            made as empty folders by mke2fs, then given Big's i_size, i_blocks
            and i_block[] (direct, indirect and double-indirect slots), so each
            lists Big's names again; their own blocks are freed;
  Alone     an ordinary folder holding a.txt ("alone\\n").
FOLDERS 0 is the legal volume of the same layout.
--partial gives Share1 a map of two blocks instead: its own block ("." and
"..") and Big's second block (i_size 2048, i_blocks 4); the other folders
share Big's whole map as above. Without a journal or checksums, only the
bitmap and the free counts change beside the inodes.
"""
import argparse
import os
import shutil
import struct
import subprocess
import tempfile

BLOCK = 1024
ENV = dict(os.environ, E2FSPROGS_FAKE_TIME='1600000000', TZ='UTC', LC_ALL='C')


def run(*args, **kw):
    return subprocess.run(args, check=True, env=ENV, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, universal_newlines=True, **kw).stdout


def make_tree(src, folders, names, pad):
    big = os.path.join(src, 'Big')
    os.makedirs(big)
    for i in range(names):
        name = ('p%05d' % i).ljust(pad, 'x')
        path = os.path.join(big, name)
        if i == 0:
            os.mkfifo(path)
            first = path
        else:
            os.link(first, path)
    for k in range(1, folders + 1):
        os.mkdir(os.path.join(src, 'Share%d' % k))
    os.mkdir(os.path.join(src, 'Alone'))
    with open(os.path.join(src, 'Alone', 'a.txt'), 'w') as f:
        f.write('alone\n')
    run('find', src, '-exec', 'touch', '-h', '-d', '@1500000000', '{}', '+')


def root_inodes(img):
    # "ls -p": /inode/mode/uid/gid/name/size/
    found = {}
    for line in run('debugfs', '-R', 'ls -p /', img).splitlines():
        fields = line.split('/')
        if len(fields) >= 6 and fields[1].isdigit():
            found[fields[5]] = int(fields[1])
    return found


def main():
    ap = argparse.ArgumentParser(description='ext2 folders sharing one directory\'s blocks')
    ap.add_argument('out')
    ap.add_argument('folders', nargs='?', type=int, default=600)
    ap.add_argument('--names', type=int, default=20000)
    ap.add_argument('--pad', type=int, default=6)
    ap.add_argument('--partial', action='store_true')
    a = ap.parse_args()
    work = tempfile.mkdtemp()
    try:
        src = os.path.join(work, 'src')
        make_tree(src, a.folders, a.names, a.pad)
        run('mke2fs', '-q', '-F', '-t', 'ext2', '-b', str(BLOCK), '-N', str(a.folders + 64),
            '-U', '01234567-89ab-cdef-0123-456789abcde9',
            '-E', 'hash_seed=01234567-89ab-cdef-0123-456789abcdef', '-L', 'sharedmap',
            '-d', src, a.out, '2M')
    finally:
        shutil.rmtree(work)
    run('e2fsck', '-fn', a.out)
    if a.folders == 0:
        return
    inodes = root_inodes(a.out)
    with open(a.out, 'r+b') as f:
        f.seek(1024)
        sb = f.read(1024)
        inodes_per_group, = struct.unpack_from('<I', sb, 0x28)
        inode_size, = struct.unpack_from('<H', sb, 0x58)
        first_data, = struct.unpack_from('<I', sb, 0x14)

        def inode_at(ino):
            group, index = divmod(ino - 1, inodes_per_group)
            f.seek((first_data + 1) * BLOCK + 32 * group + 8)
            table, = struct.unpack('<I', f.read(4))
            return table * BLOCK + index * inode_size

        big = inode_at(inodes['Big'])
        f.seek(big)
        raw = f.read(0x28 + 60)
        size, = struct.unpack_from('<I', raw, 0x04)
        sectors, = struct.unpack_from('<I', raw, 0x1C)
        slots = struct.unpack_from('<15I', raw, 0x28)
        freed = []
        for k in range(1, a.folders + 1):
            at = inode_at(inodes['Share%d' % k])
            f.seek(at + 0x28)
            own, = struct.unpack('<I', f.read(4))
            if k == 1 and a.partial:
                # Its own block first (it holds "." and ".."), then Big's second.
                share = (2 * BLOCK, 2 * BLOCK // 512, (own, slots[1]) + (0,) * 13)
            else:
                share = (size, sectors, slots)
                freed.append(own)
            f.seek(at + 0x04)
            f.write(struct.pack('<I', share[0]))
            f.seek(at + 0x1C)
            f.write(struct.pack('<I', share[1]))
            f.seek(at + 0x28)
            f.write(struct.pack('<15I', *share[2]))
        # The folders' own blocks go back to the free space: bitmap bit and
        # the free counts of the group and the superblock.
        blocks_per_group, = struct.unpack_from('<I', sb, 0x20)
        for b in freed:
            group, bit = divmod(b - first_data, blocks_per_group)
            desc = (first_data + 1) * BLOCK + 32 * group
            f.seek(desc)
            bitmap, = struct.unpack('<I', f.read(4))
            f.seek(bitmap * BLOCK + bit // 8)
            byte = f.read(1)[0]
            assert byte & (1 << (bit % 8))
            f.seek(bitmap * BLOCK + bit // 8)
            f.write(bytes([byte & ~(1 << (bit % 8))]))
            f.seek(desc + 12)
            count, = struct.unpack('<H', f.read(2))
            f.seek(desc + 12)
            f.write(struct.pack('<H', count + 1))
        f.seek(1024 + 0x0C)
        count, = struct.unpack('<I', f.read(4))
        f.seek(1024 + 0x0C)
        f.write(struct.pack('<I', count + len(freed)))


if __name__ == '__main__':
    main()
