#!/usr/bin/env python3
# FAT layout facts: root entries used (FAT12/16 fixed root) or root chain
# length and runs (FAT32); folders whose cluster chain is fragmented.
#   fat_layout.py IMAGE      (a FAT volume at the start of IMAGE)
import struct, sys
f = open(sys.argv[1], 'rb'); bs = f.read(512)
bps, spc, res, nf, rootent, tot16, _, fsz16 = struct.unpack_from('<HBHBHHBH', bs, 11)
tot = tot16 or struct.unpack_from('<I', bs, 32)[0]
fsz = fsz16 or struct.unpack_from('<I', bs, 36)[0]
rootdirsec = (rootent * 32 + bps - 1) // bps
datasec = res + nf * fsz + rootdirsec
nclus = (tot - datasec) // spc
bits = 12 if nclus < 4085 else 16 if nclus < 65525 else 32
f.seek(res * bps); fat = f.read(fsz * bps)
def nxt(c):
    if bits == 32: return struct.unpack_from('<I', fat, c * 4)[0] & 0x0FFFFFFF
    if bits == 16: return struct.unpack_from('<H', fat, c * 2)[0]
    v = struct.unpack_from('<H', fat, c * 3 // 2)[0]
    return v >> 4 if c & 1 else v & 0xFFF
eoc = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[bits]
cs = bps * spc
def chain(c):
    out = [c]
    while True:
        c = nxt(c)
        if c >= eoc: return out
        out.append(c)
def read_chain(cl):
    data = bytearray()
    for c in cl:
        f.seek((datasec + (c - 2) * spc) * bps); data += f.read(cs)
    return bytes(data)
def runs(cl): return 1 + sum(1 for a, b in zip(cl, cl[1:]) if b != a + 1)
if bits == 32:
    rc = chain(struct.unpack_from('<I', bs, 44)[0]); root = read_chain(rc)
    print('FAT32 root chain: %d clusters in %d runs' % (len(rc), runs(rc)))
else:
    f.seek((res + nf * fsz) * bps); root = f.read(rootent * 32)
used = lambda d: sum(1 for o in range(0, len(d), 32) if d[o] not in (0, 0xE5))
print('FAT%d root entries used: %d of %s' % (bits, used(root), rootent if bits != 32 else 'chain'))
frag = 0; dirs = 0; maxr = 0; biggest = 0
stack = [root]
while stack:
    d = stack.pop()
    for o in range(0, len(d), 32):
        if d[o] == 0: break
        if d[o] == 0xE5 or d[o + 11] == 0x0F or not d[o + 11] & 0x10 or d[o] == 0x2E: continue
        c = struct.unpack_from('<H', d, o + 26)[0] | (struct.unpack_from('<H', d, o + 20)[0] << 16 if bits == 32 else 0)
        cl = chain(c); dirs += 1; r = runs(cl); maxr = max(maxr, r); biggest = max(biggest, len(cl))
        if r > 1: frag += 1
        stack.append(read_chain(cl))
print('folders %d, fragmented %d, most runs %d, longest chain %d clusters' % (dirs, frag, maxr, biggest))
