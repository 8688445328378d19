#!/usr/bin/env python3
# Counts the folders of an exFAT volume by how their clusters are kept:
# NoFatChain (contiguous, flags 3) or chained in the FAT (flags 1), and how
# many chained folders are fragmented.
#   exfat_layout.py IMAGE    (an exFAT volume at the start of IMAGE)
import struct, sys
f = open(sys.argv[1], 'rb')
bs = f.read(512)
fat_off, fat_len, heap_off, nclus, root = struct.unpack_from('<IIIII', bs, 80)
bps = 1 << bs[108]; spc = 1 << bs[109]; cs = bps * spc
f.seek(fat_off * bps); fat = f.read(fat_len * bps)
def nxt(c): return struct.unpack_from('<I', fat, c * 4)[0]
def read(first, length, nofat):
    out = bytearray(); c = first; runs = 1
    n = (length + cs - 1) // cs if length else None
    i = 0
    while True:
        f.seek(heap_off * bps + (c - 2) * cs); out += f.read(cs); i += 1
        if nofat:
            if i >= n: break
            c += 1
        else:
            x = nxt(c)
            if x >= 0xFFFFFFF7: break
            if x != c + 1: runs += 1
            c = x
    return bytes(out), runs
stats = {'nofat': 0, 'chain': 0, 'chain_fragmented': 0, 'max_runs': 0, 'largest_dir_bytes': 0}
stack = [(root, 0, False)]
while stack:
    first, length, nofat = stack.pop()
    data, runs = read(first, length, nofat)
    if not nofat and runs > 1: stats['chain_fragmented'] += 1
    stats['max_runs'] = max(stats['max_runs'], runs)
    stats['largest_dir_bytes'] = max(stats['largest_dir_bytes'], len(data))
    for o in range(0, len(data), 32):
        t = data[o]
        if t == 0: break
        if t == 0x85 and struct.unpack_from('<H', data, o + 4)[0] & 0x10:
            s = data[o + 32:o + 64]
            flags = s[1]; fc, dl = struct.unpack_from('<IQ', s, 20)
            if flags & 2: stats['nofat'] += 1
            else: stats['chain'] += 1
            if fc: stack.append((fc, dl, bool(flags & 2)))
print(' '.join('%s=%d' % kv for kv in stats.items()))
