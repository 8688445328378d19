// Zipped floppy images: archives made with minizip's writer around the FAT
// floppy, read back whole; archives that hold anything but one floppy-sized
// file are refused; damaged archives never crash.
#include <minizip/zip.h>

#include <utility>

#include "image/zip_floppy_image.h"
#include "support/test_seams.h"
#include "tests/image/floppy_test_util.h"

using namespace floppy_test;

namespace {

struct ZipItem {
  std::string name;
  Bytes data;
};

// Writes the archive; method 0 stores, Z_DEFLATED compresses.
bool MakeZip(const std::string& path, const std::vector<ZipItem>& items, const char* comment = nullptr,
             int method = Z_DEFLATED) {
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (!z) return false;
  for (const ZipItem& item : items) {
    zip_fileinfo info;
    memset(&info, 0, sizeof info);
    if (zipOpenNewFileInZip(z, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK)
      return false;
    if (!item.data.empty() && zipWriteInFileInZip(z, item.data.data(), unsigned(item.data.size())) != ZIP_OK)
      return false;
    if (zipCloseFileInZip(z) != ZIP_OK) return false;
  }
  return zipClose(z, comment) == ZIP_OK;
}

std::string Zip(const std::string& name, const std::vector<ZipItem>& items, const char* comment = nullptr,
                int method = Z_DEFLATED) {
  std::string path = Tmp(name);
  unlink(path.c_str());
  EXPECT_TRUE(MakeZip(path, items, comment, method)) << name;
  return path;
}

}  // namespace

TEST(ZipFloppy, ReadsTheFloppyWhole) {
  Bytes disk = Floppy1440();
  for (const char* name : {"disk.imz", "DISK.IMZ", "disk.zip"}) {
    std::string path = Zip(name, {{"DISK.IMG", disk}}, name[0] == 'd' ? nullptr : "an archive comment");
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0) << name;
    EXPECT_EQ(img.h->type, IMG_ZIP_FLOPPY);
    ImageGeometry g = img.Geometry();
    EXPECT_EQ(g.totalSectors, 2880u);
    EXPECT_EQ(g.heads, 2u);
    EXPECT_EQ(g.sectorsPerTrack, 18u);
    EXPECT_EQ(g.bytesPerSector, 512u);
    ExpectDiskEquals(img.h, disk);
    uint8_t last[512];
    ASSERT_EQ(ImageRead(img.h, 1474048, 512, last), 0);
    EXPECT_TRUE(std::equal(last, last + 512, disk.end() - 512));
    EXPECT_EQ(ImageRead(img.h, 1474049, 512, last), ERR_OUT_OF_RANGE);
  }
  // A stored entry reads the same.
  Image stored;
  ASSERT_EQ(ImageOpen(stored.h, Zip("stored.imz", {{"a", disk}}, nullptr, 0).c_str(), true), 0);
  ExpectDiskEquals(stored.h, disk);
}

TEST(ZipFloppy, OnlyOneFloppySizedFile) {
  Bytes disk = Floppy1440();
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
  } cases[] = {
      {"two entries", {{"a.img", disk}, {"b.txt", Bytes(10, 'x')}}},
      {"two floppies", {{"a.img", disk}, {"b.img", disk}}},
      {"one byte short", {{"a.img", Bytes(disk.begin(), disk.end() - 1)}}},
      {"one byte long", {{"a.img", Concat(disk, Bytes(1, 0))}}},
      {"a directory", {{"img/", disk}}},
      {"a backslash directory", {{"img\\", disk}}},
      {"an empty directory", {{"img/", Bytes()}}},
      {"no entries", {}},
  };
  for (const Case& c : cases) {
    std::string path = Zip("refused.imz", c.items);
    EXPECT_EQ(OpenAsType(path, IMG_ZIP_FLOPPY), ERR_BAD_FORMAT) << c.what;
    EXPECT_NE(DetectedType(path), IMG_ZIP_FLOPPY) << c.what;
  }
  // Files that are no archive, or none at all: ERR_BAD_FORMAT, so that
  // detection goes on.
  WriteWholeFile(Tmp("random.imz"), RandomDisk(5000, 1));
  EXPECT_EQ(OpenAsType(Tmp("random.imz"), IMG_ZIP_FLOPPY), ERR_BAD_FORMAT);
  WriteWholeFile(Tmp("empty.imz"), Bytes());
  EXPECT_EQ(OpenAsType(Tmp("empty.imz"), IMG_ZIP_FLOPPY), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsType(Tmp("absent.imz"), IMG_ZIP_FLOPPY), ERR_BAD_FORMAT);
  // A plain floppy named "imz" goes on to the probe and is not taken.
  WriteWholeFile(Tmp("plain.imz"), disk);
  EXPECT_NE(DetectedType(Tmp("plain.imz")), IMG_ZIP_FLOPPY);
}

TEST(ZipFloppy, DamagedArchives) {
  Bytes disk = Floppy1440();
  // A stored entry whose bytes no longer match its CRC is still read.
  Bytes stored = ReadWholeFile(Zip("crc.imz", {{"x", disk}}, nullptr, 0));
  ASSERT_GT(stored.size(), disk.size());
  size_t dataAt = 30 + stored[26] + (stored[27] << 8) + stored[28] + (stored[29] << 8);
  ASSERT_TRUE(std::equal(disk.begin(), disk.begin() + 4096, stored.begin() + dataAt));
  stored[dataAt + 1000] ^= 0xFF;
  WriteWholeFile(Tmp("crc.imz"), stored);
  Bytes expected = disk;
  expected[1000] ^= 0xFF;
  Image img;
  ASSERT_EQ(ImageOpen(img.h, Tmp("crc.imz").c_str(), true), 0);
  ExpectDiskEquals(img.h, expected);

  // Deflated data damaged in the middle, and archives cut short.
  Bytes packed = ReadWholeFile(Zip("packed.imz", {{"x", RandomDisk(disk.size(), 4)}}));
  Bytes broken = packed;
  for (size_t i = 0; i < 2000; i++) broken[broken.size() / 2 + i] ^= uint8_t(i * 37 + 1);
  WriteWholeFile(Tmp("broken.imz"), broken);
  EXPECT_NE(OpenAsType(Tmp("broken.imz"), IMG_ZIP_FLOPPY), 0);
  for (size_t cut : {size_t(10), size_t(100), packed.size() / 2, packed.size() - 10}) {
    WriteWholeFile(Tmp("cut.imz"), Bytes(packed.begin(), packed.begin() + cut));
    EXPECT_EQ(OpenAsType(Tmp("cut.imz"), IMG_ZIP_FLOPPY), ERR_BAD_FORMAT) << cut;
  }
}

TEST(ZipFloppy, AllocationAndReadFailures) {
  // A disk that packs small keeps the many opens below quick.
  Bytes disk(ZIP_FLOPPY_IMAGE_SIZE, 0);
  for (size_t i = 0; i < disk.size(); i += 4099) disk[i] = uint8_t(i >> 12);
  std::string path = Zip("faults.imz", {{"DISK.IMG", disk}}, "comment");
  ExpectAllocationFailuresRefused(path, IMG_ZIP_FLOPPY, 0);
  // The zip reader looks for the optional zip64 records first and takes a
  // failed read there for their absence; any open that succeeds must still
  // give the whole floppy. (The reader takes its fields a byte at a time, so
  // the later reads are sampled.)
  bool fired = true;
  for (int n = 1; fired && n < 2000; n += n < 64 ? 1 : 7) {
    Image img;
    g_readAtFailAfter = n;
    int rc = ImageOpenAs(img.h, path.c_str(), true, IMG_ZIP_FLOPPY);
    fired = g_readAtFailAfter == 0;
    g_readAtFailAfter = 0;
    if (rc == 0)
      ExpectDiskEquals(img.h, disk);
    else
      EXPECT_EQ(img.h->type, int32_t(IMG_NONE));
  }
  EXPECT_FALSE(fired);
  // Reads come from memory.
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  uint8_t buf[100];
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 0, sizeof buf, buf), 0);
  g_readAtFailAfter = 0;
}
