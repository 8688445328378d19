// Track-map floppy images: both track layouts, absent tracks, every media
// code, detection, and damaged headers and sizes.
#include "support/test_seams.h"
#include "tests/image/floppy_test_util.h"

using namespace floppy_test;

namespace {

// Code is the header's first byte; tracks × trackSize must equal the geometry's byte size, as
// EveryMediaCode asserts.
struct Media {
  uint8_t code;
  uint32_t tracks;
  uint32_t trackSize;
  ImageGeometry geometry;
};
// For example, code 3 has 18 × 512 = 9,216 bytes a track, and 160 tracks give 1,474,560 bytes =
// 2,880 × 512.
const Media MEDIA[] = {
    {1, 154, 8192, {1232, 2, 8, 1024}}, {2, 160, 7680, {2400, 2, 15, 512}}, {3, 160, 9216, {2880, 2, 18, 512}},
    {4, 160, 4096, {1280, 2, 8, 512}},  {5, 160, 4608, {1440, 2, 9, 512}},
};

// present[t] says whether track t is flagged; allTracks stores every track
// in its place, else only the flagged ones in order.
Bytes DcpFile(const Media& m, const Bytes& disk, const std::vector<uint8_t>& present, bool allTracks) {
  // The header is 162 bytes: the media code, then one flag a track from byte 1; unused flag bytes
  // stay zero (byte 161 always, and bytes 155 to 161 for the 154-track code).
  Bytes f(162, 0);
  f[0] = m.code;
  for (uint32_t t = 0; t < m.tracks; t++) f[1 + t] = present[t];
  // The all-tracks layout copies every track in order, whether flagged or not; the other layout
  // copies only flagged tracks, still in track order.
  for (uint32_t t = 0; t < m.tracks; t++)
    if (allTracks || present[t])
      f.insert(f.end(), disk.begin() + size_t(t) * m.trackSize, disk.begin() + size_t(t + 1) * m.trackSize);
  return f;
}

// What the disk reads as: absent tracks are zeros.
Bytes Expected(const Media& m, Bytes disk, const std::vector<uint8_t>& present) {
  for (uint32_t t = 0; t < m.tracks; t++)
    if (!present[t]) std::fill(disk.begin() + size_t(t) * m.trackSize, disk.begin() + size_t(t + 1) * m.trackSize, 0);
  return disk;
}

// Media code 3, the 2,880-sector layout of Floppy1440.
const Media& M3() { return MEDIA[2]; }

}  // namespace

TEST(Dcp, AllTracksLayout) {
  Bytes disk = Floppy1440();
  std::vector<uint8_t> present(160, 1);
  std::string path = Tmp("all.dcp");
  WriteWholeFile(path, DcpFile(M3(), disk, present, true));
  {
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
    EXPECT_EQ(img.h->type, IMG_DCP);
    ImageGeometry g = img.Geometry();
    EXPECT_EQ(g.totalSectors, 2880u);
    EXPECT_EQ(g.heads, 2u);
    EXPECT_EQ(g.sectorsPerTrack, 18u);
    EXPECT_EQ(g.bytesPerSector, 512u);
    ExpectDiskEquals(img.h, disk);
  }
  // Clearing flag 5 keeps the layout; track 5 then reads as zeros although
  // its bytes are in the file.
  present[5] = 0;
  WriteWholeFile(path, DcpFile(M3(), disk, present, true));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ExpectDiskEquals(img.h, Expected(M3(), disk, present));
}

TEST(Dcp, PresentTracksLayout) {
  Bytes disk = Floppy1440();
  std::vector<uint8_t> present(160, 1);
  // Clears tracks 3, 18, … 138, so 150 tracks are stored: 162 + 150 × 9,216 = 1,382,562 bytes.
  for (uint32_t t = 0; t < 10; t++) present[15 * t + 3] = 0;  // 150 tracks stored
  Bytes file = DcpFile(M3(), disk, present, false);
  ASSERT_EQ(file.size(), 162u + 150 * 9216);
  std::string path = Tmp("some.dcu");
  WriteWholeFile(path, file);
  {
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
    EXPECT_EQ(img.h->type, IMG_DCP);
    ExpectDiskEquals(img.h, Expected(M3(), disk, present));
  }
  // One extra byte matches neither the all-tracks size nor the flagged-tracks size.
  file.push_back(0);
  WriteWholeFile(path, file);
  EXPECT_EQ(OpenAsType(path, IMG_DCP), ERR_SIZE_UNKNOWN);
  // No flags at all: only the header.
  WriteWholeFile(path, DcpFile(M3(), disk, std::vector<uint8_t>(160, 0), false));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ExpectDiskEquals(img.h, Bytes(1474560, 0));
}

TEST(Dcp, EveryMediaCode) {
  for (const Media& m : MEDIA) {
    uint64_t size = uint64_t(m.tracks) * m.trackSize;
    ASSERT_EQ(size, uint64_t(m.geometry.totalSectors) * m.geometry.bytesPerSector);
    Bytes disk = m.geometry.bytesPerSector == 512
                     ? (m.code == 3 ? Floppy1440() : MakeFatDisk(m.geometry.totalSectors, 2, m.geometry.sectorsPerTrack))
                     : RandomDisk(size, m.code);
    std::vector<uint8_t> present(m.tracks, 1);
    // The last track is left unflagged; even codes store it anyway, odd codes leave it out.
    present[m.tracks - 1] = 0;
    // Probed under a name of no format.
    std::string path = Tmp("media" + std::to_string(m.code) + ".img");
    WriteWholeFile(path, DcpFile(m, disk, present, m.code % 2 == 0));
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0) << int(m.code);
    EXPECT_EQ(img.h->type, IMG_DCP);
    ImageGeometry g = img.Geometry();
    EXPECT_EQ(g.totalSectors, m.geometry.totalSectors);
    EXPECT_EQ(g.sectorsPerTrack, m.geometry.sectorsPerTrack);
    EXPECT_EQ(g.bytesPerSector, m.geometry.bytesPerSector);
    ExpectDiskEquals(img.h, Expected(m, disk, present));
  }
}

// Every case damages a copy of an all-tracks media-3 file of 162 + 160 × 9,216 = 1,474,722 bytes.
TEST(Dcp, DamagedHeadersAndSizes) {
  Bytes disk = RandomDisk(1474560, 9);
  const Bytes base = DcpFile(M3(), disk, std::vector<uint8_t>(160, 1), true);
  struct Case {
    const char* what;
    int offset;  // byte to set, or -1
    uint8_t value;
    size_t resize;  // 0: keep the size
    int expected;
  } cases[] = {
      {"media code 0", 0, 0, 0, ERR_BAD_FORMAT},
      {"media code 6", 0, 6, 0, ERR_BAD_FORMAT},
      {"media code 255", 0, 255, 0, ERR_BAD_FORMAT},
      {"a flag of 2", 1 + 77, 2, 0, ERR_BAD_FORMAT},
      {"the last flag 0xFF", 160, 0xFF, 0, ERR_BAD_FORMAT},
      {"media 1 over a media-3 body", 0, 1, 0, ERR_SIZE_UNKNOWN},
      {"a header cut in the flags", -1, 0, 100, ERR_READ_FAILED},
      {"only the media byte", -1, 0, 1, ERR_READ_FAILED},
      {"one track short", -1, 0, base.size() - 9216, ERR_SIZE_UNKNOWN},
      {"one byte short", -1, 0, base.size() - 1, ERR_SIZE_UNKNOWN},
  };
  for (const Case& c : cases) {
    Bytes f = base;
    if (c.offset >= 0) f[size_t(c.offset)] = c.value;
    if (c.resize) f.resize(c.resize);
    std::string path = Tmp("damaged.dcp");
    WriteWholeFile(path, f);
    EXPECT_EQ(OpenAsType(path, IMG_DCP), c.expected) << c.what;
    EXPECT_NE(DetectedType(path), IMG_DCP) << c.what;
  }
  std::string empty = Tmp("empty.dcp");
  WriteWholeFile(empty, Bytes());
  // An empty file fails when its header is read, so the code is ERR_READ_FAILED rather than a size
  // error.
  EXPECT_EQ(OpenAsType(empty, IMG_DCP), ERR_READ_FAILED);
}

TEST(Dcp, AllocationAndReadFailures) {
  std::vector<uint8_t> present(160, 1);
  // Track 0 is unflagged and left out of the file, so its bytes read as zeros.
  present[0] = 0;
  std::string path = Tmp("faults.dcp");
  Bytes disk = Floppy1440();
  WriteWholeFile(path, DcpFile(M3(), disk, present, false));
  ExpectAllocationFailuresRefused(path, IMG_DCP, ERR_NO_MEMORY);
  ExpectReadFailuresRefused(path, IMG_DCP, ERR_READ_FAILED);
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ExpectFailedHostReadReported(img.h, 9216, 100);
  // An absent track needs no host read.
  uint8_t buf[100];
  // The first 100 bytes lie in absent track 0, so the read succeeds while the read seam is armed.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 0, sizeof buf, buf), 0);
  g_readAtFailAfter = 0;
  ExpectDiskEquals(img.h, Expected(M3(), disk, present));
}
