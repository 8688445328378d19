#!/usr/bin/env python3
"""Writes an NTFS volume whose file names the same $DATA pieces again and
again through a 16 MiB attribute list, as a QCOW version 1 image.

A 24 MiB volume made by mkntfs (4 KiB clusters, 1 KiB MFT records, no
partition table) gets, through an ntfs-3g mount, Repeats.bin (8 KiB) and
Stretch.bin (256 KiB, one run of 64 clusters). The base record of Repeats.bin
is then rewritten: next to its $STANDARD_INFORMATION and $FILE_NAME it holds a
non-resident $ATTRIBUTE_LIST of 16 MiB whose 64 runs all name the clusters of
Stretch.bin, and its $DATA in two pieces (VCN 0 and VCN 1, one cluster each).
Stretch.bin is filled with 8,192 list entries that name those two pieces in
turn, each 4,096 times: VCN 1 then VCN 0 (out-of-order, the default) or VCN 0
then VCN 1 (in-order). So the list names each piece 262,144 times; writers
name it once. The fill of $LogFile is zeroed and qemu-img leaves zeros out of
the image, which stays under 1 MiB.

Needs root (the ntfs-3g mount), mkntfs, ntfs-3g and qemu-img.

Usage: make_attrlist_repeats.py OUTPUT.qcow [out-of-order|in-order]
"""
import os
import struct
import subprocess
import sys
import tempfile

VOLUME = 24 << 20
CLUSTER = 4096
STRETCH_CLUSTERS = 64
LIST_RUNS = 64
ENTRY = 0x20
AT_ATTRIBUTE_LIST, AT_DATA, AT_END = 0x20, 0x80, 0xFFFFFFFF


class Volume:
    def __init__(self, path):
        self.f = open(path, 'r+b')
        boot = self.f.read(512)
        self.sector, spc = struct.unpack_from('<HB', boot, 11)
        self.cluster = self.sector * spc
        mft_lcn = struct.unpack_from('<Q', boot, 48)[0]
        c = struct.unpack_from('<b', boot, 64)[0]
        self.record_size = self.cluster * c if c > 0 else 1 << -c
        r0 = self.read_at(mft_lcn * self.cluster)
        self.mft_runs = runs(r0, next(attributes(r0, AT_DATA)))

    def read_at(self, where):
        self.f.seek(where)
        r = bytearray(self.f.read(self.record_size))
        fixup(r, self.sector, undo=True)
        return r

    def write_at(self, where, record):
        r = bytearray(record)
        fixup(r, self.sector, undo=False)
        self.f.seek(where)
        self.f.write(r)

    def record_offset(self, number):
        offset = number * self.record_size
        for lcn, length in self.mft_runs:
            if offset < length * self.cluster:
                return lcn * self.cluster + offset
            offset -= length * self.cluster
        raise ValueError('record %d past $MFT' % number)

    def find(self, name):
        """Number and bytes of the in-use record whose $FILE_NAME is name."""
        total = sum(length for _, length in self.mft_runs) * self.cluster // self.record_size
        for number in range(16, total):
            r = self.read_at(self.record_offset(number))
            if r[0:4] != b'FILE' or not struct.unpack_from('<H', r, 22)[0] & 1:
                continue
            for at in attributes(r, 0x30):
                value = at + struct.unpack_from('<H', r, at + 20)[0]
                if r[value + 66:value + 66 + 2 * r[value + 64]].decode('utf-16-le') == name:
                    return number, r
        raise ValueError(name + ' not found')


def fixup(r, sector, undo):
    """Applies (undo) or writes the update sequence of a record."""
    usa, n = struct.unpack_from('<HH', r, 4)
    for i in range(1, n):
        end = i * sector - 2
        if undo:
            r[end:end + 2] = r[usa + 2 * i:usa + 2 * i + 2]
        else:
            r[usa + 2 * i:usa + 2 * i + 2] = r[end:end + 2]
            r[end:end + 2] = r[usa:usa + 2]


def attributes(r, kind=None):
    at = struct.unpack_from('<H', r, 20)[0]
    while struct.unpack_from('<I', r, at)[0] != AT_END:
        if kind is None or struct.unpack_from('<I', r, at)[0] == kind:
            yield at
        at += struct.unpack_from('<I', r, at + 4)[0]


def runs(r, at):
    """(LCN, length) of a non-resident attribute's mapping pairs."""
    p, lcn, out = at + struct.unpack_from('<H', r, at + 32)[0], 0, []
    while r[p]:
        ln, lo = r[p] & 15, r[p] >> 4
        length = int.from_bytes(r[p + 1:p + 1 + ln], 'little')
        lcn += int.from_bytes(r[p + 1 + ln:p + 1 + ln + lo], 'little', signed=True)
        out.append((lcn, length))
        p += 1 + ln + lo
    return out


def signed_bytes(v):
    n = 1
    while not -(1 << (8 * n - 1)) <= v < 1 << (8 * n - 1):
        n += 1
    return v.to_bytes(n, 'little', signed=True)


def mapping_pairs(pairs):
    """Mapping pairs of (LCN, length) runs, relative offsets, end byte."""
    out, last = bytearray(), 0
    for lcn, length in pairs:
        ln, lo = signed_bytes(length), signed_bytes(lcn - last)
        out += bytes([len(lo) << 4 | len(ln)]) + ln + lo
        last = lcn
    return bytes(out + b'\0')


def non_resident(kind, ident, lowest, highest, pairs, sizes):
    """A non-resident attribute (no name, not compressed); sizes are
    (allocated, real, initialized), zero in pieces after the first."""
    mp = mapping_pairs(pairs)
    length = (0x40 + len(mp) + 7) & ~7
    a = bytearray(length)
    struct.pack_into('<IIBBHHHQQHH', a, 0, kind, length, 1, 0, 0x40, 0, ident, lowest, highest, 0x40, 0)
    struct.pack_into('<QQQ', a, 0x28, *sizes)
    a[0x40:0x40 + len(mp)] = mp
    return bytes(a)


def list_entry(kind, vcn, reference, ident):
    e = bytearray(ENTRY)
    struct.pack_into('<IHBBQQH', e, 0, kind, ENTRY, 0, 0x1A, vcn, reference, ident)
    return bytes(e)


def build(img, order):
    v = Volume(img)
    number, r = v.find('Repeats.bin')
    _, stretch = v.find('Stretch.bin')
    (stretch_lcn, stretch_length), = runs(stretch, next(attributes(stretch, AT_DATA)))
    (data_lcn, data_length), = runs(r, next(attributes(r, AT_DATA)))
    assert stretch_length == STRETCH_CLUSTERS and data_length == 2

    # Keep $STANDARD_INFORMATION and $FILE_NAME, put in the list and the two
    # pieces (attribute ids 10-12, after those mkntfs and ntfs-3g gave).
    kept = {struct.unpack_from('<I', r, at)[0]: bytes(r[at:at + struct.unpack_from('<I', r, at + 4)[0]])
            for at in attributes(r) if struct.unpack_from('<I', r, at)[0] in (0x10, 0x30)}
    list_size = LIST_RUNS * STRETCH_CLUSTERS * CLUSTER
    attr_list = non_resident(AT_ATTRIBUTE_LIST, 10, 0, list_size // CLUSTER - 1,
                             [(stretch_lcn, STRETCH_CLUSTERS)] * LIST_RUNS, (list_size,) * 3)
    piece0 = non_resident(AT_DATA, 11, 0, 0, [(data_lcn, 1)], (2 * CLUSTER,) * 3)
    piece1 = non_resident(AT_DATA, 12, 1, 1, [(data_lcn + 1, 1)], (0, 0, 0))
    first = struct.unpack_from('<H', r, 20)[0]
    body = kept[0x10] + attr_list + kept[0x30] + piece0 + piece1 + struct.pack('<II', AT_END, 0)
    assert first + len(body) <= v.record_size
    r[first:] = body + bytes(v.record_size - first - len(body))
    struct.pack_into('<I', r, 24, first + len(body))      # bytes in use
    struct.pack_into('<H', r, 40, 13)                     # next attribute id
    v.write_at(v.record_offset(number), r)

    sequence = struct.unpack_from('<H', r, 16)[0]
    reference = number | sequence << 48
    pair = [list_entry(AT_DATA, 1, reference, 12), list_entry(AT_DATA, 0, reference, 11)]
    if order == 'in-order':
        pair.reverse()
    stretch_bytes = b''.join(pair) * (STRETCH_CLUSTERS * CLUSTER // (2 * ENTRY))
    v.f.seek(stretch_lcn * CLUSTER)
    v.f.write(stretch_bytes)

    # $LogFile (record 2) is 2 MiB of 0xFF on a new volume; nothing here reads
    # it, and zeros keep it out of the image.
    log = v.read_at(v.record_offset(2))
    for lcn, length in runs(log, next(attributes(log, AT_DATA))):
        v.f.seek(lcn * CLUSTER)
        v.f.write(bytes(length * CLUSTER))
    v.f.close()


def main():
    out = sys.argv[1]
    order = sys.argv[2] if len(sys.argv) > 2 else 'out-of-order'
    assert order in ('out-of-order', 'in-order')
    with tempfile.TemporaryDirectory() as work:
        img, mnt = os.path.join(work, 'volume.img'), os.path.join(work, 'mnt')
        os.mkdir(mnt)
        with open(img, 'wb') as f:
            f.truncate(VOLUME)
        env = dict(os.environ, TZ='UTC')
        subprocess.run(['mkntfs', '-Q', '-F', '-q', '-p', '0', '-H', '16', '-S', '63', '-c', str(CLUSTER),
                        '-s', '512', '-L', 'REPEATS', img], check=True, env=env, stderr=subprocess.DEVNULL)
        subprocess.run(['ntfs-3g', img, mnt], check=True, env=env)
        try:
            with open(os.path.join(mnt, 'Repeats.bin'), 'wb') as f:
                f.write(b''.join(b'repeats %08d\n' % i for i in range(2 * CLUSTER // 17 + 1))[:2 * CLUSTER])
            with open(os.path.join(mnt, 'Stretch.bin'), 'wb') as f:
                f.write(b's' * (STRETCH_CLUSTERS * CLUSTER))
        finally:
            subprocess.run(['umount', mnt], check=True)
        build(img, order)
        subprocess.run(['qemu-img', 'convert', '-f', 'raw', '-O', 'qcow', img, out], check=True)


if __name__ == '__main__':
    main()
