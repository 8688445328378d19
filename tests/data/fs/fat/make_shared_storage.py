#!/usr/bin/env python3
"""FAT16 volumes whose folders share one directory's clusters (dosfstools 4.2,
mtools 4.0). Two shapes:

  make_shared_storage.py OUT.img [FOLDERS] [CLUSTERS]
    2.5 MiB, 512-byte clusters. mkfs.fat makes the volume and mmd the folders
    D000, D001, ... in the root; they get clusters 2, 3, ... in turn. The FAT
    then links clusters 2 .. CLUSTERS+1 into one chain, so folder k starts at
    chain position k and its chain runs through all the folders after it to
    the chain's end. Every entry of the chain past D000's "." and ".." is a
    volume label (attribute 0x08): listed, never extracted. A FAT
    directory holds at most 65,536 entries (4,096 clusters), so with the
    defaults (128 folders, 4,224 clusters) each folder lists 65,536 entries.
    fsck.fat -n reports the folders' clusters as shared.
    FOLDERS 1 is the legal twin: one folder whose chain is cut to the 4,096
    clusters a directory may have, all its names in it.

  make_shared_storage.py --small OUT.img
    The small volume of the unit tests (tests/data/fs/fat/fat16-shared-storage.img.xz,
    made as "make_shared_storage.py --small fat16-shared-storage.img && xz -9"):
    mtools writes "Big" (the 40 empty files N00.TXT .. N39.TXT after "." and
    "..": 42 entries in clusters 2-3-4), then "Share1" (5), "Share2" (6) and
    "Alone" (7, holding a.txt in cluster 8: "alone\\n"; its short entry is
    A.TXT, marked lower case, and no long name). Share1 is then pointed at
    cluster 3 of Big's chain (it lists N14 .. N39) and Share2 at cluster 4
    (N30 .. N39); clusters 5 and 6 are freed. Prints the cluster numbers.
    tests/fs/fat/fat_shared_storage_image.h builds the same shape.
"""
import os
import struct
import subprocess
import sys
import tempfile

ENV = dict(os.environ, TZ='UTC', LC_ALL='C', MTOOLS_SKIP_CHECK='1', SOURCE_DATE_EPOCH='1500000000')
MAX_DIRECTORY_CLUSTERS = 65536 * 32 // 512


def run(*args):
    subprocess.run(args, check=True, env=ENV, stdout=subprocess.DEVNULL)


class Fat16:
    """The mkfs.fat layout read from the boot sector; both FATs written."""

    def __init__(self, path):
        self.f = open(path, 'r+b')
        boot = self.f.read(512)
        (self.sector, self.per_cluster, reserved, self.fats, root_entries, total, _media,
         self.fat_sectors) = struct.unpack_from('<HBHBHHBH', boot, 11)
        self.fat_at = reserved * self.sector
        self.root_at = self.fat_at + self.fats * self.fat_sectors * self.sector
        self.data_at = self.root_at + root_entries * 32
        self.cluster = self.sector * self.per_cluster
        self.clusters = (total * self.sector - self.data_at) // self.cluster
        self.f.seek(self.fat_at)
        self.fat = bytearray(self.f.read(self.fat_sectors * self.sector))
        self.f.seek(self.root_at)
        self.root = bytearray(self.f.read(root_entries * 32))

    def cluster_at(self, n):
        return self.data_at + (n - 2) * self.cluster

    def read_cluster(self, n):
        self.f.seek(self.cluster_at(n))
        return bytearray(self.f.read(self.cluster))

    def write_cluster(self, n, data):
        assert len(data) == self.cluster
        self.f.seek(self.cluster_at(n))
        self.f.write(data)

    def next(self, n):
        return struct.unpack_from('<H', self.fat, 2 * n)[0]

    def set(self, n, value):
        struct.pack_into('<H', self.fat, 2 * n, value)

    def chain(self, first):
        out = [first]
        while self.next(out[-1]) < 0xFFF8:
            out.append(self.next(out[-1]))
        return out

    def root_entry(self, short_name):
        """Offset in the root of the short entry named (11 bytes)."""
        for at in range(0, len(self.root), 32):
            if self.root[at:at + 11] == short_name and not self.root[at + 11] & 0x08:
                return at
        raise KeyError(short_name)

    def close(self):
        for i in range(self.fats):
            self.f.seek(self.fat_at + i * self.fat_sectors * self.sector)
            self.f.write(self.fat)
        self.f.seek(self.root_at)
        self.f.write(self.root)
        self.f.close()


def make_volume(out):
    with open(out, 'wb') as f:
        f.truncate(2560 * 1024)
    run('mkfs.fat', '-F', '16', '-S', '512', '-s', '1', '-n', 'SHARED', '-i', '12345678', '--invariant', out)


def label_entry(number, stamp):
    """A volume-label entry LABEL000001, LABEL000002, ... with the first folder's time stamps."""
    e = bytearray(32)
    e[0:11] = b'LABEL%06d' % number
    e[11] = 0x08
    e[12:32] = stamp
    struct.pack_into('<H', e, 0x14, 0)      # first cluster, high word
    struct.pack_into('<HI', e, 0x1A, 0, 0)  # first cluster, size
    return e


def shared(out, folders, clusters):
    if folders == 1:
        clusters = min(clusters, MAX_DIRECTORY_CLUSTERS)
    assert 1 <= folders <= 511 and folders <= clusters  # the root: 512 entries, one the label
    make_volume(out)
    names = ['D%03d' % k for k in range(folders)]
    for at in range(0, folders, 64):  # 64 folders a call
        run('mmd', '-i', out, *('::/' + n for n in names[at:at + 64]))
    v = Fat16(out)
    firsts = [struct.unpack_from('<H', v.root, v.root_entry(n.encode().ljust(11)) + 0x1A)[0] for n in names]
    assert firsts == list(range(2, 2 + folders)), firsts
    assert clusters <= v.clusters
    last = 2 + clusters - 1
    for n in range(2, last):
        v.set(n, n + 1)
    v.set(last, 0xFFFF)
    number = 0
    stamp = bytes(v.read_cluster(2)[12:32])
    for n in range(2, last + 1):
        data = v.read_cluster(n)
        # The first folder keeps its "." and ".."; every other slot becomes
        # a label (also the other folders' own "." and "..", which would
        # stand in the middle of the first folder's chain).
        start = 2 if n == 2 else 0
        for slot in range(start, v.cluster // 32):
            number += 1
            data[slot * 32:slot * 32 + 32] = label_entry(number, stamp)
        v.write_cluster(n, data)
    v.close()
    print('%d folders at clusters 2..%d, one chain 2..%d (%d clusters, %d labels)'
          % (folders, 1 + folders, last, clusters, number))


def small(out):
    make_volume(out)
    work = tempfile.mkdtemp()
    try:
        for i in range(40):
            open(os.path.join(work, 'N%02d.TXT' % i), 'wb').close()
        with open(os.path.join(work, 'a.txt'), 'wb') as f:
            f.write(b'alone\n')
        for name in os.listdir(work):
            os.utime(os.path.join(work, name), (1500000000, 1500000000))
        run('mmd', '-i', out, '::/Big')
        run('mcopy', '-i', out, '-m', *(os.path.join(work, 'N%02d.TXT' % i) for i in range(40)), '::/Big/')
        run('mmd', '-i', out, '::/Share1', '::/Share2', '::/Alone')
        run('mcopy', '-i', out, '-m', os.path.join(work, 'a.txt'), '::/Alone/')
    finally:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)
    v = Fat16(out)
    entry = {n: v.root_entry(n.encode().ljust(11)) for n in ('BIG', 'SHARE1', 'SHARE2', 'ALONE')}
    first = {n: struct.unpack_from('<H', v.root, at + 0x1A)[0] for n, at in entry.items()}
    big = v.chain(first['BIG'])
    assert len(big) == 3, big
    for name, position in (('SHARE1', 1), ('SHARE2', 2)):
        own = v.chain(first[name])
        assert len(own) == 1
        v.set(own[0], 0)
        v.write_cluster(own[0], bytearray(v.cluster))
        struct.pack_into('<H', v.root, entry[name] + 0x1A, big[position])
    alone = v.chain(first['ALONE'])
    v.close()
    print('Big: chain %s; Share1: %d; Share2: %d; Alone: %s (freed %d and %d)'
          % (big, big[1], big[2], alone, first['SHARE1'], first['SHARE2']))


def main(argv):
    if len(argv) == 3 and argv[1] == '--small':
        small(argv[2])
    elif 2 <= len(argv) <= 4:
        shared(argv[1], int(argv[2]) if len(argv) > 2 else 128, int(argv[3]) if len(argv) > 3 else 4224)
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
