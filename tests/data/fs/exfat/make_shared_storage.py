#!/usr/bin/env python3
"""exFAT volumes whose folders share one directory's clusters (exfatprogs 1.2).
mkfs.exfat makes a 4 MiB volume of 512-byte clusters (allocation bitmap in
cluster 2, up-case table in 3-14, root directory in 15); this script then
writes the folders' entry sets into the root (its FAT chain grown as needed)
and their stretches into free clusters, marking them in the bitmap. Every set
gets its name hash and set checksum. Two shapes:

  make_shared_storage.py OUT.img [FOLDERS] [CLUSTERS]
    FOLDERS (default 1,024) folders D0000, D0001, ... whose stream extensions
    have NoFatChain set: folder k starts at cluster k of one stretch of
    CLUSTERS (default 2,048) clusters from cluster 256 and its data length
    runs to the stretch's end. Each cluster of the stretch holds five entry
    sets named "." or ".." (file, stream extension, name; empty files) and a
    deleted file entry. The listing yields such names, but every other
    complete set is a file or a folder that the walk prints and extracts, so
    the dot names are the only entries it lists and passes over. With the
    defaults the folders list 7,869,440 sets between them.
    FOLDERS 1 is the legal twin: one folder over the whole stretch, all its
    names in it.

  make_shared_storage.py --small OUT.img
    The small volume of the unit tests (tests/data/fs/exfat/exfat-shared-storage.img.xz,
    made as "make_shared_storage.py --small exfat-shared-storage.img && xz -9"):
    "Big" holds the 40 empty files N00.TXT .. N39.TXT, five sets a cluster,
    in the NoFatChain stretch of clusters 16-23 (data length 4,096);
    "Share1" (NoFatChain, cluster 18, 3,072 bytes) and "Share2" (NoFatChain,
    cluster 21, 1,536 bytes) run inside it to its end; "Alone" (NoFatChain,
    cluster 24, 512 bytes) holds a.txt (NoFatChain, cluster 25, "alone\\n").
    tests/fs/exfat/exfat_shared_storage_image.h builds the same shape.
"""
import struct
import subprocess
import sys

STAMP = 0x4AEE5140          # 2017-07-14 10:10:00
STRETCH_START = 256
SETS_PER_CLUSTER = 5         # 15 entries and one deleted entry


def name_hash(units, upcase):
    h = 0
    for u in units:
        u = upcase.get(u, u)
        for byte in (u & 0xFF, u >> 8):
            h = ((((h & 1) << 15) | (h >> 1)) + byte) & 0xFFFF
    return h


def entry_set(name, attributes, flags, first, length, upcase):
    units = [ord(c) for c in name]
    names = (len(units) + 14) // 15
    f = bytearray(32)
    f[0] = 0x85
    f[1] = 1 + names
    struct.pack_into('<H', f, 4, attributes)
    struct.pack_into('<III', f, 8, STAMP, STAMP, STAMP)
    s = bytearray(32)
    s[0] = 0xC0
    s[1] = flags
    s[3] = len(units)
    struct.pack_into('<H', s, 4, name_hash(units, upcase))
    struct.pack_into('<Q', s, 8, length)    # valid data length
    struct.pack_into('<I', s, 0x14, first)
    struct.pack_into('<Q', s, 0x18, length)
    parts = [f, s]
    for i in range(names):
        n = bytearray(32)
        n[0] = 0xC1
        for k, u in enumerate(units[i * 15:(i + 1) * 15]):
            struct.pack_into('<H', n, 2 + 2 * k, u)
        parts.append(n)
    data = bytearray(b''.join(parts))
    total = 0
    for i, byte in enumerate(data):
        if i not in (2, 3):
            total = ((((total & 1) << 15) | (total >> 1)) + byte) & 0xFFFF
    struct.pack_into('<H', data, 2, total)
    return bytes(data)


def folder(name, first, length, upcase):
    return entry_set(name, 0x10, 0x03, first, length, upcase)  # allocation possible, no FAT chain


def empty_file(name, upcase):
    return entry_set(name, 0x20, 0x01, 0, 0, upcase)


class Exfat:
    def __init__(self, path):
        self.f = open(path, 'r+b')
        boot = self.f.read(512)
        self.fat_at, _fat_length, self.heap, self.clusters, self.root = struct.unpack_from('<IIIII', boot, 0x50)
        self.sector = 1 << boot[0x6C]
        self.cluster = self.sector << boot[0x6D]
        self.fat_at *= self.sector
        entries = self.read(self.root, self.cluster)
        bitmap = next(entries[i:i + 32] for i in range(0, len(entries), 32) if entries[i] == 0x81)
        self.bitmap_cluster, bitmap_length = struct.unpack_from('<IQ', bitmap, 0x14)
        self.bitmap = bytearray(self.read(self.bitmap_cluster, bitmap_length))
        upcase = next(entries[i:i + 32] for i in range(0, len(entries), 32) if entries[i] == 0x82)
        self.upcase = self.read_upcase(*struct.unpack_from('<IQ', upcase, 0x14))
        self.root_entries = [entries[i:i + 32] for i in range(0, len(entries), 32) if entries[i] != 0]
        assert struct.unpack_from('<I', self.fat(self.root))[0] == 0xFFFFFFFF  # one root cluster

    def offset(self, cluster):
        return self.heap * self.sector + (cluster - 2) * self.cluster

    def read(self, cluster, length):
        self.f.seek(self.offset(cluster))
        return self.f.read(length)

    def write(self, cluster, data):
        self.f.seek(self.offset(cluster))
        self.f.write(data)

    def fat(self, n):
        self.f.seek(self.fat_at + 4 * n)
        return self.f.read(4)

    def set_fat(self, n, value):
        self.f.seek(self.fat_at + 4 * n)
        self.f.write(struct.pack('<I', value))

    def use(self, first, count):
        for n in range(first, first + count):
            assert not self.bitmap[(n - 2) // 8] & (1 << ((n - 2) % 8)), n
            self.bitmap[(n - 2) // 8] |= 1 << ((n - 2) % 8)

    def read_upcase(self, cluster, length):
        """The compressed up-case table as a map (identity runs left out)."""
        raw = self.read(cluster, length)
        table, u, i = {}, 0, 0
        while i + 1 < len(raw):
            v, = struct.unpack_from('<H', raw, i)
            i += 2
            if v == 0xFFFF and i + 1 < len(raw):
                u += struct.unpack_from('<H', raw, i)[0]
                i += 2
                continue
            if v != u:
                table[u] = v
            u += 1
        return table

    def write_root(self, sets, after):
        """The root's own entries, then the sets, in clusters root, after, after+1, ..."""
        data = b''.join(self.root_entries) + b''.join(sets)
        count = (len(data) + self.cluster - 1) // self.cluster
        chain = [self.root] + list(range(after, after + count - 1))
        self.use(after, count - 1)
        for i, n in enumerate(chain):
            self.set_fat(n, chain[i + 1] if i + 1 < len(chain) else 0xFFFFFFFF)
            self.write(n, data[i * self.cluster:(i + 1) * self.cluster].ljust(self.cluster, b'\0'))
        return chain

    def close(self):
        self.write(self.bitmap_cluster, self.bitmap)
        self.f.close()


def make_volume(out):
    with open(out, 'wb') as f:
        f.truncate(4 << 20)
    subprocess.run(['mkfs.exfat', '-c', '512', '-L', 'SHARED', out], check=True, stdout=subprocess.DEVNULL)


def write_stretch(v, first, sets):
    """Sets of three entries, SETS_PER_CLUSTER a cluster, each cluster ended by
    a deleted file entry; returns the clusters used."""
    count = (len(sets) + SETS_PER_CLUSTER - 1) // SETS_PER_CLUSTER
    deleted = bytearray(32)
    deleted[0] = 0x05
    for c in range(count):
        group = sets[c * SETS_PER_CLUSTER:(c + 1) * SETS_PER_CLUSTER]
        assert all(len(s) == 96 for s in group)
        data = b''.join(group)
        if len(group) == SETS_PER_CLUSTER:
            data += deleted
        v.write(first + c, data.ljust(v.cluster, b'\0'))
    v.use(first, count)
    return count


def shared(out, folders, clusters):
    assert 1 <= folders <= clusters
    make_volume(out)
    v = Exfat(out)
    assert v.cluster == 512 and STRETCH_START + clusters <= v.clusters + 2
    dots = [empty_file('.' * (1 + i % 2), v.upcase) for i in range(clusters * SETS_PER_CLUSTER)]
    write_stretch(v, STRETCH_START, dots)
    sets = [folder('D%04d' % k, STRETCH_START + k, (clusters - k) * v.cluster, v.upcase) for k in range(folders)]
    root = v.write_root(sets, v.root + 1)
    assert root[-1] < STRETCH_START
    v.close()
    print('%d folders at clusters %d..%d of the stretch %d..%d (%d dot-named sets); root in clusters %d..%d'
          % (folders, STRETCH_START, STRETCH_START + folders - 1, STRETCH_START, STRETCH_START + clusters - 1,
             len(dots), root[0], root[-1]))


def small(out):
    make_volume(out)
    v = Exfat(out)
    big = v.root + 1
    files = [empty_file('N%02d.TXT' % i, v.upcase) for i in range(40)]
    used = write_stretch(v, big, files)
    assert used == 8
    alone, data = big + used, big + used + 1
    v.write(alone, entry_set('a.txt', 0x20, 0x03, data, 6, v.upcase).ljust(v.cluster, b'\0'))
    v.write(data, b'alone\n'.ljust(v.cluster, b'\0'))
    v.use(alone, 2)
    v.write_root([folder('Big', big, used * v.cluster, v.upcase),
                  folder('Share1', big + 2, (used - 2) * v.cluster, v.upcase),
                  folder('Share2', big + 5, (used - 5) * v.cluster, v.upcase),
                  folder('Alone', alone, v.cluster, v.upcase)], alone + 2)
    v.close()
    print('Big: clusters %d..%d; Share1: %d..%d; Share2: %d..%d; Alone: %d; a.txt: %d'
          % (big, big + used - 1, big + 2, big + used - 1, big + 5, big + used - 1, alone, data))


def main(argv):
    if len(argv) == 3 and argv[1] == '--small':
        small(argv[2])
    elif 2 <= len(argv) <= 4:
        shared(argv[1], int(argv[2]) if len(argv) > 2 else 1024, int(argv[3]) if len(argv) > 3 else 2048)
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
