#!/usr/bin/env python3
"""Rebuilds the seed corpora under fuzz/corpus/<target>/.

Seeds are cut from the fixture images (decompressed into a scratch folder)
or built here: small volumes made with mkfs tools (mkfs.fat, mtools, mke2fs -d,
mkntfs + ntfscp, mkfs.exfat, mkfs.xfs -p), and hand-assembled image headers and
partition maps. Run as root on Debian with those tools installed:

    fuzz/make_corpus.py [FIXTURES_DIR]

The seeds are committed; the fuzz runs and the replay test do not need the tools.
"""
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "shared", "fixtures")
OUT = os.path.join(ROOT, "fuzz", "corpus")
SCRATCH = tempfile.mkdtemp(prefix="mox-corpus-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
KIB = 1024


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def fixture(rel):
    """The decompressed fixture image (cached in the scratch folder)."""
    dst = os.path.join(SCRATCH, os.path.basename(rel))
    if not os.path.exists(dst):
        with lzma.open(os.path.join(FIXTURES, rel + ".xz")) as src, open(dst, "wb") as out:
            shutil.copyfileobj(src, out)
    return dst


def read(path, offset, length):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(length)


def seed(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def tree(small=False):
    """A small content tree: nested folders, sizes around block edges, long
    and non-ASCII names, an empty file and folder, links (where kept)."""
    t = os.path.join(SCRATCH, "tree-small" if small else "tree")
    if os.path.exists(t):
        return t
    os.makedirs(os.path.join(t, "Nested", "Deeper", "Deepest"))
    os.makedirs(os.path.join(t, "Empty"))
    files = {"one.txt": b"x", "Size511.bin": os.urandom(511), "Size4097.bin": os.urandom(4097),
             "A long file name with spaces.txt": b"hello\n" * 40, "Zero.bin": b"",
             "Nested/Deeper/Deepest/leaf.txt": b"leaf\n", "caf\u00e9-\u65e5\u672c.txt": b"utf8\n"}
    if not small:
        files["Frag.bin"] = os.urandom(20000)
    for k, v in files.items():
        with open(os.path.join(t, k), "wb") as f:
            f.write(v)
    for i in range(24 if small else 60):
        with open(os.path.join(t, "Nested", "file-with-a-longer-name-%03d.dat" % i), "wb") as f:
            f.write(bytes([i]) * (i * 7))
    os.symlink("one.txt", os.path.join(t, "fastlink"))
    os.symlink("Nested/Deeper/Deepest/" + "x" * 80, os.path.join(t, "slowlink"))
    return t


def blank(name, size):
    p = os.path.join(SCRATCH, name)
    with open(p, "wb") as f:
        f.truncate(size)
    return p


def last_nonzero(path, block=4096):
    data = open(path, "rb").read()
    end = len(data)
    while end > 0 and not any(data[max(0, end - block):end]):
        end -= block
    return data[:max(end, 512)]


# --- FAT ---------------------------------------------------------------------
def fat_seeds():
    seed("fat", "fat12-floppy-cut", read(fixture("fs/fat12-floppy.img"), 0, 64 * KIB))
    seed("fat", "fat16-cut", read(fixture("fs/mbr-fat16.img"), 2048 * 512, 96 * KIB))
    seed("fat", "refuse-64k-clusters", read(fixture("fs/refuse-fat-64k-clusters.img"), 2048 * 512, 16 * KIB))
    # FAT32 needs 65525 clusters; one FAT of 1-sector clusters keeps it near 300 KiB.
    p = blank("fat32.img", 34 * 1024 * KIB)
    run("mkfs.fat", "-F", "32", "-f", "1", "-s", "1", "-n", "FUZZ32", "--invariant", p)
    t = tree(small=True)
    run("mcopy", "-s", "-m", "-i", p, os.path.join(t, "Nested"), os.path.join(t, "one.txt"),
        os.path.join(t, "A long file name with spaces.txt"), os.path.join(t, "Size4097.bin"), "::/")
    seed("fat", "fat32-small", last_nonzero(p))
    p = blank("fat12.img", 200 * KIB)
    run("mkfs.fat", "-F", "12", "-s", "1", "-n", "FUZZ12", "--invariant", p)
    run("mcopy", "-s", "-m", "-i", p, os.path.join(t, "Nested"), os.path.join(t, "Size511.bin"), "::/")
    seed("fat", "fat12-small", last_nonzero(p, 512))


# --- exFAT
def exfat_entry_set(name, attributes, first_cluster, size, no_fat_chain):
    """A file entry set: file (0x85), stream extension (0xC0), name parts (0xC1)."""
    units = name.encode("utf-16-le")
    parts = [units[i:i + 30] for i in range(0, len(units), 30)]
    entries = bytearray(32 * (2 + len(parts)))
    entries[0] = 0x85
    entries[1] = 1 + len(parts)
    struct.pack_into("<H", entries, 4, attributes)
    struct.pack_into("<III", entries, 8, 0x5A210000, 0x5A210000, 0x5A210000)
    s = entries[32:64]
    s[0] = 0xC0
    s[1] = 0x01 | (0x02 if no_fat_chain else 0)
    s[3] = len(name)
    struct.pack_into("<Q", s, 8, size)
    struct.pack_into("<I", s, 20, first_cluster)
    struct.pack_into("<Q", s, 24, size)
    entries[32:64] = s
    for i, part in enumerate(parts):
        o = 64 + 32 * i
        entries[o] = 0xC1
        entries[o + 2:o + 2 + len(part)] = part
    checksum = 0
    for i, b in enumerate(entries):
        if i in (2, 3):
            continue
        checksum = (((checksum << 15) | (checksum >> 1)) + b) & 0xFFFF
    struct.pack_into("<H", entries, 2, checksum)
    return bytes(entries)


def exfat_add_files(d):
    """Adds a contiguous file, a FAT-chained file and a sub-directory with one
    file to a freshly formatted volume (bitmap and FAT updated)."""
    fat_off, fat_len, heap, count, root = struct.unpack_from("<IIIII", d, 80)
    bps, spc = 1 << d[108], 1 << d[109]
    csize = bps * spc

    def coff(n):
        return heap * bps + (n - 2) * csize

    # The bitmap entry of the root gives the bitmap's cluster; mark what we use.
    r = coff(root)
    bitmap = None
    for o in range(r, r + csize, 32):
        if d[o] == 0x81:
            bitmap = struct.unpack_from("<I", d, o + 20)[0]
    end = len(d)
    while end > 0 and not any(d[end - 512:end]):
        end -= 512
    free = (end - heap * bps + csize - 1) // csize + 2
    used = {"contig": (free, 2), "chain": (free + 2, 2), "dir": (free + 4, 1), "inner": (free + 5, 1)}

    def mark(n):
        b = coff(bitmap) + (n - 2) // 8
        d[b] |= 1 << ((n - 2) % 8)

    def fat(n, v):
        struct.pack_into("<I", d, fat_off * bps + 4 * n, v)

    for first, k in used.values():
        for n in range(first, first + k):
            mark(n)
    c, _ = used["chain"]
    fat(c, c + 1)
    fat(c + 1, 0xFFFFFFFF)
    fat(used["dir"][0], 0xFFFFFFFF)
    fat(used["inner"][0], 0xFFFFFFFF)
    d[coff(used["contig"][0]):coff(used["contig"][0]) + 5000] = bytes(i % 251 for i in range(5000))
    d[coff(c):coff(c) + 6000] = b"chain!" * 1000
    d[coff(used["inner"][0]):coff(used["inner"][0]) + 10] = b"inner file"
    sets = (exfat_entry_set("Contiguous file.bin", 0x20, used["contig"][0], 5000, True) +
            exfat_entry_set("chained.txt", 0x20, c, 6000, False) +
            exfat_entry_set("Sub dir", 0x10, used["dir"][0], csize, False))
    o = r
    while d[o] != 0:
        o += 32
    d[o:o + len(sets)] = sets
    inner = exfat_entry_set("inner \u00e9t\u00e9.txt", 0x20, used["inner"][0], 10, True)
    d[coff(used["dir"][0]):coff(used["dir"][0]) + len(inner)] = inner
    end = len(d)
    while end > 512 and not any(d[end - 512:end]):
        end -= 512
    return bytes(d[:end])


def exfat_fit(d):
    """Pads a volume cut after its last used sector to the end of that cluster
    and shrinks its volume length and cluster count to match: the driver wants
    the cluster heap to end within the volume and within the image."""
    heap = struct.unpack_from("<I", d, 88)[0]
    bps, spc = 1 << d[108], 1 << d[109]
    csize = bps * spc
    clusters = max(1, (len(d) - heap * bps + csize - 1) // csize)
    end = heap * bps + clusters * csize
    d = bytearray(d) + bytes(end - len(d))
    struct.pack_into("<Q", d, 72, end // bps)
    struct.pack_into("<I", d, 92, clusters)
    return bytes(d)


# ------------------------------------------------------------------
def exfat_seeds():
    p = blank("exfat.img", 1024 * KIB)
    run("mkfs.exfat", "-L", "FUZZ", "-c", "4096", "-b", "4096", p)
    seed("exfat", "exfat-files", exfat_fit(exfat_add_files(bytearray(open(p, "rb").read()))))
    # The fixture's boot region and FAT (its root lies far behind them).
    seed("exfat", "exfat-boot-fat", read(fixture("fs/mbr-exfat.img"), 2048 * 512, 64 * KIB))


# --- ext2/3/4 ------------------------------------------------------------------
def ext2_seeds():
    t = tree()
    for name, opts in [("ext2-blockmap", ["-t", "ext2", "-b", "1024", "-I", "128"]),
                       ("ext4-extents", ["-t", "ext4", "-b", "1024", "-O", "^has_journal,extent,^metadata_csum"]),
                       ("ext4-64bit-csum", ["-t", "ext4", "-b", "1024", "-O", "^has_journal,64bit,metadata_csum"])]:
        p = blank(name + ".img", 400 * KIB)
        run("mke2fs", "-q", "-F", "-N", "128", "-E", "root_owner=0:0", *opts, "-d", t, p,
            env=dict(os.environ, E2FSPROGS_FAKE_TIME="1000000000"))
        seed("ext2", name, last_nonzero(p, 1024))
    seed("ext2", "ext4-fixture-superblock", read(fixture("fs/mbr-ext4-64bit.img"), 2048 * 512, 8 * KIB))
    ext2_feature_seeds(t)


def ext2_set_flags(image, path, flags):
    """ORs flags into the i_flags of the inode at path (debugfs)."""
    out = subprocess.run(["debugfs", "-R", 'stat "%s"' % path, image], check=True, capture_output=True, text=True)
    old = int(out.stdout.split("Flags: ")[1].split()[0], 16)
    run("debugfs", "-w", "-R", 'set_inode_field "%s" flags 0x%x' % (path, old | flags), image)


def ext2_feature_seeds(t):
    """casefold with a casefolded folder; encrypt with a folder, a file and a
    fast link flagged encrypted (the tree's bytes stand in for cipher text)."""
    for name, feature, flagged in [("ext4-casefold", "casefold", [("/Nested", 0x40000000)]),
                                   ("ext4-encrypt", "encrypt", [("/Nested", 0x800), ("/Size4097.bin", 0x800),
                                                                ("/fastlink", 0x800)])]:
        p = blank(name + ".img", 400 * KIB)
        run("mke2fs", "-q", "-F", "-N", "128", "-E", "root_owner=0:0", "-t", "ext4", "-b", "1024",
            "-O", "^has_journal," + feature, "-d", t, p, env=dict(os.environ, E2FSPROGS_FAKE_TIME="1000000000"))
        for path, flags in flagged:
            ext2_set_flags(p, path, flags)
        seed("ext2", name, last_nonzero(p, 1024))


# --- NTFS --------------------------------------------------------------------
def ntfs_seeds():
    p = blank("ntfs.img", 1100 * KIB)
    run("mkntfs", "-q", "-F", "-Q", "-c", "512", "-s", "512", "-p", "0", "-H", "16", "-S", "63", "-L", "FUZZ", p)
    t = tree(small=True)
    for name in ["one.txt", "Size4097.bin", "A long file name with spaces.txt"]:
        run("ntfscp", "-f", p, os.path.join(t, name), name)
    # The metadata lies in the first 192 KiB; ntfscp puts non-resident data
    # at the end, which the cut leaves out (those reads fail cleanly).
    seed("ntfs", "ntfs-small", read(p, 0, 192 * KIB))
    seed("ntfs", "ntfs-attrlist-boot", read(fixture("fs/mbr-ntfs-attrlist.img"), 2048 * 512, 16 * KIB))
    # Files behind reparse points (WOF, dedup, cloud files, HSM, links, a
    # junction), made through ntfs-3g by tests/data/fs/ntfs/make_images.sh:
    # everything up to the root's index record at 276 KiB.
    with lzma.open(os.path.join(ROOT, "tests", "data", "fs", "ntfs", "ntfs-reparse.img.xz")) as f:
        seed("ntfs", "ntfs-reparse", f.read(284 * KIB))


# --- XFS ---------------------------------------------------------------------
def xfs_seeds():
    proto = os.path.join(SCRATCH, "xfs.proto")
    t = tree(small=True)
    lines = ["/dev/null", "0 0", "d--755 0 0"]
    lines.append("one.txt ---644 0 0 " + os.path.join(t, "one.txt"))
    lines.append("big.bin ---644 0 0 " + os.path.join(t, "Size4097.bin"))
    lines.append("fastlink l--777 0 0 one.txt")
    lines.append("Nested d--755 0 0")
    for i in range(24):
        lines.append("file-with-a-longer-name-%03d.dat ---644 0 0 %s" % (i, os.path.join(t, "Nested", "file-with-a-longer-name-%03d.dat" % i)))
    lines.append("$")
    lines.append("Empty d--755 0 0")
    lines.append("$")
    lines.append("$")
    with open(proto, "w") as f:
        f.write("\n".join(lines) + "\n")
    p = blank("xfs.img", 16 * 1024 * KIB)
    env = dict(os.environ, TEST_DIR="/tmp", TEST_DEV="/dev/null", QA_CHECK_FS="1")
    # One AG and an external log keep every used block near the start.
    log = blank("xfs-log.img", 4 * 1024 * KIB)
    run("mkfs.xfs", "-q", "-f", "-m", "crc=0", "-n", "ftype=0", "-d", "agcount=1",
        "-l", "logdev=%s,size=854b" % log, "-p", proto, p, env=env)
    seed("xfs", "xfs-v4-small", last_nonzero(p))
    seed("xfs", "xfs-fixture-ag0", read(fixture("fs/mbr-xfs.img"), 2048 * 512, 16 * KIB))


# --- HFS+ --------------------------------------------------------------------
def hfs_seeds():
    p = fixture("hfs/hfsplus-xorriso.img")
    seed("hfs", "hfsplus-xorriso-head", read(p, 2048 * 512, 256 * KIB))
    seed("hfs", "hfsx-linux-head", read(fixture("hfs/hfsx-linux.img"), 2048 * 512, 512 * KIB))


def last_nonzero_at(path, offset, length):
    data = read(path, offset, length)
    end = len(data)
    while end > 0 and not any(data[max(0, end - 4096):end]):
        end -= 4096
    return data[:max(end, 512)]


# --- impossible sizes -----------------------------------------------------------
# One file of a seed made above gets a size its file system cannot address
# (2^64 - 2^32 bytes, or 0xFFFFFFFF on FAT): the open must refuse it.
IMPOSSIBLE = 0xFFFFFFFF00000000


def corpus(target, name):
    with open(os.path.join(OUT, target, name), "rb") as f:
        return bytearray(f.read())


def impossible_fat():
    d = corpus("fat", "fat12-small")
    bps, _, reserved, fats = struct.unpack_from("<HBHB", d, 11)
    per_fat = struct.unpack_from("<H", d, 22)[0]
    root = (reserved + fats * per_fat) * bps
    at = d.index(b"SIZE511 BIN", root)
    struct.pack_into("<I", d, at + 0x1C, 0xFFFFFFFF)
    seed("fat", "impossible-size", bytes(d))


def impossible_exfat():
    d = corpus("exfat", "exfat-files")
    name = "Contiguous file.bin"
    entry = d.index(name[:15].encode("utf-16-le")) - 2 - 64  # the 0x85 entry, two before the first name part
    first = struct.unpack_from("<I", d, entry + 32 + 20)[0]
    d[entry:entry + 32 * 4] = exfat_entry_set(name, 0x20, first, IMPOSSIBLE, True)
    seed("exfat", "impossible-size", bytes(d))


def impossible_ext2():
    """ext4-extents: the inode of Size4097.bin (the only 4097-byte file)."""
    d = corpus("ext2", "ext4-extents")
    block = 1024 << struct.unpack_from("<I", d, 1024 + 0x18)[0]
    inodes = struct.unpack_from("<I", d, 1024 + 0x28)[0]
    isize = struct.unpack_from("<H", d, 1024 + 0x58)[0]
    table = struct.unpack_from("<I", d, (1024 // block + 1) * block + 8)[0] * block
    for i in range(inodes):
        at = table + i * isize
        if struct.unpack_from("<H", d, at)[0] & 0xF000 == 0x8000 and struct.unpack_from("<I", d, at + 4)[0] == 4097:
            struct.pack_into("<I", d, at + 4, IMPOSSIBLE & 0xFFFFFFFF)
            struct.pack_into("<I", d, at + 0x6C, IMPOSSIBLE >> 32)
            break
    else:
        raise RuntimeError("no 4097-byte inode")
    seed("ext2", "impossible-size", bytes(d))


def impossible_ntfs():
    """ntfs-small: the real size of Size4097.bin's non-resident $DATA."""
    d = corpus("ntfs", "ntfs-small")
    cluster = struct.unpack_from("<H", d, 11)[0] * d[13]
    mft = struct.unpack_from("<Q", d, 0x30)[0] * cluster
    name = "Size4097.bin".encode("utf-16-le")
    rec = mft + (d.index(name, mft) - mft) // 1024 * 1024
    usa, count = struct.unpack_from("<HH", d, rec + 4)
    fixed = bytearray(d[rec:rec + 1024])
    for k in range(count - 1):
        fixed[512 * k + 510:512 * k + 512] = d[rec + usa + 2 * (k + 1):rec + usa + 2 * (k + 2)]
    at = struct.unpack_from("<H", fixed, 0x14)[0]
    while struct.unpack_from("<I", fixed, at)[0] != 0x80:
        at += struct.unpack_from("<I", fixed, at + 4)[0]
    if fixed[at + 8] != 1 or (at + 0x30) % 512 > 502:
        raise RuntimeError("$DATA not patchable")
    struct.pack_into("<Q", d, rec + at + 0x30, IMPOSSIBLE)
    seed("ntfs", "impossible-size", bytes(d))


def impossible_xfs():
    """xfs-v4-small: the core of big.bin (the only 4097-byte file)."""
    d = corpus("xfs", "xfs-v4-small")
    isize = struct.unpack_from(">H", d, 0x68)[0]
    for at in range(0, len(d) - isize, isize):
        if d[at:at + 2] == b"IN" and struct.unpack_from(">H", d, at + 2)[0] & 0xF000 == 0x8000 and \
                struct.unpack_from(">Q", d, at + 0x38)[0] == 4097:
            struct.pack_into(">Q", d, at + 0x38, IMPOSSIBLE)
            break
    else:
        raise RuntimeError("no 4097-byte inode")
    seed("xfs", "impossible-size", bytes(d))


def impossible_hfs():
    """hfsplus-xorriso-head: the data fork of the first file record with data
    (the catalog lies in the seed, its first extent holding the whole tree)."""
    d = corpus("hfs", "hfsplus-xorriso-head")
    block = struct.unpack_from(">I", d, 1024 + 40)[0]
    catalog = struct.unpack_from(">I", d, 1024 + 272 + 16)[0] * block
    node = struct.unpack_from(">H", d, catalog + 14 + 18)[0]
    for n in range(1, struct.unpack_from(">I", d, catalog + 14 + 22)[0]):
        base = catalog + n * node
        if base + node > len(d) or struct.unpack_from(">b", d, base + 8)[0] != -1:
            continue
        for r in range(struct.unpack_from(">H", d, base + 10)[0]):
            off = base + struct.unpack_from(">H", d, base + node - 2 * (r + 1))[0]
            data = off + 2 + struct.unpack_from(">H", d, off)[0]
            if struct.unpack_from(">H", d, data)[0] == 2 and struct.unpack_from(">Q", d, data + 88)[0] > 0:
                struct.pack_into(">Q", d, data + 88, IMPOSSIBLE)
                seed("hfs", "impossible-size", bytes(d))
                return
    raise RuntimeError("no file record with data")


def impossible_size_seeds():
    for make in (impossible_fat, impossible_exfat, impossible_ext2, impossible_ntfs, impossible_xfs, impossible_hfs):
        make()


# --- directories with two names ----------------------------------------------
# Each file system with a directory that a second entry names again, a damaged
# layout that a walk must refuse at the second name: seeds above with one entry
# repointed, and the test images that hold such directories thirty levels deep.
def test_image(rel, length=None):
    with lzma.open(os.path.join(ROOT, "tests", "data", "fs", rel + ".img.xz")) as f:
        return f.read(length) if length else f.read()


def fat_second_name(d):
    """The first sub-directory of a FAT12/16 root listed again as TWICE."""
    bps, _, reserved, fats, root_entries = struct.unpack_from("<HBHBH", d, 11)
    root = (reserved + fats * struct.unpack_from("<H", d, 22)[0]) * bps
    entries = range(root, root + 32 * root_entries, 32)
    first = next(o for o in entries if d[o] not in (0, 0xE5) and d[o + 11] & 0x10 and d[o + 11] != 0x0F)
    free = next(o for o in entries if d[o] in (0, 0xE5))
    d[free:free + 32] = b"TWICE      " + d[first + 11:first + 32]
    return bytes(d)


def exfat_second_name(d):
    """The first sub-directory of the exFAT root listed again as "Twice"."""
    heap, _, root_cluster = struct.unpack_from("<III", d, 88)
    csize = 1 << (d[108] + d[109])
    o = heap * (1 << d[108]) + (root_cluster - 2) * csize
    while not (d[o] == 0x85 and struct.unpack_from("<H", d, o + 4)[0] & 0x10):
        o += 32
    s = d[o + 32:o + 64]
    sets = exfat_entry_set("Twice", 0x10, struct.unpack_from("<I", s, 20)[0], struct.unpack_from("<Q", s, 24)[0],
                           s[1] & 2)
    while d[o] != 0:
        o += 32
    d[o:o + len(sets)] = sets
    return bytes(d)


def xfs_second_name(d, name, other):
    """In the short-form root of a v4 XFS volume without file-type bytes, the
    entry `name` names the inode of `other`."""
    block, = struct.unpack_from(">I", d, 4)
    root, = struct.unpack_from(">Q", d, 56)
    inode_size, = struct.unpack_from(">H", d, 104)
    inopblog, agblklog = d[123], d[124]
    agino = root & ((1 << (inopblog + agblklog)) - 1)
    at = (agino >> inopblog) * block + (agino & ((1 << inopblog) - 1)) * inode_size + 100
    o, where = at + 6, {}  # count, 8-byte count, 4-byte parent
    for _ in range(d[at]):
        n = d[o]
        where[bytes(d[o + 3:o + 3 + n]).decode()] = o + 3 + n
        o += 3 + n + 4
    d[where[name]:where[name] + 4] = d[where[other]:where[other] + 4]
    return bytes(d)


def hfs_second_name(d, name, other):
    """In an HFS+ volume whose catalog is one extent, the folder record of
    `name` carries the folder ID of `other`."""
    block, = struct.unpack_from(">I", d, 1024 + 40)
    catalog = struct.unpack_from(">I", d, 1024 + 272 + 16)[0] * block
    node_size, = struct.unpack_from(">H", d, catalog + 14 + 18)
    total, = struct.unpack_from(">I", d, catalog + 14 + 22)
    records = {}
    for n in range(1, total):
        node = catalog + n * node_size
        if node + node_size > len(d) or d[node + 8] != 0xFF:  # leaf nodes only
            continue
        for i in range(struct.unpack_from(">H", d, node + 10)[0]):
            r = node + struct.unpack_from(">H", d, node + node_size - 2 * (i + 1))[0]
            key_length, = struct.unpack_from(">H", d, r)
            length, = struct.unpack_from(">H", d, r + 6)
            value = r + 2 + key_length
            if struct.unpack_from(">H", d, value)[0] == 1:  # a folder record
                records[d[r + 8:r + 8 + 2 * length].decode("utf-16-be")] = value + 8
    d[records[name]:records[name] + 4] = d[records[other]:records[other] + 4]
    return bytes(d)


def shared_directory_seeds():
    seed("fat", "fat12-second-name", fat_second_name(corpus("fat", "fat12-small")))
    seed("exfat", "exfat-second-name", exfat_second_name(corpus("exfat", "exfat-files")))
    seed("xfs", "xfs-second-name", xfs_second_name(corpus("xfs", "xfs-v4-small"), "Empty", "Nested"))
    seed("hfs", "hfsplus-second-name",
         hfs_second_name(corpus("hfs", "hfsplus-xorriso-head"), "Empty Folder Durocun", "Level1 Gagojate"))
    # Thirty levels whose x and y both name the next (tests/data/fs/*/make_images.sh).
    seed("ext2", "ext2-shared-dirs", test_image("ext2/ext2-shared-dirs"))
    # NTFS: up to the end of $UpCase; $MFTMirr and $LogFile lie behind it.
    seed("ntfs", "ntfs-shared-dirs", test_image("ntfs/ntfs-shared-dirs", 604 * KIB))


# --- partition maps and volume list ------------------------------------------
def mbr(entries, size):
    """A disk with a classic MBR of (type, start, count) rows."""
    d = bytearray(size)
    for i, (typ, start, count) in enumerate(entries):
        struct.pack_into("<B3sB3sII", d, 446 + 16 * i, 0, b"\0\0\0", typ, b"\0\0\0", start, count)
    d[510:512] = b"\x55\xaa"
    return d


def volume_seeds():
    # Extended chain: two logical partitions, the second holding a FAT12 volume.
    d = mbr([(0x05, 4, 300)], 304 * 512)
    ebr1 = mbr([(0x01, 2, 8), (0x05, 20, 284)], 512)
    ebr2 = mbr([(0x01, 2, 280)], 512)
    d[4 * 512:5 * 512] = ebr1
    d[24 * 512:25 * 512] = ebr2
    fat = blank("part.img", 280 * 512)
    run("mkfs.fat", "-F", "12", "-s", "1", "--invariant", fat)
    d[26 * 512:306 * 512] = open(fat, "rb").read()
    d = d[:306 * 512]
    seed("volume", "mbr-extended-fat", bytes(d))
    # Protective MBR and a GPT with two partitions.
    g = blank("gpt.img", 200 * 512)
    run("sgdisk", "-o", "-n", "1:34:99", "-t", "1:0700", "-n", "2:100:160", "-t", "2:8300", g)
    seed("volume", "gpt-two", open(g, "rb").read())
    # LVM2: the physical volume of the fixture, moved to start at sector 8.
    lvm = fixture("fs/lvm.img")
    head = read(lvm, 0, 512)
    start = struct.unpack_from("<I", head, 446 + 8)[0]
    pv = read(lvm, start * 512, 64 * KIB)
    d = mbr([(0x8E, 8, 8192)], 8 * 512) + pv
    seed("volume", "lvm-pv", bytes(d))
    # The fixtures' own sector 0 and partition table sectors.
    seed("volume", "gpt-multi-head", read(fixture("fs/gpt-multi.img"), 0, 34 * 512))
    seed("volume", "vmfs-type", bytes(mbr([(0xFB, 1, 16), (0x07, 17, 16), (0xAF, 33, 16)], 64 * 512)))
    whole_volume_seeds()


def whole_volume_seeds():
    """A file system that fills the disk with no partition map (a partition copied
    out with dd), found as one volume at sector 0. Each must open its usage map
    over the seed alone, so the volume must fit in it whole."""
    for target, name in (("ntfs", "ntfs-small"), ("fat", "fat12-small"), ("exfat", "exfat-files"),
                         ("xfs", "xfs-v4-small")):
        with open(os.path.join(OUT, target, name), "rb") as f:
            seed("volume", "whole-" + target, f.read())
    p = blank("whole-ext2.img", 192 * KIB)
    run("mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-N", "64", "-E", "root_owner=0:0",
        "-d", tree(small=True), p, env=dict(os.environ, E2FSPROGS_FAKE_TIME="1000000000"))
    seed("volume", "whole-ext2", open(p, "rb").read())
    # macOS puts the allocation file, the B-trees and the catalog at the volume's
    # start (xorriso puts the allocation file at its end), so its head suffices.
    seed("volume", "whole-hfs", last_nonzero_at(fixture("public/hfsplus-macos-mbr.img"), 2048 * 512, 1024 * KIB))


# --- image formats -----------------------------------------------------------
def image_seed(name, ext_index, image, companion=None, companion_is_parent=False):
    control = ext_index
    body = b""
    if companion is not None:
        control |= 0x80 | (0x40 if companion_is_parent else 0)
        body = struct.pack("<H", len(companion)) + companion
    seed("image", name, bytes([control]) + body + image)


# Slots of fuzz_image.cpp: an extension, the last ones an open by type.
EXT = {e: i for i, e in enumerate(["img", "vmdk", "dsk", "vhd", "qcow", "hdd", "vdi", "hdi", "thd", "nhd", "h0",
                                   "fdi", "d88", "nfd", "dcp", "2hd", "imz", "rom", "bin", "h3", "dcu", "2dd", "1",
                                   "as-legacy-vmdk", "as-legacy-vmdk-split", "as-legacy-vmdk-child",
                                   "as-legacy-vmdk-split-child"])}


def image_seeds():
    disk = bytes(mbr([(0x01, 1, 7)], 8 * 512))
    # FDI: 4096-byte header record, data of 1 cylinder x 2 heads x 4 sectors x 512 bytes.
    h = bytearray(4096)
    struct.pack_into("<IIIIIIII", h, 0, 0, 0, 4096, len(disk), 512, 4, 2, 1)
    image_seed("fdi", EXT["fdi"], bytes(h) + disk)
    # THD: one cylinder of 8 x 33 x 256 bytes behind a 256-byte header.
    h = bytearray(256)
    struct.pack_into("<I", h, 0, 1)
    image_seed("thd", EXT["thd"], bytes(h) + disk + bytes(8 * 33 * 256 - len(disk)))
    # NHD: 512-byte header, 1 cylinder x 2 heads x 4 sectors x 512.
    h = bytearray(512)
    h[0:15] = b"T98HDDIMAGE.R0\0"
    struct.pack_into("<IIHHH", h, 272, 512, 1, 2, 4, 512)
    image_seed("nhd", EXT["nhd"], bytes(h) + disk)
    # "VHD1.00": 220-byte header, 1 cylinder x 2 heads x 4 sectors x 512.
    h = bytearray(220)
    h[0:8] = b"VHD1.00\0"
    struct.pack_into("<HBBH", h, 142, 512, 4, 2, 1)
    image_seed("hdd100", EXT["hdd"], bytes(h) + disk)
    # NFD R1 header with a too-small data area (refused).
    h = bytearray(960)
    h[0:15] = b"T98FDDIMAGE.R1\0"
    struct.pack_into("<I", h, 272, 960)
    h[277] = 2
    image_seed("nfd-r1-short", EXT["nfd"], bytes(h) + disk)
    # A raw disk with its ".mxi" descriptor.
    mxi = b"MXI\r\n0\r\n8\r\n2\r\n4\r\n512\r\n"
    image_seed("mxi-raw", EXT["bin"], disk, mxi)
    # An overlay over a raw underlying file, one 64 KiB block mapped.
    o = bytearray(2048 + 3 * 1024 + 65536)
    o[0:4] = b"MVT "
    struct.pack_into("<IIIIIIII", o, 8, 1, 0, 0, 0, 8, 0, 2, 4)
    struct.pack_into("<I", o, 40, 512)
    o[512:512 + 11] = b"parent.img\0"
    struct.pack_into("<I", o, 1024, 2048 // 512)               # top[0] -> second table at 2048
    struct.pack_into("<I", o, 2048, 3072 // 512)               # second[0] -> third table at 3072
    struct.pack_into("<I", o, 3072, 5120 // 512)               # third[0] -> block at 5120
    o[5120:5120 + 512] = disk[:512]
    image_seed("overlay-raw", EXT["bin"], bytes(o), disk, companion_is_parent=True)
    image_seed("plain-mbr", EXT["img"], disk)
    container_seeds(disk)


# --- container and floppy formats -------------------------------------------
# Shrunk to a few KiB: headers taken from the fixtures where one exists, with
# the disk size cut to a few blocks and the tables rebuilt for it.
def vhd_checksum(b, at):
    b[at:at + 4] = b"\0\0\0\0"
    struct.pack_into(">I", b, at, ~sum(b) & 0xFFFFFFFF)


def vhd_footer(template, size, disk_type, data_offset):
    f = bytearray(template)
    struct.pack_into(">Q", f, 16, data_offset)
    struct.pack_into(">QQ", f, 40, size, size)
    struct.pack_into(">HBB", f, 56, 1, 4, size // 512 // 4)
    struct.pack_into(">I", f, 60, disk_type)
    vhd_checksum(f, 64)
    return f


def vhd_dynamic(template, data, block=4096, parent=None):
    """Footer copy, dynamic header, BAT (block 0 stored, 1 absent), block 0, footer."""
    size = 2 * block
    foot = vhd_footer(template, size, 4 if parent else 3, 512)
    h = bytearray(read(fixture("containers/vhd-dynamic.vhd"), 512, 1024))
    struct.pack_into(">QII", h, 16, 1536, 0x10000, 2)
    struct.pack_into(">I", h, 32, block)
    if parent:
        name = parent.encode("utf-16-be")
        h[64:64 + 512] = name + bytes(512 - len(name))
        loc = parent.encode("utf-16-le")
        h[576:576 + 8 * 24] = bytes(8 * 24)
        struct.pack_into(">4sIIIQ", h, 576, b"W2ru", 512, len(loc), 0, 2048 + 512 + block)
    vhd_checksum(h, 36)
    bat = bytearray(b"\xff" * 512)
    struct.pack_into(">I", bat, 0, 2048 // 512)
    body = bytes(foot) + bytes(h) + bytes(bat) + b"\xff" * 512 + data[:block].ljust(block, b"\0")
    if parent:
        body += loc.ljust(512, b"\0")
    return body + bytes(foot)


def container_seeds(disk):
    raw = last_nonzero(fixture("containers/raw-base.img"))[:64 * KIB]
    mbr_disk = disk
    # VHD fixed (and the same bytes through the fixed variant), dynamic, differencing.
    foot = read(fixture("containers/vhd-fixed.vhd"), 33562624, 512)
    image_seed("vhd-fixed", EXT["vhd"], mbr_disk[:4096] + vhd_footer(foot, 4096, 2, 0xFFFFFFFFFFFFFFFF))
    dyn_foot = read(fixture("containers/vhd-dynamic.vhd"), 0, 512)
    image_seed("vhd-dynamic", EXT["vhd"], vhd_dynamic(dyn_foot, raw))
    image_seed("vhd-bochs", EXT["vhd"], vhd_dynamic(read(fixture("containers/vhd-bochs.vhd"), 0, 512), raw))
    image_seed("vhd-diff", EXT["vhd"], vhd_dynamic(dyn_foot, raw[4096:], parent="parent.img"),
               vhd_dynamic(dyn_foot, raw), companion_is_parent=True)
    # VDI: 4 KiB blocks, block 0 stored, block 1 absent.
    for name, t in (("vdi-dynamic", 1), ("vdi-static", 2)):
        h = bytearray(read(fixture("containers/%s.vdi" % name), 0, 512))
        struct.pack_into("<I", h, 76, t)
        struct.pack_into("<II", h, 340, 512, 1024)
        struct.pack_into("<QIIII", h, 368, 8192, 4096, 0, 2, t)
        m = struct.pack("<II", 0, 0xFFFFFFFF if t == 1 else 1).ljust(512, b"\xff")
        image_seed(name, EXT["vdi"], bytes(h) + m + raw[:4096] + (raw[4096:8192] if t == 2 else b""))
    # QCOW version 1: one L2 table, two data clusters, a compressed cluster.
    for name, crypt in (("qcow-plain", 0), ("qcow-aes", 1)):
        q = bytearray(read(fixture("containers/%s.qcow" % name), 0, 48))
        struct.pack_into(">QI", q, 8, 0, 0)
        struct.pack_into(">Q", q, 24, 3 * 4096)
        struct.pack_into(">I", q, 36, crypt)
        struct.pack_into(">Q", q, 40, 512)
        l1 = struct.pack(">Q", 4096).ljust(4096 - 512, b"\0")
        l2 = struct.pack(">QQ", 8192, 12288).ljust(4096, b"\0")
        image_seed(name, EXT["qcow"], bytes(q).ljust(512, b"\0") + l1 + l2 + raw[:8192])
        if not crypt:
            plain_qcow = bytes(q).ljust(512, b"\0") + l1 + l2 + raw[:8192]
    q = bytearray(read(fixture("containers/qcow-plain.qcow"), 0, 48))
    struct.pack_into(">Q", q, 24, 2 * 4096)
    struct.pack_into(">Q", q, 40, 512)
    import zlib
    co = zlib.compressobj(9, zlib.DEFLATED, -12)
    packed = co.compress(raw[:4096]) + co.flush()
    l1 = struct.pack(">Q", 4096).ljust(4096 - 512, b"\0")
    # bit 63 compressed; size in bits 62-(63-cluster bits), offset below
    cbits = 63 - 12
    l2 = struct.pack(">Q", (1 << 63) | (len(packed) << cbits) | 8192).ljust(4096, b"\0")
    image_seed("qcow-compressed", EXT["qcow"], bytes(q).ljust(512, b"\0") + l1 + l2 + packed)
    q = bytearray(read(fixture("containers/qcow-plain.qcow"), 0, 48))
    struct.pack_into(">QI", q, 8, 48, 10)
    struct.pack_into(">Q", q, 24, 3 * 4096)
    struct.pack_into(">Q", q, 40, 512)
    q += b"parent.img"
    l2 = struct.pack(">QQ", 0, 8192).ljust(4096, b"\0")
    image_seed("qcow-child", EXT["qcow"], bytes(q).ljust(512, b"\0") + l1 + l2 + raw[4096:8192],
               plain_qcow, companion_is_parent=True)
    # Bochs growing redolog: 4 KiB extents, extent 0 stored.
    b = bytearray(read(fixture("containers/bochs-growing.img"), 0, 512))
    struct.pack_into("<IIII", b, 68, 512, 2, 512, 4096)
    struct.pack_into("<QI", b, 84, 8192, 0)
    image_seed("bochs", EXT["img"], bytes(b) + struct.pack("<II", 0, 0xFFFFFFFF) + b"\xff" * 512 + raw[:4096])
    # Parallels expanding image: 16 one-sector blocks, 12 stored; and a bundle over it.
    p = bytearray(read(fixture("containers/parallels-bundle-1snap.hdd/disk.hdd.0.{c}.hds"), 0, 64))
    struct.pack_into("<IIIIQ", p, 20, 1, 16, 1, 16, 16)
    struct.pack_into("<I", p, 48, 1)
    bat = struct.pack("<16I", *[1 + i if i < 12 else 0 for i in range(16)])
    prl = bytes(p) + bat.ljust(448, b"\0") + raw[:12 * 512]
    image_seed("parallels", EXT["hdd"], prl)
    x = open(os.path.join(FIXTURES, "containers/parallels-bundle-1snap.hdd/DiskDescriptor.xml"), "rb").read()
    x = x.replace(b"65520", b"16").replace(b"<Cylinders>65</Cylinders>", b"<Cylinders>1</Cylinders>")
    x = x.replace(b"disk.hdd.0.{c}.hds", b"parent.img")
    image_seed("parallels-bundle", EXT["hdd"], x, prl, companion_is_parent=True)
    # VMDK: sparse extent cut to its tables and first grains, stream cut, a
    # descriptor over a flat extent; the sparse one also through the older reader.
    def vmdk_cut(length):
        """The sparse extent's first bytes, grain tables naming only grains inside."""
        v = bytearray(read(fixture("containers/vmdk-sparse.vmdk"), 0, length))
        for d in struct.unpack_from("<QQ", v, 48):
            gt = struct.unpack_from("<I", v, d * 512)[0]
            for i in range(512):
                if struct.unpack_from("<I", v, gt * 512 + 4 * i)[0] + 128 > length // 512:
                    struct.pack_into("<I", v, gt * 512 + 4 * i, 0)
        return v

    v = vmdk_cut(128 * KIB)
    image_seed("vmdk-sparse", EXT["vmdk"], bytes(v))
    image_seed("vmdk-stream-cut", EXT["vmdk"], read(fixture("containers/vmdk-stream.vmdk"), 0, 48 * KIB))
    desc = open(os.path.join(FIXTURES, "containers/vmdk-flat.vmdk"), "rb").read().rstrip(b"\0 ")
    desc = desc.replace(b'RW 65520 FLAT "vmdk-flat-flat.vmdk" 0', b'RW 16 FLAT "parent.img" 0')
    desc = desc.replace(b'"65"', b'"1"')
    image_seed("vmdk-flat", EXT["vmdk"], desc, raw[:8192], companion_is_parent=True)
    # COWD: a single file of 256 sectors, 16-sector grains, grains 0 and 3 stored.
    c = bytearray(9 * 512)
    c[0:4] = b"COWD"
    struct.pack_into("<IIIIIII", c, 4, 1, 3, 256, 16, 4, 1, 9 + 32)
    struct.pack_into("<III", c, 32, 1, 16, 16)
    struct.pack_into("<III", c, 1056, 0, 5, 0)
    struct.pack_into("<I", c, 1636, 5)
    c[1640:1644] = b"ide\0"
    struct.pack_into("<II", c, 1648, 0, 1)
    struct.pack_into("<I", c, 4 * 512, 5)
    struct.pack_into("<II", c, 5 * 512, 9, 0)
    struct.pack_into("<I", c, 5 * 512 + 12, 9 + 16)
    image_seed("cowd", EXT["dsk"], bytes(c) + raw[:8192] + raw[8192:16384])
    # Numbered chain: "disk.1" over "disk.0", 4 KiB clusters.
    def chain(table, clusters):
        h = struct.pack("<IIII", 0x02468ACE, 1, 4096, len(table)).ljust(256, b"\0")
        h += struct.pack("<%dI" % len(table), *table)
        return h.ljust(4096, b"\0") + b"".join(clusters)
    image_seed("chain", EXT["1"], chain([0xFFFFFFFF, 0], [raw[4096:8192]]),
               chain([0, 1], [raw[:4096], raw[4096:8192]]), companion_is_parent=True)
    # D88: 80 tracks of 8 x 512 bytes; every track entry names the one stored track.
    d = bytearray(688)
    d[0:5] = b"FUZZ\0"
    track = b"".join(struct.pack("<BBBBHBBB5sH", 0, 0, 1 + i, 2, 8, 0, 0, 0, b"", 512) + mbr_disk[:512]
                     for i in range(8))
    struct.pack_into("<I", d, 28, 688 + len(track))
    for t in range(80):
        struct.pack_into("<I", d, 32 + 4 * t, 688)
    image_seed("d88", EXT["d88"], bytes(d) + track)
    # DCP: media 4 (160 tracks of 8 x 512), only track 0 stored.
    h = bytearray(162)
    h[0] = 4
    h[1] = 1
    image_seed("dcp", EXT["dcp"], bytes(h) + mbr_disk[:4096])
    # Index file with its ".DAT": one cylinder, 2 tracks of 2 sectors, one not stored.
    idx = bytearray(b"ver 1.10  " + bytes([1]))
    for t in range(2):
        idx += bytes([2, 1])
        for s_ in range(2):
            st = 1 if (t, s_) == (1, 1) else 0
            idx += bytes([st, 0xE5, 0, 0, 0, 2, 0, 0])
    image_seed("index-dat", EXT["2hd"], bytes(idx), mbr_disk[:3 * 512], companion_is_parent=True)
    # FICT: one entry of 4 one-sector cylinders: stored, filled, stored, LZHUF-looking bytes.
    blocks = [b"\0" + struct.pack("<H", 512) + b"\0\0" + raw[:512],
              b"\0" + struct.pack("<H", 512) + b"\0\3" + b"\xe5",
              b"\0" + struct.pack("<H", 512) + b"\0\0" + raw[512:1024],
              b"\0" + struct.pack("<H", 512) + b"\0\1" + raw[1024:1100]]
    offsets, at = [], 117
    for blk in blocks:
        offsets.append(at)
        at += len(blk)
    e = bytearray(117)
    struct.pack_into("<I", e, 0, at + 16)
    e[5:9] = b"FUZZ"
    struct.pack_into("<H", e, 86, 512)
    struct.pack_into("<H", e, 94, 4)
    struct.pack_into("<H", e, 99, 1)
    struct.pack_into("<H", e, 101, 1)
    entry = bytes(e) + b"".join(blocks) + struct.pack("<4I", *offsets)
    image_seed("fict", EXT["img"], b"FICT".ljust(94, b"\0") + entry + entry)
    # Zipped 1.44 MB floppy (deflated: the zeros pack to little).
    import io
    import zipfile
    z = io.BytesIO()
    with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("disk.img", mbr_disk.ljust(1474560, b"\0"))
    image_seed("zip-floppy", EXT["imz"], z.getvalue())


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    try:
        for make in (fat_seeds, exfat_seeds, ext2_seeds, ntfs_seeds, xfs_seeds, hfs_seeds, impossible_size_seeds,
                     shared_directory_seeds,
                     volume_seeds, image_seeds):
            make()
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)
    for target in sorted(os.listdir(OUT)):
        folder = os.path.join(OUT, target)
        total = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
        print("%-8s %3d seeds %7d bytes" % (target, len(os.listdir(folder)), total))


if __name__ == "__main__":
    main()
