#!/usr/bin/env python3
"""Builds NTFS volumes whose folder records share one folder's index
allocation: distinct MFT records whose $INDEX_ALLOCATION runs name the same
clusters, so each lists the same names again. Needs root, mkntfs and ntfs-3g
(FUSE), and qemu-img for the QCOW (version 1) copy.

  make_shared_index.py OUT.img [COPIES [OUT.qcow]]   the benchmark shape
  make_shared_index.py --small OUT.img               the small test volume

The benchmark shape (bench/shared_storage_ntfs_bench.sh; COPIES defaults to
400, 0 gives its legal twin, NAMES=n in the environment changes the 8,189
names): a 32 MiB volume, 4 KiB clusters. ntfs-3g makes "Big", a folder of
NAMES empty files with 3-character upper-case names (made in a shuffled order,
so the B+tree is packed like a used one), and COPIES empty folders "000",
"001", ... (base 36) in the root. Then, unmounted:
  - every index entry of Big becomes a DOS-namespace name (namespace byte 2 in
    its $FILE_NAME key): listed, never shown, entered or extracted. ntfs-3g
    makes no DOS name without a long twin, hence the patch. All the entries
    name one file record (that file's own $FILE_NAME is made DOS too); the
    other files' records are zeroed and freed in $MFT's $BITMAP, so the MFT
    adds little to the QCOW (about 3.8 MB with 400 copies, 2 MiB of it the
    $LogFile that mkntfs and ntfs-3g fill with 0xFF bytes).
  - each copy folder keeps its record header (number, sequence, update
    sequence) and its $STANDARD_INFORMATION and $FILE_NAME, and takes Big's
    $INDEX_ROOT, $INDEX_ALLOCATION and $BITMAP, whose runs name Big's clusters.
A walker that trusts the records lists (COPIES + 1) x NAMES entries.

The small test volume (tests/data/fs/ntfs/ntfs-shared-index.img.xz, rebuilt by
make_images.sh): 2 MiB, 512-byte clusters. The root holds "Alone" (one file,
"a.txt", holding b"alone\\n"), "Big" (80 empty files name-00.txt to
name-79.txt, enough for an $INDEX_ALLOCATION), and "Share1" and "Share2",
folders made by ntfs-3g whose records then take Big's index attributes as
above. It prints which records name which clusters.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import time

SECTOR = 512  # the update sequence protects the last two bytes of each 512 bytes
AT_FILE_NAME, AT_DATA = 0x30, 0x80
AT_INDEX_ROOT, AT_INDEX_ALLOCATION, AT_BITMAP, AT_END = 0x90, 0xA0, 0xB0, 0xFFFFFFFF
ENTRY_LAST = 2
NAMESPACE_DOS = 2
ROOT_RECORD = 5
REFERENCE_MASK = (1 << 48) - 1


def undo_fixups(r):
    usa, n = struct.unpack_from('<HH', r, 4)
    for i in range(1, n):
        end = i * SECTOR - 2
        assert r[end:end + 2] == r[usa:usa + 2], 'torn record'
        r[end:end + 2] = r[usa + 2 * i:usa + 2 * i + 2]


def redo_fixups(r):
    usa, n = struct.unpack_from('<HH', r, 4)
    for i in range(1, n):
        end = i * SECTOR - 2
        r[usa + 2 * i:usa + 2 * i + 2] = r[end:end + 2]
        r[end:end + 2] = r[usa:usa + 2]


def attributes(r):
    """(offset, type, length, name) of each attribute of an MFT record."""
    at = struct.unpack_from('<H', r, 0x14)[0]
    while True:
        kind = struct.unpack_from('<I', r, at)[0]
        if kind == AT_END:
            return
        length = struct.unpack_from('<I', r, at + 4)[0]
        name_length, name_offset = r[at + 9], struct.unpack_from('<H', r, at + 10)[0]
        name = r[at + name_offset:at + name_offset + 2 * name_length].decode('utf-16-le')
        yield at, kind, length, name
        at += length


def find_attribute(r, kind, name=''):
    return next((a for a in attributes(r) if a[1] == kind and a[3] == name), None)


def resident_value(r, at):
    length, offset = struct.unpack_from('<IH', r, at + 16)
    return at + offset, length


def decode_runs(r, at):
    """[(lcn, clusters)] of a non-resident attribute (no holes in what is read here)."""
    p = at + struct.unpack_from('<H', r, at + 32)[0]
    runs, lcn = [], 0
    while r[p]:
        ln, lo = r[p] & 15, r[p] >> 4
        count = int.from_bytes(r[p + 1:p + 1 + ln], 'little')
        assert lo, 'sparse run'
        lcn += int.from_bytes(r[p + 1 + ln:p + 1 + ln + lo], 'little', signed=True)
        runs.append((lcn, count))
        p += 1 + ln + lo
    return runs


class Volume:
    def __init__(self, path):
        self.f = open(path, 'r+b')
        boot = self.f.read(512)
        bps, spc = struct.unpack_from('<HB', boot, 11)
        self.cluster = bps * spc
        mft_lcn = struct.unpack_from('<Q', boot, 48)[0]
        c = struct.unpack_from('<b', boot, 64)[0]
        self.record_size = self.cluster * c if c > 0 else 1 << -c
        self.f.seek(mft_lcn * self.cluster)
        r0 = bytearray(self.f.read(self.record_size))
        undo_fixups(r0)
        self.mft_runs = decode_runs(r0, find_attribute(r0, AT_DATA)[0])

    def close(self):
        self.f.close()

    def runs_offset(self, runs, offset):
        for lcn, count in runs:
            if offset < count * self.cluster:
                return lcn * self.cluster + offset
            offset -= count * self.cluster
        raise ValueError('offset past the runs')

    def read_at(self, runs, offset, size):
        out = bytearray()
        while len(out) < size:  # one cluster at a time: runs may break anywhere
            step = min(size - len(out), self.cluster - (offset + len(out)) % self.cluster)
            self.f.seek(self.runs_offset(runs, offset + len(out)))
            out += self.f.read(step)
        return out

    def write_at(self, runs, offset, data):
        done = 0
        while done < len(data):
            step = min(len(data) - done, self.cluster - (offset + done) % self.cluster)
            self.f.seek(self.runs_offset(runs, offset + done))
            self.f.write(data[done:done + step])
            done += step

    def read_record(self, number):
        r = self.read_at(self.mft_runs, number * self.record_size, self.record_size)
        assert r[:4] == b'FILE', 'record %d is no FILE record' % number
        undo_fixups(r)
        return r

    def write_record(self, number, r):
        r = bytearray(r)
        redo_fixups(r)
        self.write_at(self.mft_runs, number * self.record_size, r)

    def release_record(self, number):
        """Zeroes the record and clears its bit in $MFT's $BITMAP."""
        self.write_at(self.mft_runs, number * self.record_size, bytes(self.record_size))
        r0 = self.read_record(0)
        at = find_attribute(r0, AT_BITMAP)[0]
        if r0[at + 8]:
            runs, byte = decode_runs(r0, at), number // 8
            b = self.read_at(runs, byte, 1)
            self.write_at(runs, byte, bytes([b[0] & ~(1 << number % 8)]))
        else:
            value = resident_value(r0, at)[0]
            r0[value + number // 8] &= ~(1 << number % 8) & 0xFF
            self.write_record(0, r0)

    def index_blocks(self, r):
        """(offset in the allocation, block with fixups undone) of each index
        block in use, per the folder's $BITMAP."""
        alloc = find_attribute(r, AT_INDEX_ALLOCATION, '$I30')
        if not alloc:
            return
        root_value = resident_value(r, find_attribute(r, AT_INDEX_ROOT, '$I30')[0])[0]
        block_size = struct.unpack_from('<I', r, root_value + 8)[0]
        runs = decode_runs(r, alloc[0])
        initialized = struct.unpack_from('<Q', r, alloc[0] + 56)[0]
        bitmap_at = find_attribute(r, AT_BITMAP, '$I30')[0]
        assert not r[bitmap_at + 8], 'non-resident index bitmap'
        value, length = resident_value(r, bitmap_at)
        bits = r[value:value + length]
        for n in range(initialized // block_size):
            if bits[n // 8] >> (n % 8) & 1:
                block = self.read_at(runs, n * block_size, block_size)
                assert block[:4] == b'INDX'
                undo_fixups(block)
                yield n * block_size, block, runs

    def write_index_block(self, runs, offset, block):
        block = bytearray(block)
        redo_fixups(block)
        self.write_at(runs, offset, block)

    def index_clusters(self, r):
        alloc = find_attribute(r, AT_INDEX_ALLOCATION, '$I30')
        return decode_runs(r, alloc[0]) if alloc else []


def node_entries(buf, node):
    """Offsets of the entries holding a key in the index node at `node`."""
    first, end = struct.unpack_from('<II', buf, node)
    at = node + first
    while True:
        length, _, flags = struct.unpack_from('<HHH', buf, at + 8)
        if flags & ENTRY_LAST:
            return
        yield at
        at += length


def folder_nodes(vol, r):
    """(buffer, node offset, write-back) for the $INDEX_ROOT node and each index block."""
    root_value = resident_value(r, find_attribute(r, AT_INDEX_ROOT, '$I30')[0])[0]
    yield r, root_value + 16, None
    for offset, block, runs in list(vol.index_blocks(r)):
        yield block, 24, (lambda b=block, o=offset, ru=runs: vol.write_index_block(ru, o, b))


def entry_name(buf, e):
    return buf[e + 0x10 + 0x42:e + 0x10 + 0x42 + 2 * buf[e + 0x10 + 0x40]].decode('utf-16-le')


def lookup(vol, record, name):
    r = vol.read_record(record)
    for buf, node, _ in folder_nodes(vol, r):
        for e in node_entries(buf, node):
            if buf[e + 0x10 + 0x41] != NAMESPACE_DOS and entry_name(buf, e) == name:
                return struct.unpack_from('<Q', buf, e)[0] & REFERENCE_MASK
    raise KeyError(name)


def make_dos_only(vol, big):
    """Turns every entry of folder `big` into a DOS-namespace name of one file
    record; zeroes and frees the other files' records."""
    r = vol.read_record(big)
    nodes = list(folder_nodes(vol, r))
    targets = sorted({struct.unpack_from('<Q', buf, e)[0] for buf, node, _ in nodes for e in node_entries(buf, node)},
                     key=lambda ref: ref & REFERENCE_MASK)
    kept = targets[0]
    for buf, node, write_back in nodes:
        for e in node_entries(buf, node):
            struct.pack_into('<Q', buf, e, kept)
            buf[e + 0x10 + 0x41] = NAMESPACE_DOS
        if write_back:
            write_back()
    vol.write_record(big, r)
    file_record = vol.read_record(kept & REFERENCE_MASK)
    fn = resident_value(file_record, find_attribute(file_record, AT_FILE_NAME)[0])[0]
    file_record[fn + 0x41] = NAMESPACE_DOS
    vol.write_record(kept & REFERENCE_MASK, file_record)
    for ref in targets[1:]:
        vol.release_record(ref & REFERENCE_MASK)
    return len(targets)


def take_index(vol, source, target):
    """Record `target` keeps its header and the attributes before $INDEX_ROOT
    and takes `source`'s index attributes (with instance numbers of its own)."""
    s, t = vol.read_record(source), vol.read_record(target)
    first = struct.unpack_from('<H', t, 0x14)[0]
    instance = struct.unpack_from('<H', t, 0x28)[0]
    body = bytearray()
    for at, kind, length, _ in attributes(t):
        if kind < AT_INDEX_ROOT:
            body += t[at:at + length]
    for at, kind, length, _ in attributes(s):
        if kind >= AT_INDEX_ROOT:
            a = bytearray(s[at:at + length])
            struct.pack_into('<H', a, 14, instance)
            instance += 1
            body += a
    body += struct.pack('<II', AT_END, 0)
    used = first + len(body)
    assert used <= vol.record_size, 'index attributes do not fit record %d' % target
    out = bytearray(t[:first]) + body + bytes(vol.record_size - used)
    struct.pack_into('<I', out, 0x18, used)  # the end marker's 8 bytes included, as ntfs-3g counts
    struct.pack_into('<H', out, 0x28, instance)
    vol.write_record(target, out)


def run(*cmd):
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors='replace'))
        raise subprocess.CalledProcessError(done.returncode, cmd)


def with_mount(img, fill):
    """Mounts img with ntfs-3g, calls fill(mount point) and unmounts, waiting
    until ntfs-3g has written everything and ended."""
    mnt = tempfile.mkdtemp()
    ntfs = subprocess.Popen(['ntfs-3g', '-o', 'no_detach', img, mnt],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.ismount(mnt):
                break
            assert ntfs.poll() is None, 'ntfs-3g ended'
            time.sleep(0.05)
        fill(mnt)
    finally:
        subprocess.run(['umount', mnt], check=False)
        ntfs.wait()
        os.rmdir(mnt)


def make_volume(img, size, cluster, label):
    with open(img, 'wb') as f:
        f.truncate(size)
    run('mkntfs', '-Q', '-F', '-q', '-p', '0', '-H', '16', '-S', '63', '-c', str(cluster), '-s', '512',
        '-L', label, img)


def base36(n, width):
    digits = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ'
    return ''.join(digits[n // 36 ** k % 36] for k in reversed(range(width)))


def make_benchmark_shape(img, copies, names):
    assert names <= 36 ** 3 and copies <= 36 ** 3
    make_volume(img, 32 << 20, 4096, 'SHAREDIX')
    copy_names = [base36(i, 3) for i in range(copies)]

    def fill(m):
        os.mkdir(os.path.join(m, 'Big'))
        order = [base36(i, 3) for i in range(names)]
        random.Random(1).shuffle(order)
        for name in order:
            os.close(os.open(os.path.join(m, 'Big', name), os.O_CREAT | os.O_WRONLY, 0o644))
        for name in copy_names:
            os.mkdir(os.path.join(m, name))

    with_mount(img, fill)
    vol = Volume(img)
    big = lookup(vol, ROOT_RECORD, 'Big')
    assert make_dos_only(vol, big) == names
    for name in copy_names:
        take_index(vol, big, lookup(vol, ROOT_RECORD, name))
    print('Big: record %d, index allocation at (LCN, clusters) %s; %d copies' %
          (big, vol.index_clusters(vol.read_record(big)), copies))
    vol.close()


def make_small(img):
    make_volume(img, 2 << 20, 512, 'SHAREIX')

    def fill(m):
        for name in ('Alone', 'Big', 'Share1', 'Share2'):
            os.mkdir(os.path.join(m, name))
        with open(os.path.join(m, 'Alone', 'a.txt'), 'wb') as f:
            f.write(b'alone\n')
        for i in range(80):
            open(os.path.join(m, 'Big', 'name-%02d.txt' % i), 'wb').close()

    with_mount(img, fill)
    vol = Volume(img)
    big = lookup(vol, ROOT_RECORD, 'Big')
    for name in ('Share1', 'Share2'):
        take_index(vol, big, lookup(vol, ROOT_RECORD, name))
    for name in ('Alone', 'Big', 'Share1', 'Share2'):
        number = lookup(vol, ROOT_RECORD, name)
        print('%-6s record %3d, index allocation at (LCN, clusters) %s' %
              (name, number, vol.index_clusters(vol.read_record(number))))
    vol.close()


def main(argv):
    if len(argv) == 3 and argv[1] == '--small':
        make_small(argv[2])
        return 0
    if not 2 <= len(argv) <= 4 or argv[1].startswith('-'):
        print(__doc__, file=sys.stderr)
        return 2
    img = argv[1]
    copies = int(argv[2]) if len(argv) > 2 else 400
    make_benchmark_shape(img, copies, int(os.environ.get('NAMES', '8189')))
    if len(argv) > 3:
        run('qemu-img', 'convert', '-O', 'qcow', img, argv[3])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
