#!/usr/bin/env python3
"""Builds a v4 XFS volume whose folders share the data blocks of one real
directory: distinct inodes whose extents name that directory's blocks.
xfs_repair -n reports each share's data fork as claiming used blocks.

  make_shared_dir_extent.py OUT [FOLDERS] [--names N] [--width W] [--pad L]
      [--grow G] [--copy-map] [--size BYTES] [--block B] [--dir-block D]

OUT ending in ".qcow" is written as a QCOW version 1 image (qemu-img
convert -O qcow), any other name as a raw image. mkfs.xfs -m crc=0 (SIZE
bytes, default 64 MiB; block size B, default 1024; directory blocks of D,
default 65536) makes the root with
  Big       one FIFO; the Linux kernel (user-mode-linux, its XFS driver) adds
            N - 1 hard links to it (default N 20000), so its names list but
            are never extracted. Names are W hexadecimal digits (default 4:
            16-byte entries), padded with "x" to L characters (default: not
            padded).
            With G > 0 (default 5) the kernel makes G data blocks first
            (255-character names in leaf form: data block 0, the leaf, then
            blocks 1 to G - 1 side by side), then swaps those names for the N
            short ones; the leaf grows into node form after the data blocks.
            Defaults: 5 x 64 KiB of data, block 0 holding 4,078 names, blocks
            1-4 (256 file-system blocks) 15,924;
  Share1..ShareFOLDERS (default 200)
            empty short-form folders, then rewritten into extent format:
            by default one extent at file block 0 over Big's last run of
            contiguous data blocks (its data blocks 1 to G - 1), size = the
            run's bytes; with --copy-map, Big's size, block count and whole
            extent list (leaf and free-index blocks too);
  Alone     an ordinary folder holding a.txt ("alone\\n").
FOLDERS 0 is the legal volume of the same layout. The log is formatted anew
after the kernel's writes (xfs_db logformat), so the image keeps no log
records. Needs mkfs.xfs, xfs_db, user-mode-linux and, for QCOW, qemu-img.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import tempfile

ENV = dict(os.environ, TEST_DIR='/tmp', TEST_DEV='x', QA_CHECK_FS='1')  # volumes below 300 MB
LEAF_OFFSET_BYTES = 1 << 35  # leaf and free-index blocks of a directory start here

INIT = """#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
exec > {work}/init.log 2>&1
mount -t proc proc /proc
mkdir -p {work}/mnt
if mount -t xfs /dev/ubda {work}/mnt && python3 {work}/link.py {work}/mnt {args} && umount {work}/mnt; then
  echo linked > {work}/done
fi
echo o > /proc/sysrq-trigger
"""

# Run by the kernel's python on the mounted volume. GROW > 0: the data blocks
# are made first, each filled with 255-character names (272-byte entries) in
# leaf form (data block 0, the leaf, then blocks 1 to GROW - 1 side by side);
# all but one name in each block go, the short names fill the room (the leaf
# grows into node form: its new blocks land after the data blocks), then the
# last long names go too.
LINK = """import os, sys
mnt, (names, width, pad, grow, dir_block) = sys.argv[1], map(int, sys.argv[2:])
def short(i):
    return ('%0*x' % (width, i)).ljust(pad, 'x')
big = os.path.join(mnt, 'Big')
first = os.path.join(big, short(0))
def link(name):
    os.link(first, os.path.join(big, name))
per = (dir_block - 16) // 272
# Long names per data block; block 0 holds "." and ".." too.
caps = [(dir_block - 16 - 32) // 272] + [per] * (grow - 1) if grow else []
scaffold = [('q%05d' % i).ljust(255, 'y') for i in range(sum(caps))]
keep = set(scaffold[sum(caps[:k]) + caps[k] // 2] for k in range(grow))
for name in scaffold:
    link(name)
for name in scaffold:
    if name not in keep:
        os.unlink(os.path.join(big, name))
for i in range(1, names):
    link(short(i))
for name in keep:
    os.unlink(os.path.join(big, name))
"""


def run(*args):
    return subprocess.run(args, check=True, env=ENV, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, universal_newlines=True).stdout


def unpack_extent(raw):
    hi, lo = struct.unpack('>QQ', raw)
    return (hi >> 9) & (2**54 - 1), ((hi & 0x1FF) << 43) | (lo >> 21), lo & (2**21 - 1)


def pack_extent(offset, start, count):
    return struct.pack('>QQ', (offset << 9) | (start >> 43), ((start & (2**43 - 1)) << 21) | count)


def build(raw, work, a):
    with open(os.path.join(work, 'a.txt'), 'w') as f:
        f.write('alone\n')
    proto = ['dummy', '0 0', 'd--755 0 0', 'Big d--755 0 0', '%s p--644 0 0' % ('%0*x' % (a.width, 0)).ljust(a.pad, 'x'), '$']
    proto += ['Share%d d--755 0 0\n$' % k for k in range(1, a.folders + 1)]
    proto += ['Alone d--755 0 0', 'a.txt ---644 0 0 %s' % os.path.join(work, 'a.txt'), '$', '$']
    with open(os.path.join(work, 'proto'), 'w') as f:
        f.write('\n'.join(proto) + '\n')
    with open(raw, 'wb') as f:
        f.truncate(a.size)
    run('mkfs.xfs', '-q', '-f', '-m', 'crc=0,uuid=01234567-89ab-cdef-0123-456789abcde8', '-b', 'size=%d' % a.block,
        '-n', 'size=%d' % a.dir_block, '-L', 'sharedext', '-p', os.path.join(work, 'proto'), raw)
    if a.names > 1:
        with open(os.path.join(work, 'link.py'), 'w') as f:
            f.write(LINK)
        init = os.path.join(work, 'init.sh')
        with open(init, 'w') as f:
            f.write(INIT.format(work=work, args='%d %d %d %d %d' % (a.names, a.width, a.pad, a.grow, a.dir_block)))
        os.chmod(init, 0o755)
        subprocess.run(['linux.uml', 'ubd0=' + raw, 'mem=256M', 'root=/dev/root', 'rootfstype=hostfs',
                        'rootflags=/', 'rw', 'init=' + init, 'con=null'],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(os.path.join(work, 'done')):
            with open(os.path.join(work, 'init.log')) as f:
                raise SystemExit('the kernel did not write the links:\n' + f.read())
    run('xfs_db', '-x', '-c', 'logformat', raw)


def inode_numbers(raw, names):
    cmds = []
    for n in names:
        cmds += ['-c', 'path /' + n, '-c', 'inode']
    found = [int(m) for m in re.findall(r'current inode number is (\d+)', run('xfs_db', '-r', *cmds, raw))]
    if len(found) != len(names):
        raise SystemExit('xfs_db did not find every folder')
    return dict(zip(names, found))


def share(raw, a):
    shares = ['Share%d' % k for k in range(1, a.folders + 1)]
    inodes = inode_numbers(raw, ['Big'] + shares)
    with open(raw, 'r+b') as f:
        sb = f.read(256)
        bs, = struct.unpack('>I', sb[4:8])
        agblocks, = struct.unpack('>I', sb[0x54:0x58])
        isize, = struct.unpack('>H', sb[0x68:0x6A])
        ilog, alog = sb[0x7B], sb[0x7C]

        def inode_at(ino):
            ag, agb, idx = ino >> (ilog + alog), (ino >> ilog) & ((1 << alog) - 1), ino & ((1 << ilog) - 1)
            return (ag * agblocks + agb) * bs + idx * isize

        f.seek(inode_at(inodes['Big']))
        core = f.read(isize)
        if core[0:2] != b'IN' or core[5] != 2:
            raise SystemExit('Big is not in extent format')
        size, nblocks = struct.unpack_from('>QQ', core, 0x38)
        nextents, = struct.unpack_from('>I', core, 0x4C)
        extents = [unpack_extent(core[100 + 16 * i:116 + 16 * i]) for i in range(nextents)]
        if a.copy_map:
            fork = b''.join(pack_extent(*e) for e in extents)
        else:
            data = [e for e in extents if e[0] < LEAF_OFFSET_BYTES // bs]
            _, start, count = data[-1]
            # Big's last data extent, with any contiguous ones before it.
            for offset, first, n in reversed(data[:-1]):
                if first + n != start:
                    break
                start, count = first, count + n
            if a.grow and count * bs != (a.grow - 1) * a.dir_block:
                raise SystemExit('Big\'s data blocks 1 to %d do not lie side by side' % (a.grow - 1))
            size, nblocks, nextents = count * bs, count, 1
            fork = pack_extent(0, start, count)
        for name in shares:
            at = inode_at(inodes[name])
            f.seek(at)
            if f.read(6)[5] != 1:
                raise SystemExit('%s is not a short-form folder' % name)
            f.seek(at + 5)
            f.write(b'\x02')  # data fork format: extents
            f.seek(at + 0x38)
            f.write(struct.pack('>QQ', size, nblocks))
            f.seek(at + 0x4C)
            f.write(struct.pack('>I', nextents))
            f.seek(at + 100)
            f.write(fork.ljust(isize - 100, b'\0'))


def main():
    ap = argparse.ArgumentParser(description='XFS folders sharing one directory\'s data blocks')
    ap.add_argument('out')
    ap.add_argument('folders', nargs='?', type=int, default=200)
    ap.add_argument('--names', type=int, default=20000)
    ap.add_argument('--width', type=int, default=4)
    ap.add_argument('--pad', type=int, default=0)
    ap.add_argument('--grow', type=int, default=5)
    ap.add_argument('--copy-map', action='store_true')
    ap.add_argument('--size', type=int, default=64 << 20)
    ap.add_argument('--block', type=int, default=1024)
    ap.add_argument('--dir-block', type=int, default=65536)
    a = ap.parse_args()
    work = tempfile.mkdtemp()
    try:
        raw = a.out if not a.out.endswith('.qcow') else os.path.join(work, 'volume.img')
        build(raw, work, a)
        if a.folders:
            share(raw, a)
        if raw != a.out:
            run('qemu-img', 'convert', '-f', 'raw', '-O', 'qcow', raw, a.out)
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
