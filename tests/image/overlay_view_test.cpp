// "MVT " overlay images, image views, the chain rules for images named inside
// images, and the parent-fill helper.
#include <fcntl.h>

#include "image/parent_chain.h"
#include "image/image_view.h"
#include "image/overlay_image.h"
#include "image/parent_fill.h"
#include "support/test_seams.h"
#include "tests/image/image_test_util.h"

namespace {

// Size in bytes of one mapped overlay block, and the distance between the disk offsets that
// third-level table entries cover.
const uint64_t kBlock = 65536;

// Builds an overlay file in memory: header, name, top table, then tables and
// blocks appended at 512-byte positions.
struct OverlayFile {
  // The whole file, starting as 2048 zero bytes: header, then the name at byte 512, then a
  // 1024-byte top table of 256 entries at byte 1024.
  Bytes file;
  explicit OverlayFile(const std::string& name, bool raw = false, ImageGeometry g = {0, 0, 0, 0},
                       uint32_t dataOffset = 0)
      : file(2048, 0) {
    // Header words: magic at 0, the raw flag at 8, a data offset at 16, then total sectors, heads,
    // sectors per track and bytes per sector at 24, 32, 36 and 40.
    PutText(file, 0, "MVT ");
    PutLe32(file, 8, raw ? 1 : 0);
    PutLe32(file, 16, dataOffset);
    PutLe32(file, 24, g.totalSectors);
    PutLe32(file, 32, g.heads);
    PutLe32(file, 36, g.sectorsPerTrack);
    PutLe32(file, 40, g.bytesPerSector);
    // Copies at most 512 bytes. A shorter name keeps a terminator from the zero fill; a name of
    // 512 bytes has none.
    memcpy(file.data() + 512, name.data(), name.size() < 512 ? name.size() : 512);
  }
  // Returns the 512-byte unit number of the new space. Every size added here is a multiple of 512,
  // so the file length stays unit-aligned.
  uint32_t Append(size_t bytes) {
    uint32_t unit = uint32_t(file.size() / 512);
    file.resize(file.size() + bytes, 0);
    return unit;
  }
  // Reads the little-endian 32-bit entry at byte tablePos + 4 * index. A value of 0 means not
  // present; unit 0 is the header, so no table can sit there.
  uint32_t Entry(uint64_t tablePos, uint32_t index) {
    const uint8_t* p = file.data() + tablePos + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  // Puts a 64 KiB block at disk offset `at` (a multiple of 64 KiB).
  void Map(uint64_t at, uint8_t fill) {
    // Disk offset bits 32 and up pick the top entry (4 GiB each), bits 24-31 the second-level
    // entry (16 MiB each), and bits 16-23 the third-level entry (64 KiB). For example, (4 << 30) +
    // 65536 gives 1, 0, 1.
    uint32_t i1 = uint32_t(at >> 32), i2 = uint32_t(at >> 24) & 255, i3 = uint32_t(at >> 16) & 255;
    uint64_t top = 1024;
    // Lower tables are created only when an entry is still 0. They are 1024 bytes and are
    // addressed by unit number times 512.
    if (!Entry(top, i1)) PutLe32(file, top + 4 * i1, Append(1024));
    uint64_t second = uint64_t(Entry(top, i1)) * 512;
    if (!Entry(second, i2)) PutLe32(file, second + 4 * i2, Append(1024));
    uint64_t third = uint64_t(Entry(second, i2)) * 512;
    uint32_t block = Append(kBlock);
    PutLe32(file, third + 4 * i3, block);
    // Fills the block with the same pattern that BlockByte computes, so expected bytes can be
    // derived without reading the file.
    for (uint64_t i = 0; i < kBlock; ++i) file[uint64_t(block) * 512 + i] = uint8_t(fill + i * 13);
  }
  std::string Write(const std::string& name) {
    std::string path = Scratch(name);
    WriteWholeFile(path, file);
    return path;
  }
};

uint8_t BlockByte(uint8_t fill, uint64_t offsetInBlock) { return uint8_t(fill + offsetInBlock * 13); }

// Writes head, then truncate extends the file to size with a hole, which reads back as zeros past
// head.
std::string SparseFile(const std::string& name, uint64_t size, const Bytes& head = Bytes()) {
  std::string path = Scratch(name);
  WriteWholeFile(path, head);
  EXPECT_EQ(truncate(path.c_str(), off_t(size)), 0);
  return path;
}

// The overlay's own record behind the handle, for the overlay-specific calls.
OverlayImage* Record(Image& img) { return static_cast<OverlayImage*>(img.h->record); }

// ---- overlay over an untouched disk ----

TEST(Overlay, EmptyTablesReadLikeTheUnderlyingImage) {
  // The overlay is raw, has empty tables and carries the disk's geometry, so every byte must come
  // from under.img.
  Bytes disk = MakeFatDisk(2880, 2, 18);
  WriteWholeFile(Scratch("under.img"), disk);
  OverlayFile raw("under.img", true, {2880, 2, 18, 512});
  std::string path = raw.Write("raw.ovl");
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_OVERLAY);
  EXPECT_EQ(OverlayImageUnderlyingType(Record(img)), IMG_RAW);
  EXPECT_EQ(img.Geometry().sectorsPerTrack, 18u);
  ExpectDiskEquals(img.h, disk);
}

TEST(Overlay, UnderlyingImageIsDetected) {
  // An FDI floppy underneath, found by detection.
  Bytes disk = MakeFatDisk(2880, 2, 18);
  // The header words repeat the disk's numbers: the 4096-byte header ahead of the data, the disk's
  // size, 512, 18, 2 and 80 (2880 / (2 * 18)).
  Bytes header(4096, 0);
  PutLe32(header, 8, 4096);
  PutLe32(header, 12, uint32_t(disk.size()));
  PutLe32(header, 16, 512);
  PutLe32(header, 20, 18);
  PutLe32(header, 24, 2);
  PutLe32(header, 28, 80);
  WriteWholeFile(Scratch("floppy.fdi"), Concat(header, disk));
  // No raw flag and no geometry, so the underlying image's type must come from detection of
  // floppy.fdi.
  OverlayFile ovl("floppy.fdi");
  // Replaces the disk's second 64 KiB block.
  ovl.Map(65536, 0x40);
  std::string path = ovl.Write("fdi.ovl");
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_OVERLAY);
  EXPECT_EQ(OverlayImageUnderlyingType(Record(img)), IMG_FDI);
  Bytes expected(disk);
  for (uint64_t i = 0; i < kBlock; ++i) expected[65536 + i] = BlockByte(0x40, i);
  ExpectDiskEquals(img.h, expected);
}

// ---- mapped blocks over a large sparse disk ----

class OverlayMapped : public ::testing::Test {
 protected:
  static constexpr uint64_t kDisk = (uint64_t(5) << 30);  // 5 GiB, sparse
  std::string path;
  Bytes head;
  void SetUp() override {
    head.resize(1 << 20);
    // A pattern that changes within every 256 bytes, so any misplaced underlying read shows up;
    // bytes past the first MiB are holes and read as zero.
    for (size_t i = 0; i < head.size(); ++i) head[i] = uint8_t(i ^ (i >> 8) ^ 0x5C);
    SparseFile("big.raw", kDisk, head);
    // 5 GiB / 512 = 10485760 sectors, which fits the 32-bit sector count.
    OverlayFile ovl("big.raw", true, {uint32_t(kDisk / 512), 16, 63, 512});
    // Table indexes of the five blocks: (0,0,0), (0,0,3), (0,1,0), (0,1,2) and (1,0,1).
    ovl.Map(0, 0x10);
    ovl.Map(3 * kBlock, 0x20);
    ovl.Map(16 << 20, 0x30);                 // another second-level unit
    ovl.Map((16 << 20) + 2 * kBlock, 0x38);
    ovl.Map((uint64_t(4) << 30) + kBlock, 0x50);  // another top-level unit
    path = ovl.Write("big.ovl");
  }
  uint8_t Underlying(uint64_t pos) { return pos < head.size() ? head[pos] : 0; }
};

TEST_F(OverlayMapped, FirstMebibyteMixesBlocksAndUnderlying) {
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  Bytes expected(head);
  for (uint64_t i = 0; i < kBlock; ++i) {
    expected[i] = BlockByte(0x10, i);
    expected[3 * kBlock + i] = BlockByte(0x20, i);
  }
  Bytes got(head.size());
  ASSERT_EQ(ImageRead(img.h, 0, uint32_t(got.size()), got.data()), 0);
  EXPECT_TRUE(got == expected);
  // Crossing from a mapped block into an unmapped one, in order.
  uint8_t b[4];
  // Bytes 65534 to 65537: the last two of mapped block 0, then the first two of block 1, which is
  // unmapped.
  ASSERT_EQ(ImageRead(img.h, 65534, 4, b), 0);
  EXPECT_EQ(b[0], BlockByte(0x10, 65534));
  EXPECT_EQ(b[1], BlockByte(0x10, 65535));
  EXPECT_EQ(b[2], Underlying(65536));
  EXPECT_EQ(b[3], Underlying(65537));
}

TEST_F(OverlayMapped, DeepUnitsAndTheDiskEnd) {
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  uint64_t far = (uint64_t(4) << 30) + kBlock;
  uint8_t b[8];
  // far - 4 lies in the unmapped block (1,0,0), past the file's first MiB, so those four bytes are
  // zero.
  ASSERT_EQ(ImageRead(img.h, far - 4, 8, b), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[4 + i], BlockByte(0x50, i));
  ASSERT_EQ(ImageRead(img.h, kDisk - 8, 8, b), 0);
  EXPECT_EQ(ImageRead(img.h, kDisk - 8, 9, b), ERR_OUT_OF_RANGE);
  // UINT64_MAX - 3 plus 8 wraps around, so the range check must not trust the sum.
  EXPECT_EQ(ImageRead(img.h, UINT64_MAX - 3, 8, b), ERR_OUT_OF_RANGE);
  // The overlay's own read checks too, not only the dispatcher.
  EXPECT_EQ(OverlayImageRead(Record(img), kDisk - 8, 9, b), ERR_OUT_OF_RANGE);
  EXPECT_EQ(OverlayImageRead(Record(img), UINT64_MAX - 3, 8, b), ERR_OUT_OF_RANGE);
  // A zero-length read exactly at the disk's end succeeds.
  EXPECT_EQ(OverlayImageRead(Record(img), kDisk, 0, b), 0);
}

TEST_F(OverlayMapped, TablesOfAUnitAreLoadedOnce) {
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  uint8_t b[16];
  ASSERT_EQ(ImageRead(img.h, 10, 16, b), 0);  // loads the unit's tables
  // Another block of the same 16 MiB unit: a single host read, the data.
  g_readAtFailAfter = 2;
  EXPECT_EQ(ImageRead(img.h, 3 * kBlock + 5, 16, b), 0);
  g_readAtFailAfter = 0;
  EXPECT_EQ(b[0], BlockByte(0x20, 5));
  // A block of another second-level unit needs its third-level table.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, (16 << 20) + 2 * kBlock, 16, b), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
}

// A failed table load must not leave the previous unit's table answering
// for the new unit.
TEST_F(OverlayMapped, FailedTableLoadLeavesNoStaleTable) {
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  uint8_t b[16];
  ASSERT_EQ(ImageRead(img.h, 3 * kBlock, 16, b), 0);
  // Unit (0,1), block 3: unmapped, and past the underlying file's first MiB, so it should read
  // zeros.
  uint64_t other = (16 << 20) + 3 * kBlock;  // unmapped in the other unit
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, other, 16, b), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  // After the failed load, the same read retries the table load and answers from unit (0,1).
  ASSERT_EQ(ImageRead(img.h, other, 16, b), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0) << i;  // not block 0x20 of the first unit
  ASSERT_EQ(ImageRead(img.h, (16 << 20) + 2 * kBlock, 4, b), 0);
  EXPECT_EQ(b[0], BlockByte(0x38, 0));
  // The same for the second-level table of another top-level unit.
  ASSERT_EQ(ImageRead(img.h, 0, 4, b), 0);
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, (uint64_t(4) << 30) + 3 * kBlock, 4, b), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  ASSERT_EQ(ImageRead(img.h, (uint64_t(4) << 30) + 3 * kBlock, 4, b), 0);
  EXPECT_EQ(b[0], 0);
  ASSERT_EQ(ImageRead(img.h, 3 * kBlock, 4, b), 0);
  EXPECT_EQ(b[0], BlockByte(0x20, 0));
}

// An underlying disk larger than the 2^40 bytes the top table covers: reads
// beyond are refused instead of indexing past the table.
TEST(Overlay, RequestsBeyondTheTopTableAreRefused) {
  uint64_t size = uint64_t(1) << 41;
  std::string under = Scratch("huge.raw");
  WriteWholeFile(under, Bytes());
  if (truncate(under.c_str(), off_t(size)) != 0) GTEST_SKIP() << "no sparse file of 2 TiB here";
  // 4096-byte sectors keep the count at 2^29. With 512-byte sectors, 2^41 bytes would need 2^32
  // sectors, which does not fit 32 bits.
  OverlayFile ovl("huge.raw", true, {uint32_t(size / 4096), 16, 63, 4096});
  std::string path = ovl.Write("huge.ovl");
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  uint8_t b[8];
  // 256 top entries of 4 GiB each cover 2^40 bytes.
  uint64_t limit = uint64_t(1) << 40;
  EXPECT_EQ(ImageRead(img.h, limit - 8, 8, b), 0);
  // The read crosses 2^40 by four bytes and is refused, though the underlying disk goes on to
  // 2^41.
  EXPECT_EQ(ImageRead(img.h, limit - 4, 8, b), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageRead(img.h, limit + 4096, 8, b), ERR_OUT_OF_RANGE);
  unlink(under.c_str());
}

// ---- open failures ----

TEST(Overlay, HeaderChecks) {
  // 8192 bytes, exactly the 16 sectors of g. The "raw larger than file" case asks for 17.
  WriteWholeFile(Scratch("u.raw"), Bytes(8192, 1));
  ImageGeometry g{16, 1, 16, 512};
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    int expected;
  } cases[] = {
      {"valid", [](Bytes&) {}, 0},
      {"2047 bytes", [](Bytes& f) { f.resize(2047); }, ERR_BAD_FORMAT},
      {"word at 4 is 1", [](Bytes& f) { PutLe32(f, 4, 1); }, ERR_BAD_FORMAT},
      {"magic", [](Bytes& f) { f[3] = 'X'; }, ERR_BAD_FORMAT},
      {"name without terminator", [](Bytes& f) { memset(f.data() + 512, 'a', 512); }, ERR_BAD_FORMAT},
      {"empty name", [](Bytes& f) { memset(f.data() + 512, 0, 512); }, ERR_BAD_FORMAT},
      {"missing underlying", [](Bytes& f) { PutText(f, 512, "v"); }, ERR_OPEN_FAILED},
      {"sector size 520", [](Bytes& f) { PutLe32(f, 40, 520); }, ERR_BAD_FORMAT},
      {"no heads", [](Bytes& f) { PutLe32(f, 32, 0); }, ERR_BAD_FORMAT},
      {"raw larger than file", [](Bytes& f) { PutLe32(f, 24, 17); }, ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    // A fresh valid overlay for each case, so exactly one edit is in play.
    OverlayFile ovl("u.raw", true, g);
    c.edit(ovl.file);
    std::string path = ovl.Write("h.ovl");
    Image img;
    // Forcing IMG_OVERLAY through ImageOpenAs gives ERR_OUT_OF_RANGE for every case, the valid one
    // included.
    EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_OVERLAY), ERR_OUT_OF_RANGE);
    OverlayImage* r = OverlayImageNew();
    OverlayImageInit(r);
    // Only the direct overlay open reports the specific error of each case.
    EXPECT_EQ(OverlayImageOpen(r, path.c_str(), true, nullptr), c.expected) << c.what;
    // The record is closed after a failed open too, then freed.
    OverlayImageClose(r);
    MemFree(r);
    // Through detection: only a missing underlying file ends the search.
    int rc = ImageOpen(img.h, path.c_str(), true);
    // Through detection, every format error becomes ERR_OUT_OF_RANGE, while a missing underlying
    // file keeps ERR_OPEN_FAILED.
    EXPECT_EQ(rc, c.expected == 0 ? 0 : c.expected == ERR_OPEN_FAILED ? ERR_OPEN_FAILED : ERR_OUT_OF_RANGE)
        << c.what;
  }
}

TEST(Overlay, ReadFailuresDuringOpen) {
  WriteWholeFile(Scratch("u.raw"), Bytes(8192, 1));
  std::string path = OverlayFile("u.raw", true, {16, 1, 16, 512}).Write("rf.ovl");
  for (int n = 1; n <= 3; ++n) {  // header, name, top table
    OverlayImage* r = OverlayImageNew();
    OverlayImageInit(r);
    g_readAtFailAfter = n;
    EXPECT_EQ(OverlayImageOpen(r, path.c_str(), true, nullptr), ERR_READ_FAILED) << n;
    g_readAtFailAfter = 0;
    // A failed open leaves neither the overlay's file nor the underlying image in the record.
    EXPECT_EQ(r->file, nullptr);
    EXPECT_EQ(r->underlying, nullptr);
    MemFree(r);
  }
  // The underlying handle, then the underlying image's record.
  for (int n = 1; n <= 2; ++n) {
    OverlayImage* r = OverlayImageNew();
    OverlayImageInit(r);
    g_memAllocFailAfter = n;
    EXPECT_EQ(OverlayImageOpen(r, path.c_str(), true, nullptr), ERR_NO_MEMORY) << n;
    g_memAllocFailAfter = 0;
    EXPECT_EQ(r->file, nullptr);
    EXPECT_EQ(r->underlying, nullptr);
    MemFree(r);
  }
}

// Files named inside an image must be regular files: a FIFO neither hangs
// the open nor is read.
TEST(Overlay, UnderlyingFifoIsRefusedWithoutBlocking) {
  std::string fifo = Scratch("pipe.raw");
  // Removes anything left under this name, so mkfifo can create the FIFO.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Both the raw path and the detected path must refuse the FIFO.
  for (bool raw : {true, false}) {
    std::string path = OverlayFile("pipe.raw", raw, {16, 1, 16, 512}).Write("fifo.ovl");
    Image img;
    EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_OPEN_FAILED);
  }
  mkdir(Scratch("adir").c_str(), 0700);
  // A directory named as the underlying image is refused in the same way.
  std::string path = OverlayFile("adir", false).Write("dir.ovl");
  Image img;
  EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_OPEN_FAILED);
}

TEST(Overlay, NameIsResolvedAgainstTheOverlaysDirectory) {
  mkdir(Scratch("sub").c_str(), 0700);
  WriteWholeFile(Scratch("sub/onlysub.raw"), Bytes(8192, 7));
  std::string path = OverlayFile("onlysub.raw", true, {16, 1, 16, 512}).Write("sub/x.ovl");
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  // The same overlay one level up does not find it.
  std::string up = OverlayFile("onlysub.raw", true, {16, 1, 16, 512}).Write("x.ovl");
  Image other;
  EXPECT_EQ(ImageOpen(other.h, up.c_str(), true), ERR_OPEN_FAILED);
}

TEST(Overlay, ResolvedPathLongerThanTheBufferIsRefused) {
  // A folder path of about 3,700 bytes and a 400-byte name.
  std::string dir = ScratchDir();
  // Components of 200 bytes are added until the folder path reaches 3700 bytes; with the 400-byte
  // name, the resolved path passes 4100 bytes.
  while (dir.size() < 3700) {
    dir += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
  }
  std::string name(400, 'n');
  std::string path = dir + "/o.ovl";
  WriteWholeFile(path, OverlayFile(name, true, {16, 1, 16, 512}).file);
  OverlayImage* r = OverlayImageNew();
  OverlayImageInit(r);
  // The result is a format error, not an open failure, so the length is refused before anything is
  // opened.
  EXPECT_EQ(OverlayImageOpen(r, path.c_str(), true, nullptr), ERR_BAD_FORMAT);
  OverlayImageClose(r);
  MemFree(r);
}

// ---- chain rules ----

int OpenOverlayDirect(const std::string& path) {
  OverlayImage* r = OverlayImageNew();
  OverlayImageInit(r);
  int rc = OverlayImageOpen(r, path.c_str(), true, nullptr);
  OverlayImageClose(r);
  MemFree(r);
  return rc;
}

TEST(Chain, OverlayNamingItselfIsRefused) {
  for (bool raw : {false, true}) {
    std::string path = OverlayFile("self.ovl", raw, {4, 1, 4, 512}).Write("self.ovl");
    EXPECT_EQ(OpenOverlayDirect(path), ERR_BAD_FORMAT) << raw;
    Image img;
    // Detection does not pick the refused overlay and leaves the handle with no type.
    EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_OUT_OF_RANGE);
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  // The same file under another name (a hard link) is the same file.
  std::string a = OverlayFile("alias.ovl", false).Write("orig.ovl");
  // orig.ovl names alias.ovl, which is then made a hard link to orig.ovl; the refusal shows the
  // check compares file identity, not names.
  unlink(Scratch("alias.ovl").c_str());
  ASSERT_EQ(link(a.c_str(), Scratch("alias.ovl").c_str()), 0);
  EXPECT_EQ(OpenOverlayDirect(a), ERR_BAD_FORMAT);
}

TEST(Chain, PairNamingEachOtherIsRefused) {
  std::string a = OverlayFile("pair-b.ovl").Write("pair-a.ovl");
  std::string b = OverlayFile("pair-a.ovl").Write("pair-b.ovl");
  EXPECT_EQ(OpenOverlayDirect(a), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenOverlayDirect(b), ERR_BAD_FORMAT);
  Image img;
  EXPECT_EQ(ImageOpen(img.h, a.c_str(), true), ERR_OUT_OF_RANGE);
  EXPECT_EQ(img.h->type, IMG_NONE);
}

// overlays[0] -> overlays[1] -> ... -> a raw file: `images` files in all.
std::string MakeChain(int images, uint8_t fill) {
  std::string raw = "chain-" + std::to_string(images) + ".raw";
  WriteWholeFile(Scratch(raw), Bytes(8192, fill));
  std::string below = raw;
  for (int i = images - 1; i >= 1; --i) {
    std::string name = "chain-" + std::to_string(images) + "-" + std::to_string(i) + ".ovl";
    bool last = i == images - 1;
    OverlayFile(below, last, {16, 1, 16, 512}).Write(name);
    below = name;
  }
  return Scratch(below);
}

TEST(Chain, DepthLimitIs255Images) {
  // 255 images are the raw file and 254 overlays; the byte read must come from the raw file's
  // fill.
  std::string ok = MakeChain(255, 0x66);
  Image img;
  ASSERT_EQ(ImageOpen(img.h, ok.c_str(), true), 0);
  uint8_t b;
  ASSERT_EQ(ImageRead(img.h, 100, 1, &b), 0);
  EXPECT_EQ(b, 0x66);
  std::string deep = MakeChain(256, 0x77);
  // One image more fails with ERR_CHAIN_TOO_DEEP, directly and through detection alike.
  EXPECT_EQ(OpenOverlayDirect(deep), ERR_CHAIN_TOO_DEEP);
  Image other;
  EXPECT_EQ(ImageOpen(other.h, deep.c_str(), true), ERR_CHAIN_TOO_DEEP);
  EXPECT_EQ(other.h->type, IMG_NONE);
}

TEST(ChainHelpers, ResolveChecksNameAndRoom) {
  char out[32];
  // The last path component is replaced by the name; a path without a slash yields the name alone.
  EXPECT_EQ(ParentChainResolve("/a/b/child.img", "p.img", 5, out, sizeof out), 0);
  EXPECT_STREQ(out, "/a/b/p.img");
  EXPECT_EQ(ParentChainResolve("child.img", "p.img", 5, out, sizeof out), 0);
  EXPECT_STREQ(out, "p.img");
  EXPECT_EQ(ParentChainResolve("/a/", "x", 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "/a/x");
  // An empty name and a name whose given length holds a NUL byte are both refused.
  EXPECT_EQ(ParentChainResolve("/a/b", "", 0, out, sizeof out), ERR_BAD_FORMAT);
  EXPECT_EQ(ParentChainResolve("/a/b", "p\0q", 3, out, sizeof out), ERR_BAD_FORMAT);
  // Exactly full (31 characters and the terminator), and one more.
  std::string dir = "/" + std::string(20, 'd') + "/c";
  EXPECT_EQ(ParentChainResolve(dir.c_str(), "123456789", 9, out, sizeof out), 0);
  EXPECT_EQ(strlen(out), 31u);
  EXPECT_EQ(ParentChainResolve(dir.c_str(), "1234567890", 10, out, sizeof out), ERR_BAD_FORMAT);
  std::string longDir = "/" + std::string(40, 'd') + "/c";
  // A folder part of 42 bytes does not fit out at all.
  EXPECT_EQ(ParentChainResolve(longDir.c_str(), "x", 1, out, sizeof out), ERR_BAD_FORMAT);
  uint32_t n = 99;
  const uint8_t field[4] = {'a', 'b', 0, 'c'};
  // The name ends at the first NUL inside the field, so n is 2. A field of 2 bytes without a NUL
  // is refused.
  EXPECT_EQ(ParentChainFieldName(field, 4, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(ParentChainFieldName(field, 2, &n), ERR_BAD_FORMAT);
}

TEST(ChainHelpers, CompanionsMustBeRegularAndOffTheChain) {
  std::string plain = Scratch("comp.dat");
  WriteWholeFile(plain, Bytes(10, 1));
  FileHandle f;
  // With no chain, any regular file can be opened; a missing path and a directory are both
  // refused.
  ASSERT_EQ(ParentChainOpenCompanion(nullptr, plain.c_str(), &f), 0);
  FileClose(f);
  EXPECT_EQ(ParentChainOpenCompanion(nullptr, Scratch("none.dat").c_str(), &f), ERR_OPEN_FAILED);
  EXPECT_EQ(ParentChainOpenCompanion(nullptr, ScratchDir().c_str(), &f), ERR_OPEN_FAILED);
  // A companion of image B (named by A) may not be A's own file, but may be B's.
  std::string a = Scratch("top.img"), b = Scratch("mid.img");
  WriteWholeFile(a, Bytes(10, 2));
  WriteWholeFile(b, Bytes(10, 3));
  ParentChain linkA, linkB;
  FileHandle fa, fb;
  ASSERT_EQ(ParentChainOpenFile(nullptr, a.c_str(), &fa, &linkA), 0);
  ASSERT_EQ(ParentChainOpenFile(&linkA, b.c_str(), &fb, &linkB), 0);
  // Each link opened through another adds one to the depth.
  EXPECT_EQ(linkB.depth, 2u);
  EXPECT_EQ(ParentChainOpenCompanion(&linkB, a.c_str(), &f), ERR_BAD_FORMAT);
  ASSERT_EQ(ParentChainOpenCompanion(&linkB, b.c_str(), &f), 0);
  FileClose(f);
  ASSERT_EQ(ParentChainOpenCompanion(&linkB, plain.c_str(), &f), 0);
  FileClose(f);
  // B's image may not name A or B as its parent.
  ParentChain linkC;
  FileHandle fc;
  // Opening A or B again from B's link would close a loop, so both are refused.
  EXPECT_EQ(ParentChainOpenFile(&linkB, a.c_str(), &fc, &linkC), ERR_BAD_FORMAT);
  EXPECT_EQ(ParentChainOpenFile(&linkB, b.c_str(), &fc, &linkC), ERR_BAD_FORMAT);
  // The refusals made through linkB are counted in linkA.
  EXPECT_GT(linkA.refusals, 0u);
  FileClose(fa);
  FileClose(fb);
}

// ---- parent fill ----

TEST(ParentFill, ReadsParentOrZeros) {
  std::string path = Scratch("parent.raw");
  Bytes data(4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3 + 1);
  WriteWholeFile(path, data);
  Image parent;
  ASSERT_EQ(ImageOpenRaw(parent.h, path.c_str(), true, 0, ImageGeometry{8, 1, 8, 512}), 0);
  uint8_t buf[1000];
  memset(buf, 0xFF, sizeof buf);
  // With no parent, the buffer is zero-filled in place of its 0xFF bytes.
  ASSERT_EQ(ParentFill(nullptr, 100, sizeof buf, buf), 0);
  EXPECT_TRUE(IsAllZero(buf, sizeof buf));
  ASSERT_EQ(ParentFill(parent.h, 100, sizeof buf, buf), 0);
  EXPECT_EQ(0, memcmp(buf, data.data() + 100, sizeof buf));
  // Pieces of a chunk walk land at their own offsets.
  ChunkIterator it;
  Bytes got(3000);
  uint8_t* dst = got.data();
  // Each piece of a walk over 3000 bytes from byte 700, in steps of 512, is filled from the parent
  // at that piece's own offset. Laid end to end, the pieces must equal parent bytes 700 to 3699.
  for (ChunkIteratorInit(&it, 512, 700, 3000); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    ASSERT_EQ(ParentFillPiece(parent.h, &it, dst), 0);
    dst += it.pieceLength;
  }
  EXPECT_EQ(0, memcmp(got.data(), data.data() + 700, 3000));
  // 4000 + 100 passes the parent's 4096 bytes.
  EXPECT_EQ(ParentFill(parent.h, 4000, 100, buf), ERR_OUT_OF_RANGE);
}

// ---- views ----

struct ViewFixture {
  std::string path;
  Bytes data;
  explicit ViewFixture(uint32_t sectors) : path(Scratch("inner-" + std::to_string(sectors) + ".raw")), data(sectors * 512) {
    // Each byte mixes its sector number into its offset, so a read from the wrong sector does not
    // match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512 + i);
    WriteWholeFile(path, data);
  }
};

TEST(View, LargerViewPadsWithZeros) {
  ViewFixture f(900);
  ImageHandle* inner = ImageNew();
  ImageInit(inner);
  ASSERT_EQ(ImageOpenRaw(inner, f.path.c_str(), true, 0, ImageGeometry{900, 15, 60, 512}), 0);
  Image view;
  // The 100 sectors past the inner image's 900 read as zeros; the geometry's heads come from the
  // inner image.
  ASSERT_EQ(ImageOpenView(view.h, inner, true, 1000), 0);  // the view owns and frees it
  EXPECT_EQ(view.h->type, IMG_VIEW);
  ImageGeometry g = view.Geometry();
  EXPECT_EQ(g.totalSectors, 1000u);
  EXPECT_EQ(g.heads, 15u);
  Bytes buf(1024, 0xFF);
  ASSERT_EQ(ImageRead(view.h, 950 * 512, 512, buf.data()), 0);
  EXPECT_TRUE(IsAllZero(buf.data(), 512));
  memset(buf.data(), 0xFF, buf.size());
  // Sector 899 is the inner image's last one, and sector 900 is already padding.
  ASSERT_EQ(ImageRead(view.h, 899 * 512, 1024, buf.data()), 0);
  EXPECT_EQ(0, memcmp(buf.data(), f.data.data() + 899 * 512, 512));
  EXPECT_TRUE(IsAllZero(buf.data() + 512, 512));
  EXPECT_EQ(ImageRead(view.h, 1000 * 512, 1, buf.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageRead(view.h, 999 * 512, 513, buf.data()), ERR_OUT_OF_RANGE);
  // A start of UINT64_MAX must be refused, not wrapped, in the view's own read.
  EXPECT_EQ(ImageViewRead(static_cast<ImageView*>(view.h->record), UINT64_MAX, 2, buf.data()), ERR_OUT_OF_RANGE);
  Bytes expected(f.data);
  expected.resize(1000 * 512, 0);
  ExpectDiskEquals(view.h, expected);
}

TEST(View, SmallerViewCutsTheInnerImage) {
  ViewFixture f(1000);
  Image inner;
  ASSERT_EQ(ImageOpenRaw(inner.h, f.path.c_str(), true, 0, ImageGeometry{1000, 16, 63, 512}), 0);
  {
    Image view;
    // Passing false leaves the inner image with the caller; the view shows only the first 900
    // sectors.
    ASSERT_EQ(ImageOpenView(view.h, inner.h, false, 900), 0);
    EXPECT_EQ(view.Geometry().totalSectors, 900u);
    ExpectDiskEquals(view.h, Bytes(f.data.begin(), f.data.begin() + 900 * 512));
  }
  // Not owned: the inner image is still open after the view closed.
  uint8_t b;
  EXPECT_EQ(ImageRead(inner.h, 999 * 512, 1, &b), 0);
}

TEST(View, FailedAllocationLeavesHandleEmpty) {
  ViewFixture f(10);
  Image inner;
  ASSERT_EQ(ImageOpenRaw(inner.h, f.path.c_str(), true, 0, ImageGeometry{10, 1, 10, 512}), 0);
  Image view;
  g_memAllocFailAfter = 1;
  // The view's first allocation fails and the handle keeps no type.
  EXPECT_EQ(ImageOpenView(view.h, inner.h, false, 20), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  EXPECT_EQ(view.h->type, IMG_NONE);
}

}  // namespace
