// Index-plus-data floppy images: the index file and its ".DAT" companion,
// sectors that are not stored, detection, damaged indexes and companions
// that are missing, of the wrong kind, or the index itself.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "support/test_seams.h"
#include "tests/image/floppy_test_util.h"

using namespace floppy_test;

namespace {

// Describes one index file: the version text (exactly its first 10 characters are copied), the
// cylinder count, and one size code for every sector. Each cylinder has two tracks.
struct IndexSpec {
  const char* version;
  uint32_t cylinders;
  uint32_t sectorsPerTrack;
  uint32_t sizeCode;
};

// Holds the index bytes, the companion data bytes, and the disk image a correct reader should
// return.
struct Built {
  Bytes index;
  Bytes data;
  Bytes expected;  // what the disk reads as
};

// Sectors in `filled` are not stored and read as `fill`.
Built Build(const IndexSpec& s, const Bytes& disk, const std::set<uint32_t>& filled, uint8_t fill = 0xE5) {
  // Builds an index with a per-track header of the sector count and a flag byte of 1, then one
  // 8-byte record per sector. Stored sectors are appended to `data` in track order. Sectors not
  // stored only change `expected`.
  Built b;
  b.index.assign(s.version, s.version + 10);
  b.index.push_back(uint8_t(s.cylinders));
  // Sector size is 128 shifted left by the size code. For example, code 1 gives 256 and code 2
  // gives 512.
  uint32_t bps = 128u << s.sizeCode;
  b.expected = disk;
  // Track t is cylinder t / 2 and head t % 2. So the image interleaves both heads of each
  // cylinder.
  for (uint32_t t = 0; t < 2 * s.cylinders; t++) {
    b.index.push_back(uint8_t(s.sectorsPerTrack));
    b.index.push_back(1);
    for (uint32_t sec = 0; sec < s.sectorsPerTrack; sec++) {
      // This is the linear sector number. With 16 sectors per track, track 3 sector 4 gives 3 * 16
      // + 4 = 52. That is also the sector's offset in units of `bps` within `disk`.
      uint32_t v = t * s.sectorsPerTrack + sec;
      bool isFilled = filled.count(v) != 0;
      // The record holds a status (1 means not stored), the fill byte, cylinder, head, 1-based
      // sector number, size code, and two zero bytes.
      uint8_t record[8] = {uint8_t(isFilled ? 1 : 0), fill, uint8_t(t / 2), uint8_t(t % 2), uint8_t(sec + 1),
                           uint8_t(s.sizeCode), 0, 0};
      b.index.insert(b.index.end(), record, record + 8);
      // `expected` starts as `disk`, so only sectors that are not stored differ from it. `data`
      // receives exactly the stored sectors, with nothing between them.
      if (isFilled)
        std::fill(b.expected.begin() + size_t(v) * bps, b.expected.begin() + size_t(v + 1) * bps, fill);
      else
        b.data.insert(b.data.end(), disk.begin() + size_t(v) * bps, disk.begin() + size_t(v + 1) * bps);
    }
  }
  // The index size is 11 + 2 * cylinders * (2 + 8 * sectorsPerTrack). For SMALL that is 11 + 80 *
  // 130 = 10411 bytes.
  return b;
}

// Offset of sector record `sec` of track `t` in an index of n sectors per track.
size_t RecordAt(uint32_t n, uint32_t t, uint32_t sec) { return 11 + size_t(t) * (2 + 8 * n) + 2 + 8 * sec; }

// An empty `dataName` writes no companion. This lets a test put a directory, FIFO or link under
// the companion name instead.
void WritePair(const std::string& indexName, const std::string& dataName, const Built& b) {
  WriteWholeFile(Tmp(indexName), b.index);
  if (!dataName.empty()) WriteWholeFile(Tmp(dataName), b.data);
}

// 40 cylinders times 2 heads times 16 sectors gives 1280 sectors of 256 bytes.
const IndexSpec SMALL = {"2D  ver1.0", 40, 16, 1};

}  // namespace

TEST(IndexDat, TwoDWithSectorsNotStored) {
  Bytes disk = RandomDisk(1280 * 256, 11);
  Built b = Build(SMALL, disk, {5, 100, 1279}, 0xE5);
  // Three of the 1280 sectors are not stored, leaving 1277 in the data file.
  EXPECT_EQ(b.data.size(), 1277u * 256);
  WritePair("disk.2d", "disk.DAT", b);
  Image img;
  ASSERT_EQ(ImageOpen(img.h, Tmp("disk.2d").c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_INDEX_DAT);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 1280u);
  EXPECT_EQ(g.heads, 2u);
  EXPECT_EQ(g.sectorsPerTrack, 16u);
  EXPECT_EQ(g.bytesPerSector, 256u);
  ExpectDiskEquals(img.h, b.expected);
  uint8_t sector[256];
  // Sector 5 is one of the sectors that are not stored, so it reads back as the fill byte.
  ASSERT_EQ(ImageRead(img.h, 5 * 256, 256, sector), 0);
  EXPECT_EQ(Bytes(sector, sector + 256), Bytes(256, 0xE5));
}

TEST(IndexDat, FatFloppiesUnderEveryVersionAndByProbe) {
  struct Case {
    IndexSpec spec;
    const char* name;
    Bytes disk;
  } cases[] = {
      {{"ver 1.10  ", 80, 18, 2}, "fat.2HD", Floppy1440()},
      {{"2DD ver1.0", 80, 9, 2}, "fat.2dd", MakeFatDisk(1440, 2, 9)},
      {{"ver 1.10  ", 77, 8, 3}, "nec.2hd", RandomDisk(1232 * 1024, 3)},
      {{"2D  ver1.0", 40, 16, 1}, "probe.img", RandomDisk(1280 * 256, 4)},
      {{"2D  ver1.0", 40, 8, 4}, "big.2d", RandomDisk(640 * 2048, 5)},
      {{"2D  ver1.0", 1, 1, 0}, "tiny", RandomDisk(2 * 128, 6)},
  };
  for (const Case& c : cases) {
    // Sector 1 is left unstored in every case. For "tiny" (1 cylinder, 2 tracks of one 128-byte
    // sector) the data file then holds just 128 bytes.
    Built b = Build(c.spec, c.disk, {1});
    std::string base(c.name);
    // "tiny" has no dot, so `find` returns npos and the whole name is kept, giving "tiny.DAT".
    base = base.substr(0, base.find('.'));
    WritePair(c.name, base + ".DAT", b);
    Image img;
    ASSERT_EQ(ImageOpen(img.h, Tmp(c.name).c_str(), true), 0) << c.name;
    EXPECT_EQ(img.h->type, IMG_INDEX_DAT) << c.name;
    // For example, size code 3 on the 77-cylinder case must give 1024-byte sectors.
    EXPECT_EQ(img.Geometry().bytesPerSector, 128u << c.spec.sizeCode);
    ExpectDiskEquals(img.h, b.expected);
  }
}

TEST(IndexDat, Companions) {
  Built b = Build(SMALL, RandomDisk(1280 * 256, 7), {});
  // Missing: the open fails with ERR_OPEN_FAILED, which ends detection.
  WritePair("lone.2d", "", b);
  int rc;
  // Detection reports the open failure through `rc` rather than falling back to another type.
  EXPECT_EQ(DetectedType(Tmp("lone.2d"), &rc), IMG_NONE);
  EXPECT_EQ(rc, ERR_OPEN_FAILED);
  EXPECT_EQ(OpenAsType(Tmp("lone.2d"), IMG_INDEX_DAT), ERR_OPEN_FAILED);
  // The extension is upper case exactly.
  WritePair("lower.2d", "lower.dat", b);
  // Only "lower.dat" exists, so the upper-case name ".DAT" is not found.
  EXPECT_EQ(OpenAsType(Tmp("lower.2d"), IMG_INDEX_DAT), ERR_OPEN_FAILED);

  // Not a regular file: neither read nor waited on.
  WritePair("dir.2d", "", b);
  mkdir(Tmp("dir.DAT").c_str(), 0700);
  EXPECT_EQ(OpenAsType(Tmp("dir.2d"), IMG_INDEX_DAT), ERR_OPEN_FAILED);
  WritePair("fifo.2d", "", b);
  ASSERT_EQ(mkfifo(Tmp("fifo.DAT").c_str(), 0600), 0);
  EXPECT_EQ(OpenAsType(Tmp("fifo.2d"), IMG_INDEX_DAT), ERR_OPEN_FAILED);
  WritePair("dev.2d", "", b);
  // The link leads to a character device, which must be refused without reading from it.
  ASSERT_EQ(symlink("/dev/zero", Tmp("dev.DAT").c_str()), 0);
  EXPECT_EQ(OpenAsType(Tmp("dev.2d"), IMG_INDEX_DAT), ERR_OPEN_FAILED);
  WritePair("loop.2d", "", b);
  // The link points to itself, so resolving it cannot succeed.
  ASSERT_EQ(symlink("loop.DAT", Tmp("loop.DAT").c_str()), 0);
  EXPECT_EQ(OpenAsType(Tmp("loop.2d"), IMG_INDEX_DAT), ERR_OPEN_FAILED);

  // The index itself as its own data file.
  WritePair("self.2d", "", b);
  ASSERT_EQ(symlink("self.2d", Tmp("self.DAT").c_str()), 0);
  EXPECT_EQ(OpenAsType(Tmp("self.2d"), IMG_INDEX_DAT), ERR_BAD_FORMAT);
  // Here the companion name derived from "index.DAT" is the index file itself.
  WriteWholeFile(Tmp("index.DAT"), b.index);
  EXPECT_EQ(OpenAsType(Tmp("index.DAT"), IMG_INDEX_DAT), ERR_BAD_FORMAT);

  // A symbolic link to a proper data file is followed.
  WritePair("linked.2d", "real-data.bin", b);
  ASSERT_EQ(symlink("real-data.bin", Tmp("linked.DAT").c_str()), 0);
  EXPECT_EQ(OpenAsType(Tmp("linked.2d"), IMG_INDEX_DAT), 0);

  // A name without an extension: the data file is the name plus ".DAT".
  WritePair("noext", "noext.DAT", b);
  EXPECT_EQ(OpenAsType(Tmp("noext"), IMG_INDEX_DAT), 0);
}

TEST(IndexDat, DamagedIndexesAndDataFiles) {
  // Sector 9 is left unstored, so one record has status 1. Each case below changes a single thing
  // from this valid pair.
  const Built base = Build(SMALL, RandomDisk(1280 * 256, 8), {9});
  struct Case {
    const char* what;
    std::function<void(Built&)> damage;
    int expected;
  } cases[] = {
      {"an unknown version", [](Built& b) { b.index[4] = '2'; }, ERR_BAD_FORMAT},
      {"the second track with 15 sectors", [](Built& b) { b.index[11 + 2 + 16 * 8] = 15; }, ERR_BAD_FORMAT},
      {"a track flag of 0", [](Built& b) { b.index[11 + 3 * (2 + 16 * 8) + 1] = 0; }, ERR_BAD_FORMAT},
      {"a first track without sectors", [](Built& b) { b.index[11] = 0; }, ERR_BAD_FORMAT},
      {"size code 5", [](Built& b) { for (uint32_t t = 0; t < 80; t++) for (uint32_t s = 0; s < 16; s++) b.index[RecordAt(16, t, s) + 5] = 5; }, ERR_BAD_FORMAT},
      {"a sector of another size", [](Built& b) { b.index[RecordAt(16, 30, 7) + 5] = 2; }, ERR_BAD_FORMAT},
      {"status 2", [](Built& b) { b.index[RecordAt(16, 79, 15)] = 2; }, ERR_BAD_FORMAT},
      {"the last record cut short", [](Built& b) { b.index.pop_back(); }, ERR_BAD_FORMAT},
      {"the last track missing", [](Built& b) { b.index.resize(b.index.size() - (2 + 16 * 8)); }, ERR_BAD_FORMAT},
      {"255 cylinders in a short file", [](Built& b) { b.index[10] = 255; }, ERR_BAD_FORMAT},
      {"no cylinders", [](Built& b) { b.index[10] = 0; b.data.clear(); }, ERR_BAD_FORMAT},
      {"10 bytes", [](Built& b) { b.index.resize(10); }, ERR_BAD_FORMAT},
      {"12 bytes", [](Built& b) { b.index.resize(12); }, ERR_BAD_FORMAT},
      {"data one byte short", [](Built& b) { b.data.pop_back(); }, ERR_BAD_FORMAT},
      {"data one sector long", [](Built& b) { b.data.resize(b.data.size() + 256); }, ERR_BAD_FORMAT},
      {"a stored sector marked filled", [](Built& b) { b.index[RecordAt(16, 0, 0)] = 1; }, ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy of `base`, so the damages never add up.
    Built b = base;
    c.damage(b);
    WritePair("damaged.2d", "damaged.DAT", b);
    EXPECT_EQ(OpenAsType(Tmp("damaged.2d"), IMG_INDEX_DAT), c.expected) << c.what;
    // A damaged index must not be recognised as this format by detection either.
    EXPECT_NE(DetectedType(Tmp("damaged.2d")), IMG_INDEX_DAT) << c.what;
  }
}

TEST(IndexDat, AllocationAndReadFailures) {
  Bytes disk = Floppy1440();
  // Sectors 0, 17 and 2879 (the last one) are left unstored. Sector 0 holds the FAT boot sector.
  Built b = Build({"ver 1.10  ", 80, 18, 2}, disk, {0, 17, 2879});
  WritePair("faults.2hd", "faults.DAT", b);
  std::string path = Tmp("faults.2hd");
  ExpectAllocationFailuresRefused(path, IMG_INDEX_DAT, ERR_NO_MEMORY);
  ExpectReadFailuresRefused(path, IMG_INDEX_DAT, ERR_READ_FAILED);
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ExpectFailedHostReadReported(img.h, 512, 2000);
  // A sector that is not stored needs no host read.
  uint8_t buf[512];
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 17 * 512, sizeof buf, buf), 0);
  // The seam is cleared before the whole-disk read below, which also reads the stored sectors.
  g_readAtFailAfter = 0;
  EXPECT_EQ(Bytes(buf, buf + 512), Bytes(512, 0xE5));
  ExpectDiskEquals(img.h, b.expected);
}
