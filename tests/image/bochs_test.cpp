// Bochs redologs and numbered-chain images: the growing redolog fixture by
// detection, hand-built growing and undoable redologs and chains, and
// hostile headers, catalogs and cluster tables.
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "image/bochs_image.h"
#include "image/chain_image.h"
#include "support/test_seams.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"
#include "tests/image/image_test_util.h"

namespace {

// The i >> 9 term shifts the pattern every 512 bytes, so a sector read from the wrong place shows
// up. Pattern(5, 600) = 145 + 6600 + 1 = 6746, which is 90 as a byte.
uint8_t Pattern(uint32_t seed, uint64_t i) { return uint8_t(seed * 29 + i * 11 + (i >> 9)); }

void PutLe64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::string FreshFolder(const std::string& name) {
  // A running serial gives each call a new folder, because mkdir fails on one that already exists.
  static int serial = 0;
  std::string dir = Scratch(name + "-" + std::to_string(++serial));
  EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
  // The trailing slash lets callers append file names directly.
  return dir + "/";
}

int OpenAs(Image& img, const std::string& path, int32_t type) { return ImageOpenAs(img.h, path.c_str(), true, type); }

// ---- Bochs redologs ----

// A redolog with a 512-byte header, its catalog right behind it and extents
// appended as they are allocated.
struct Redolog {
  Bytes bytes;
  // allocated counts the extents placed so far and is the next value written into a catalog entry.
  uint32_t entries, extentSize, bitmapSectors, extentSectors, allocated = 0;
  std::vector<std::set<uint32_t>> stored;  // per extent: the sectors it holds
  std::vector<int64_t> position;           // per extent: file offset, -1 when not allocated
  Redolog(const char* subtype, uint32_t entries, uint32_t bitmapSize, uint32_t extentSize, uint64_t diskSize)
      : bytes(512 + 4 * size_t(entries), 0xFF),
        entries(entries),
        extentSize(extentSize),
        bitmapSectors((bitmapSize + 511) / 512),
        extentSectors((extentSize + 511) / 512),
        stored(entries),
        position(entries, -1) {
    // The buffer starts filled with 0xFF, so every catalog entry reads 0xFFFFFFFF (not allocated);
    // only the 512-byte header is cleared before its fields are set.
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    PutText(bytes, 0, "Bochs Virtual HD Image");
    PutText(bytes, 32, "Redolog");
    PutText(bytes, 48, subtype);
    // The header fields are: version at 64, header size at 68, catalog entries at 72, bitmap bytes
    // at 76, extent bytes at 80 and disk size at 88.
    PutLe32(bytes, 64, 0x00010000);
    PutLe32(bytes, 68, 512);
    PutLe32(bytes, 72, entries);
    PutLe32(bytes, 76, bitmapSize);
    PutLe32(bytes, 80, extentSize);
    PutLe64(bytes, 88, diskSize);
  }
  // Extent e takes the next place; the listed sectors are stored (their bits
  // set), every data byte of the extent is Pattern(e, offset).
  void Allocate(uint32_t e, const std::set<uint32_t>& sectors) {
    // The catalog holds the extent's place among the allocated extents, not a byte offset.
    // Allocate(5, ...) followed by Allocate(2, ...) stores 0 for extent 5 and 1 for extent 2.
    PutLe32(bytes, 512 + 4 * size_t(e), allocated++);
    size_t at = bytes.size();
    position[e] = int64_t(at);
    stored[e] = sectors;
    // With 8 entries, the first extent starts at 544, right after the 32-byte catalog. With a
    // 512-byte bitmap and 4096-byte extents, it takes 1 bitmap sector plus 8 data sectors.
    bytes.resize(at + (size_t(bitmapSectors) + extentSectors) * 512, 0);
    // Sector s sets bit s % 8 of bitmap byte s / 8, so sectors {1, 2} give a first bitmap byte of
    // 6.
    for (uint32_t s : sectors) bytes[at + s / 8] |= uint8_t(1u << (s % 8));
    size_t data = at + size_t(bitmapSectors) * 512;
    // Unstored sectors are filled with pattern bytes too, so a reader that ignores the bitmap
    // returns wrong data.
    for (size_t i = 0; i < size_t(extentSectors) * 512; ++i) bytes[data + i] = Pattern(e, i);
  }
  // The disk: stored sectors from the extents, the rest from `base` (zeros
  // when empty).
  Bytes Disk(uint64_t size, const Bytes& base = Bytes()) const {
    Bytes d = base.empty() ? Bytes(size, 0) : base;
    for (uint64_t i = 0; i < size; ++i) {
      // With 4096-byte extents, byte 21000 is offset 520 of extent 5, in sector 1; it takes the
      // extent's pattern only if sector 1 was listed for extent 5.
      uint32_t e = uint32_t(i / extentSize), o = uint32_t(i % extentSize);
      if (stored[e].count(o / 512)) d[i] = Pattern(e, o);
    }
    return d;
  }
  std::string Write(const std::string& path) const {
    WriteWholeFile(path, bytes);
    return path;
  }
};

// SHA-256 of the whole virtual disk, read in pieces of odd sizes.
std::string DiskSha(ImageHandle* h, uint64_t size) {
  // The sizes are odd, some not sector multiples and one above 1 MiB, so reads start and end
  // mid-sector and mid-extent; the buffer fits the largest piece.
  static const uint32_t kPieces[] = {4097, 511, 65539, 1, 1048589, 3000, 777777};
  Sha256 s;
  Sha256Init(&s);
  Bytes buf(1048589);
  uint64_t pos = 0;
  for (size_t i = 0; pos < size; ++i) {
    uint32_t n = kPieces[i % (sizeof kPieces / sizeof kPieces[0])];
    if (n > size - pos) n = uint32_t(size - pos);
    int rc = ImageRead(h, pos, n, buf.data());
    // A failed read returns text instead of a hash, so the caller's EXPECT_EQ message names the
    // position and the code.
    if (rc != 0) return "read failed at " + std::to_string(pos) + ": " + std::to_string(rc);
    Sha256Update(&s, buf.data(), n);
    pos += n;
  }
  return Sha256HexFinal(&s);
}

bool ManifestDisk(const std::string& rel, uint64_t* bytes, std::string* sha) {
  Manifest m;
  if (!LoadManifest(rel, &m)) return false;
  for (const std::string& c : m.comments) {
    size_t at = c.find("virtual disk: ");
    size_t h = c.find("sha256 ");
    // Only a comment holding both markers counts. The size is the decimal number after the first
    // marker; the hash is the 64 characters after the second.
    if (at == std::string::npos || h == std::string::npos) continue;
    *bytes = std::strtoull(c.c_str() + at + 14, nullptr, 10);
    *sha = c.substr(h + 7, 64);
    return true;
  }
  return false;
}

TEST(BochsFixture, GrowingRedologByDetection) {
  uint64_t size;
  std::string sha;
  ASSERT_TRUE(ManifestDisk("containers/bochs-growing", &size, &sha));
  std::string path = FixtureImagePath("containers/bochs-growing");
  ASSERT_FALSE(path.empty());
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_BOCHS);
  ImageGeometry g = img.Geometry();
  // 65520 sectors are 65 cylinders of 16 heads and 63 sectors.
  EXPECT_EQ(g.totalSectors, 65520u);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  ASSERT_EQ(DiskBytes(g), size);
  EXPECT_FALSE(BochsImageIsUndoable(static_cast<BochsImage*>(img.h->record)));
  EXPECT_EQ(DiskSha(img.h, size), sha);
}

TEST(BochsFixture, VersionTwoIsRefused) {
  std::string path = FixtureImagePath("containers/refused/bochs-growing-v2");
  ASSERT_FALSE(path.empty());
  Image img;
  EXPECT_EQ(OpenAs(img, path, IMG_BOCHS), ERR_BAD_FORMAT);
  // A refused open leaves the handle untyped.
  EXPECT_EQ(img.h->type, IMG_NONE);
}

TEST(Bochs, GrowingAndUndoableRedologs) {
  for (const char* subtype : {"Growing", "Undoable"}) {
    // 8 extents of 8 sectors; two allocated (in reverse order), partly stored.
    Redolog r(subtype, 8, 512, 4096, 32768);
    r.Allocate(5, {1, 2});
    r.Allocate(2, {0, 3, 7});
    std::string path = r.Write(Scratch(std::string("bochs-") + subtype + ".img"));
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0) << subtype;
    EXPECT_EQ(img.h->type, IMG_BOCHS);
    EXPECT_EQ(BochsImageIsUndoable(static_cast<BochsImage*>(img.h->record)), subtype[0] == 'U');
    ImageGeometry g = img.Geometry();
    // 8 extents of 4096 bytes make 32768 bytes, which is 64 sectors.
    EXPECT_EQ(g.totalSectors, 64u);
    EXPECT_EQ(g.heads, 16u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    ExpectDiskEquals(img.h, r.Disk(32768));
  }
}

TEST(Bochs, UndoableRedologOverABase) {
  Redolog r("Undoable", 8, 512, 4096, 32768);
  r.Allocate(3, {0, 5});
  std::string path = r.Write(Scratch("bochs-undo.img"));
  Bytes base(32768);
  for (size_t i = 0; i < base.size(); ++i) base[i] = Pattern(99, i);
  WriteWholeFile(Scratch("bochs-base.img"), base);
  Image img;
  ASSERT_EQ(OpenAs(img, path, IMG_BOCHS), 0);
  BochsImage* rec = static_cast<BochsImage*>(img.h->record);
  // A missing base file fails to open and leaves no base attached.
  EXPECT_EQ(BochsImageOpenBase(rec, Scratch("bochs-absent.img").c_str()), ERR_OPEN_FAILED);
  EXPECT_EQ(rec->base, nullptr);
  // A base shorter than the redolog's disk is refused.
  WriteWholeFile(Scratch("bochs-short.img"), Bytes(32767, 0));
  EXPECT_EQ(BochsImageOpenBase(rec, Scratch("bochs-short.img").c_str()), ERR_BAD_FORMAT);
  ASSERT_EQ(BochsImageOpenBase(rec, Scratch("bochs-base.img").c_str()), 0);
  // Sectors 0 and 5 of extent 3 come from the redolog; every other byte comes from the base.
  ExpectDiskEquals(img.h, r.Disk(32768, base));
}

TEST(Bochs, ExtentSizeNotAWholeSectorCount) {
  // 1,000-byte extents take 2 data sectors each; reads split at multiples
  // of 1,000 bytes. 10 entries cover 10,000 bytes: a disk of 19 sectors.
  Redolog r("Growing", 10, 1, 1000, 9728);
  r.Allocate(0, {0, 1});
  r.Allocate(9, {1});
  r.Allocate(4, {0});
  std::string path = r.Write(Scratch("bochs-1000.img"));
  Image img;
  ASSERT_EQ(OpenAs(img, path, IMG_BOCHS), 0);
  EXPECT_EQ(static_cast<BochsImage*>(img.h->record)->extentSectors, 2u);
  ExpectDiskEquals(img.h, r.Disk(9728));
  // 10,240 bytes (within the capacity of 10 x 2 sectors) would need an
  // 11th extent.
  PutLe64(r.bytes, 88, 10240);
  r.Write(path);
  Image big;
  EXPECT_EQ(OpenAs(big, path, IMG_BOCHS), ERR_BAD_FORMAT);
}

TEST(Bochs, DiskSizeFromEitherPlace) {
  // 512 entries of 64 KiB: a capacity of 32 MiB.
  const uint64_t mib = 1048576;
  struct Case {
    uint64_t at88, at84;  // at84 written first; at88 overlaps its high half
    bool writeAt84;
    uint64_t want;        // 0: refused
  };
  // The second case writes 20 MiB at 84, then zero at 88. That clears the high half of the value
  // at 84, leaving the value at 84 as the only size.
  const Case cases[] = {
      {32 * mib, 0, false, 32 * mib},
      {0, 20 * mib, true, 20 * mib},
      {16 * mib, 0, false, 0},           // exactly half the capacity
      {16 * mib + 512, 0, false, 16 * mib + 512},
      {33 * mib, 0, false, 0},           // above the capacity
      {0, 0, true, 0},
  };
  for (const Case& c : cases) {
    // The constructor leaves the disk size at 88 zero, so each case sets the size fields itself.
    Redolog r("Growing", 512, 512, 65536, 0);
    if (c.writeAt84) PutLe64(r.bytes, 84, c.at84);
    PutLe64(r.bytes, 88, c.at88);
    std::string path = r.Write(Scratch("bochs-size.img"));
    Image img;
    int rc = OpenAs(img, path, IMG_BOCHS);
    if (c.want == 0) {
      EXPECT_EQ(rc, ERR_BAD_FORMAT) << c.at88 << " " << c.at84;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.at88 << " " << c.at84;
    EXPECT_EQ(DiskBytes(img.Geometry()), c.want);
  }
}

struct RedologDamage {
  const char* name;
  void (*apply)(Redolog& r);
  int rc;
  bool beforeCatalog;  // refused before the catalog is allocated
};

// Each damage is applied to a valid redolog with extent 2 allocated, whose catalog entry sits at
// byte 520.
const RedologDamage kRedologDamage[] = {
    {"version 2", [](Redolog& r) { PutLe32(r.bytes, 64, 0x00020000); }, ERR_BAD_FORMAT, true},
    {"subtype", [](Redolog& r) { PutText(r.bytes, 48, "Volatile"); }, ERR_BAD_FORMAT, true},
    {"subtype without NUL", [](Redolog& r) { PutText(r.bytes, 48, "Growing!"); }, ERR_BAD_FORMAT, true},
    {"magic", [](Redolog& r) { r.bytes[0] = 'b'; }, ERR_BAD_FORMAT, true},
    {"type", [](Redolog& r) { PutText(r.bytes, 32, "Growing"); }, ERR_BAD_FORMAT, true},
    {"zero extent size", [](Redolog& r) { PutLe32(r.bytes, 80, 0); }, ERR_BAD_FORMAT, true},
    {"bitmap too small", [](Redolog& r) { PutLe32(r.bytes, 76, 0); }, ERR_BAD_FORMAT, true},
    {"catalog beyond the file",
     [](Redolog& r) {
       // 0x10000000 entries need a 1 GiB catalog, far past the file end. The disk size is raised
       // to match so that the size field is not what refuses the file.
       PutLe32(r.bytes, 72, 0x10000000);
       PutLe64(r.bytes, 88, uint64_t(0x10000000) * 4096);
     },
     ERR_BAD_FORMAT, true},
    {"disk beyond 32-bit sectors",
     [](Redolog& r) {
       // 0x100000 extents of 4 MiB make 4 TiB, which is 2^33 sectors. The 1024-byte bitmap covers
       // the 8192 sectors of one extent, so only the disk size is out of bounds.
       PutLe32(r.bytes, 72, 0x100000);
       PutLe64(r.bytes, 88, uint64_t(0x100000) * 4096 * 1024);
       PutLe32(r.bytes, 80, 4096 * 1024);
       PutLe32(r.bytes, 76, 1024);
     },
     ERR_BAD_FORMAT, true},
    {"extent past the end", [](Redolog& r) { PutLe32(r.bytes, 512 + 4 * 2, 1000); }, ERR_BAD_FORMAT, false},
    {"extent across the end", [](Redolog& r) { r.bytes.resize(r.bytes.size() - 1); }, ERR_BAD_FORMAT, false},
    {"huge extent index", [](Redolog& r) { PutLe32(r.bytes, 512 + 4 * 2, 0xFFFFFFFE); }, ERR_BAD_FORMAT, false},
    {"header cut short", [](Redolog& r) { r.bytes.resize(300); }, ERR_READ_FAILED, true},
    {"catalog cut short", [](Redolog& r) { r.bytes.resize(520); }, ERR_BAD_FORMAT, true},
};

TEST(Bochs, HostileHeadersAndCatalogs) {
  for (const RedologDamage& d : kRedologDamage) {
    Redolog r("Growing", 8, 512, 4096, 32768);
    r.Allocate(2, {1});
    d.apply(r);
    std::string path = r.Write(Scratch("bochs-bad.img"));
    Image img;
    EXPECT_EQ(OpenAs(img, path, IMG_BOCHS), d.rc) << d.name;
    EXPECT_EQ(img.h->type, IMG_NONE);
    if (d.beforeCatalog) {
      Image again;
      // The nth allocation fails. Because the damage is found before the catalog is allocated,
      // this open must still return the format error, not ERR_NO_MEMORY.
      g_memAllocFailAfter = 2;  // the record, then the catalog
      EXPECT_EQ(OpenAs(again, path, IMG_BOCHS), d.rc) << d.name;
      g_memAllocFailAfter = 0;
    }
  }
}

TEST(Bochs, ReadAndAllocationFailures) {
  Redolog r("Growing", 8, 512, 4096, 32768);
  r.Allocate(1, {0, 1, 2, 3, 4, 5, 6, 7});
  r.Allocate(6, {2});
  std::string path = r.Write(Scratch("bochs-fail.img"));
  for (int n : {1, 2}) {  // header, catalog
    Image img;
    // The nth host read of the open fails.
    g_readAtFailAfter = n;
    EXPECT_EQ(OpenAs(img, path, IMG_BOCHS), ERR_READ_FAILED) << n;
    g_readAtFailAfter = 0;
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  for (int n : {1, 2, 3}) {  // record, catalog, bitmap
    Image img;
    g_memAllocFailAfter = n;
    EXPECT_EQ(OpenAs(img, path, IMG_BOCHS), ERR_NO_MEMORY) << n;
    g_memAllocFailAfter = 0;
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  Image img;
  ASSERT_EQ(OpenAs(img, path, IMG_BOCHS), 0);
  Bytes want = r.Disk(32768), got(4096);
  // Extent 1's bitmap is loaded; a failed load of extent 6's must not leave
  // extent 1's standing in for it.
  ASSERT_EQ(ImageRead(img.h, 4096, 4096, got.data()), 0);
  // The first read, extent 6's bitmap, fails.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 6 * 4096, 4096, got.data()), ERR_READ_FAILED);
  g_readAtFailAfter = 2;  // the bitmap loads, the stored sector does not
  EXPECT_EQ(ImageRead(img.h, 6 * 4096, 4096, got.data()), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  // With no failure armed, extent 6's bitmap is loaded and its sector 2 is returned.
  ASSERT_EQ(ImageRead(img.h, 6 * 4096, 4096, got.data()), 0);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + 6 * 4096));
  // Unallocated extents need no host read.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 0, 4096, got.data()), 0);
  g_readAtFailAfter = 0;
}

// ---- numbered-chain images ----

struct ChainFile {
  Bytes bytes;
  uint32_t clusterSize, count;
  uint64_t dataOffset;
  // Data starts where the table ends, rounded up to a cluster: 4096-byte clusters with 1000
  // entries end the table at 4256, so data starts at 8192.
  ChainFile(uint32_t clusterSize, uint32_t count) : clusterSize(clusterSize), count(count) {
    uint64_t tableEnd = 256 + 4 * uint64_t(count);
    dataOffset = (tableEnd + clusterSize - 1) / clusterSize * clusterSize;
    bytes.assign(dataOffset, 0);
    PutLe32(bytes, 0, 0x02468ACE);
    PutLe32(bytes, 4, 1);
    PutLe32(bytes, 8, clusterSize);
    PutLe32(bytes, 12, count);
    // The 0xFF bytes make each table entry 0xFFFFFFFF, marking the cluster as not allocated.
    std::fill(bytes.begin() + 256, bytes.begin() + tableEnd, 0xFF);
  }
  void Allocate(uint32_t index, uint32_t seed) {
    // n counts the clusters already in the data area, so the table records a cluster's place, not
    // a byte offset.
    uint32_t n = uint32_t((bytes.size() - dataOffset) / clusterSize);
    PutLe32(bytes, 256 + 4 * size_t(index), n);
    size_t at = bytes.size();
    bytes.resize(at + clusterSize);
    for (uint32_t i = 0; i < clusterSize; ++i) bytes[at + i] = Pattern(seed, i);
  }
};

void Overlay(Bytes& disk, uint32_t clusterSize, uint32_t index, uint32_t seed) {
  // This writes into the expected disk what Allocate stored for the same cluster and seed. Later
  // calls override earlier ones, matching a child that hides its parents.
  for (uint32_t i = 0; i < clusterSize; ++i) disk[size_t(index) * clusterSize + i] = Pattern(seed, i);
}

TEST(Chain, ThreeLevelsByDetection) {
  std::string dir = FreshFolder("chain-three");
  // 16 clusters of 4096 bytes make 128 sectors.
  Bytes disk(16 * 4096, 0);
  ChainFile c0(4096, 16), c1(4096, 16), c2(4096, 16);
  for (uint32_t i : {0u, 1u, 2u, 7u}) {
    c0.Allocate(i, 100 + i);
    Overlay(disk, 4096, i, 100 + i);
  }
  for (uint32_t i : {5u, 1u}) {
    c1.Allocate(i, 200 + i);
    Overlay(disk, 4096, i, 200 + i);
  }
  for (uint32_t i : {9u, 5u}) {
    c2.Allocate(i, 300 + i);
    Overlay(disk, 4096, i, 300 + i);
  }
  WriteWholeFile(dir + "disk.0", c0.bytes);
  WriteWholeFile(dir + "disk.1", c1.bytes);
  WriteWholeFile(dir + "disk.2", c2.bytes);
  Image img;
  // Opening disk.2 alone has to bring in disk.1 and disk.0.
  ASSERT_EQ(ImageOpen(img.h, (dir + "disk.2").c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_CHAIN);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 128u);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  ChainImage* r = static_cast<ChainImage*>(img.h->record);
  ASSERT_NE(r->parent, nullptr);
  ChainImage* r1 = static_cast<ChainImage*>(r->parent->record);
  ASSERT_NE(r1->parent, nullptr);
  EXPECT_EQ(static_cast<ChainImage*>(r1->parent->record)->parent, nullptr);
  ExpectDiskEquals(img.h, disk);
  // A read failure in a parent comes back as such.
  Bytes buf(4096);
  g_readAtFailAfter = 1;
  // Cluster 2 is held only by disk.0, so this read passes through both parents before it fails.
  EXPECT_EQ(ImageRead(img.h, 2 * 4096, 4096, buf.data()), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
}

TEST(Chain, NamesWithoutAPredecessor) {
  std::string dir = FreshFolder("chain-alone");
  ChainFile c(512, 64);
  c.Allocate(3, 7);
  Bytes disk(64 * 512, 0);
  Overlay(disk, 512, 3, 7);
  // disk.4 is missing; disk.0 and disk.a have no predecessor to look for.
  for (const char* name : {"disk.5", "disk.0", "disk.a"}) {
    WriteWholeFile(dir + name, c.bytes);
    Image img;
    ASSERT_EQ(OpenAs(img, dir + name, IMG_CHAIN), 0) << name;
    EXPECT_EQ(static_cast<ChainImage*>(img.h->record)->parent, nullptr) << name;
    ExpectDiskEquals(img.h, disk);
  }
}

TEST(Chain, PredecessorMustMatch) {
  std::string dir = FreshFolder("chain-match");
  ChainFile child(4096, 8);
  child.Allocate(0, 1);
  WriteWholeFile(dir + "disk.1", child.bytes);
  // Another size.
  ChainFile other(4096, 9);
  WriteWholeFile(dir + "disk.0", other.bytes);
  Image a;
  // 9 clusters of 4096 give a different disk size from the child's 8.
  EXPECT_EQ(OpenAs(a, dir + "disk.1", IMG_CHAIN), ERR_BAD_FORMAT);
  // Same size in other clusters is fine.
  ChainFile same(512, 64);
  WriteWholeFile(dir + "disk.0", same.bytes);
  Image b;
  // 64 × 512 and 8 × 4096 are both 32768 bytes.
  EXPECT_EQ(OpenAs(b, dir + "disk.1", IMG_CHAIN), 0);
  // Not a chain image.
  WriteWholeFile(dir + "disk.0", Bytes(8192, 0x41));
  Image c;
  EXPECT_EQ(OpenAs(c, dir + "disk.1", IMG_CHAIN), ERR_BAD_FORMAT);
  // A folder in the predecessor's place is no file: no parent.
  unlink((dir + "disk.0").c_str());
  mkdir((dir + "disk.0").c_str(), 0700);
  Image d;
  EXPECT_EQ(OpenAs(d, dir + "disk.1", IMG_CHAIN), 0);
  EXPECT_EQ(static_cast<ChainImage*>(d.h->record)->parent, nullptr);
}

TEST(Chain, APredecessorThatIsTheImageItselfIsRefused) {
  std::string dir = FreshFolder("chain-loop");
  ChainFile c(4096, 8);
  WriteWholeFile(dir + "disk.2", c.bytes);
  ASSERT_EQ(symlink("disk.2", (dir + "disk.1").c_str()), 0);
  Image img;
  // disk.1 is a link to disk.2, so the predecessor of disk.2 is disk.2 itself.
  EXPECT_EQ(OpenAs(img, dir + "disk.2", IMG_CHAIN), ERR_BAD_FORMAT);
  // Two levels round: disk.3 -> disk.2 -> disk.1 = disk.3.
  unlink((dir + "disk.1").c_str());
  WriteWholeFile(dir + "disk.3", c.bytes);
  ASSERT_EQ(symlink("disk.3", (dir + "disk.1").c_str()), 0);
  Image img3;
  EXPECT_EQ(OpenAs(img3, dir + "disk.3", IMG_CHAIN), ERR_BAD_FORMAT);
}

TEST(Chain, DataOffsetAndClusterSizes) {
  struct Case {
    uint32_t clusterSize, count;
    int rc;
    uint64_t dataOffset;
  };
  const Case cases[] = {
      {4096, 1000, 0, 8192}, {512, 64, 0, 512},  {256, 4, 0, 512},  // no sectors at all
      {3000, 4, ERR_BAD_FORMAT, 0}, {0, 4, ERR_BAD_FORMAT, 0},
  };
  for (const Case& c : cases) {
    // The file is built with a usable cluster size, and the header field is then set to the case's
    // value, zero included.
    ChainFile f(c.clusterSize ? c.clusterSize : 512, c.count);
    PutLe32(f.bytes, 8, c.clusterSize);
    std::string path = Scratch("chain-size.x");
    WriteWholeFile(path, f.bytes);
    Image img;
    EXPECT_EQ(OpenAs(img, path, IMG_CHAIN), c.rc) << c.clusterSize;
    if (c.rc != 0) continue;
    EXPECT_EQ(static_cast<ChainImage*>(img.h->record)->dataOffset, c.dataOffset);
    EXPECT_EQ(uint64_t(img.Geometry().totalSectors), uint64_t(c.count) * (c.clusterSize / 512));
  }
  // With a cluster size below 512 the disk is empty: every read is out of range.
  ChainFile f(256, 4);
  f.Allocate(0, 1);
  WriteWholeFile(Scratch("chain-tiny.x"), f.bytes);
  Image img;
  ASSERT_EQ(OpenAs(img, Scratch("chain-tiny.x"), IMG_CHAIN), 0);
  uint8_t b;
  EXPECT_EQ(ImageRead(img.h, 0, 1, &b), ERR_OUT_OF_RANGE);
  // A zero-length read at offset 0 is accepted even on an empty disk.
  EXPECT_EQ(ImageRead(img.h, 0, 0, &b), 0);
}

TEST(Chain, ClustersBeyondFourGiB) {
  // 1 MiB clusters; cluster 3 of the disk is cluster 4,100 of the file, past
  // 4 GiB. The file is sparse.
  ChainFile f(1048576, 8);
  PutLe32(f.bytes, 256 + 4 * 3, 4100);
  std::string path = Scratch("chain-big.x");
  WriteWholeFile(path, f.bytes);
  // The table ends at 288, so data starts at 1 MiB and cluster 4100 lies at 4101 MiB; truncate
  // extends the file sparsely to cover it.
  uint64_t at = f.dataOffset + uint64_t(4100) * 1048576;
  ASSERT_EQ(truncate(path.c_str(), off_t(at + 1048576)), 0);
  Bytes cluster(1048576);
  for (size_t i = 0; i < cluster.size(); ++i) cluster[i] = Pattern(5, i);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, cluster.data(), cluster.size(), off_t(at)), ssize_t(cluster.size()));
  close(fd);
  Image img;
  ASSERT_EQ(OpenAs(img, path, IMG_CHAIN), 0);
  Bytes got(1048576 + 2);
  // The read spans from the last byte of cluster 2 to the first of cluster 4. Both are
  // unallocated, so only the middle comes from the file.
  ASSERT_EQ(ImageRead(img.h, 3 * 1048576 - 1, uint32_t(got.size()), got.data()), 0);
  EXPECT_EQ(got[0], 0);
  EXPECT_TRUE(std::equal(cluster.begin(), cluster.end(), got.begin() + 1));
  EXPECT_EQ(got.back(), 0);
  unlink(path.c_str());
}

struct ChainDamage {
  const char* name;
  void (*apply)(ChainFile& f);
  int rc;
  bool beforeTable;
};

const ChainDamage kChainDamage[] = {
    {"magic", [](ChainFile& f) { f.bytes[0] ^= 1; }, ERR_BAD_FORMAT, true},
    {"version", [](ChainFile& f) { PutLe32(f.bytes, 4, 2); }, ERR_BAD_FORMAT, true},
    {"table beyond the file", [](ChainFile& f) { PutLe32(f.bytes, 12, 0x20000000); }, ERR_BAD_FORMAT, true},
    {"disk beyond 32-bit sectors",
     [](ChainFile& f) {
       // 1 GiB clusters × 4096 make 4 TiB, which is 2^33 sectors.
       PutLe32(f.bytes, 8, 1u << 30);
       PutLe32(f.bytes, 12, 4096);
     },
     ERR_BAD_FORMAT, true},
    {"cluster past the end", [](ChainFile& f) { PutLe32(f.bytes, 256, 40); }, ERR_BAD_FORMAT, false},
    {"cluster across the end", [](ChainFile& f) { f.bytes.resize(f.bytes.size() - 1); }, ERR_BAD_FORMAT, false},
    {"huge cluster index", [](ChainFile& f) { PutLe32(f.bytes, 256, 0xFFFFFFFE); }, ERR_BAD_FORMAT, false},
    {"header cut short", [](ChainFile& f) { f.bytes.resize(255); }, ERR_READ_FAILED, true},
};

TEST(Chain, HostileHeadersAndTables) {
  for (const ChainDamage& d : kChainDamage) {
    ChainFile f(4096, 8);
    f.Allocate(0, 1);
    f.Allocate(4, 2);
    d.apply(f);
    std::string path = Scratch("chain-bad.x");
    WriteWholeFile(path, f.bytes);
    Image img;
    EXPECT_EQ(OpenAs(img, path, IMG_CHAIN), d.rc) << d.name;
    EXPECT_EQ(img.h->type, IMG_NONE);
    if (d.beforeTable) {
      Image again;
      g_memAllocFailAfter = 2;  // the record, then the table
      EXPECT_EQ(OpenAs(again, path, IMG_CHAIN), d.rc) << d.name;
      g_memAllocFailAfter = 0;
    }
  }
}

TEST(Chain, ReadAndAllocationFailuresAlongTheChain) {
  std::string dir = FreshFolder("chain-fail");
  ChainFile c0(4096, 8), c1(4096, 8);
  c0.Allocate(2, 1);
  c1.Allocate(3, 2);
  WriteWholeFile(dir + "disk.0", c0.bytes);
  WriteWholeFile(dir + "disk.1", c1.bytes);
  std::string path = dir + "disk.1";
  int failures = 0;
  // n grows until an open ends with the armed failure unreached. The counter reading 0 afterwards
  // shows that the nth read was reached and failed.
  for (int n = 1; n < 50; ++n) {
    Image img;
    g_readAtFailAfter = n;
    int rc = OpenAs(img, path, IMG_CHAIN);
    bool failed = g_readAtFailAfter == 0;
    g_readAtFailAfter = 0;
    if (!failed) {
      ASSERT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, ERR_READ_FAILED) << n;
    EXPECT_EQ(img.h->type, IMG_NONE);
    failures++;
  }
  EXPECT_EQ(failures, 4);  // header and table of each file
  failures = 0;
  // This is the same sweep over allocations. The count is checked as a lower bound because the
  // open may allocate more than the five listed.
  for (int n = 1; n < 50; ++n) {
    Image img;
    g_memAllocFailAfter = n;
    int rc = OpenAs(img, path, IMG_CHAIN);
    bool failed = g_memAllocFailAfter == 0;
    g_memAllocFailAfter = 0;
    if (!failed) {
      ASSERT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, ERR_NO_MEMORY) << n;
    EXPECT_EQ(img.h->type, IMG_NONE);
    failures++;
  }
  EXPECT_GE(failures, 5);  // record and table of each, the parent's handle
}

}  // namespace
