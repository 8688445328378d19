// D88 multi-disk floppy files, built byte by byte around FAT floppies made by
// mtools: detection, whole-disk reads, disk list and selection, the accepted
// media layouts, and damaged headers and track tables.
#include <functional>

#include "support/test_seams.h"
#include "tests/image/floppy_test_util.h"

using namespace floppy_test;

namespace {

// Media is the byte written at header offset 27; tracks × sectorsPerTrack × bytesPerSector is the
// disk's byte size, and name fills at most the first 16 header bytes.
struct D88Spec {
  uint8_t media;
  uint32_t tracks;
  uint32_t sectorsPerTrack;
  uint32_t bytesPerSector;
  const char* name;
};

// Each sector is stored as a 16-byte sector header followed by its data, so SMALL gives 9 × (16 +
// 512) = 4,752 bytes a track.
uint32_t TrackBytes(const D88Spec& s) { return s.sectorsPerTrack * (16 + s.bytesPerSector); }

// One disk: the 688-byte header, then the tracks stored last to first, so
// the track table is followed wherever it points.
Bytes D88Disk(const Bytes& disk, const D88Spec& s) {
  uint32_t trackBytes = TrackBytes(s);
  Bytes out(688 + size_t(s.tracks) * trackBytes, 0);
  // strnlen stops at 16, so a 16-character name is copied with no terminator; shorter names end in
  // the zeros already in the buffer.
  memcpy(out.data(), s.name, strnlen(s.name, 16));
  out[27] = s.media;
  // Offset 28 holds the disk's whole size, header included: for SMALL 688 + 80 × 4,752 = 380,848,
  // which is also where a second disk starts after Concat.
  PutLe32(out, 28, uint32_t(out.size()));
  for (uint32_t t = 0; t < s.tracks; t++) {
    // Track t goes into slot tracks - 1 - t, so track 0 is stored last: for SMALL it starts at 688
    // + 79 × 4,752 = 376,096.
    uint32_t at = 688 + (s.tracks - 1 - t) * trackBytes;
    // The track table is the 4-byte entries from offset 32; bytes 32 to 687 hold 164 of them, and
    // the entries past the last track stay zero.
    PutLe32(out, 32 + 4 * t, at);
    for (uint32_t sec = 0; sec < s.sectorsPerTrack; sec++) {
      size_t h = at + sec * (16 + s.bytesPerSector);
      // Byte 0 is the cylinder (t / 2) and byte 1 the head (t % 2); sector numbers start at 1.
      out[h] = uint8_t(t / 2);
      out[h + 1] = uint8_t(t % 2);
      out[h + 2] = uint8_t(sec + 1);
      // The size code is 3 for 1024-byte sectors and 2 for any other size.
      out[h + 3] = s.bytesPerSector == 1024 ? 3 : 2;
      // Every sector header repeats the track's sector count at +4 and its data length at +14; the
      // damage cases below edit these two fields.
      PutLe16(out, h + 4, uint16_t(s.sectorsPerTrack));
      PutLe16(out, h + 14, uint16_t(s.bytesPerSector));
      // The source is the flat disk in track order, so track t, sector sec starts at (t ×
      // sectorsPerTrack + sec) × bytesPerSector.
      size_t from = (size_t(t) * s.sectorsPerTrack + sec) * s.bytesPerSector;
      memcpy(out.data() + h + 16, disk.data() + from, s.bytesPerSector);
    }
  }
  return out;
}

// Reads track table entry `track`, which is the file offset of that track's first sector header;
// callers add 4 or 14 to reach its count or length field.
uint32_t FirstSectorHeader(const Bytes& file, uint32_t track) {
  uint32_t v;
  memcpy(&v, file.data() + 32 + 4 * track, 4);
  return v;
}

// 80 tracks of 9 sectors of 512 bytes: 720 sectors, the same shape as SmallDisk.
const D88Spec SMALL = {0x00, 80, 9, 512, "SMALL"};

Bytes SmallDisk() { return MakeFatDisk(720, 2, 9); }

std::string WriteD88(const std::string& name, const Bytes& file) {
  std::string path = Tmp(name);
  WriteWholeFile(path, file);
  return path;
}

}  // namespace

TEST(D88, TwoDisksOpenWithTheFirstSelected) {
  Bytes a = SmallDisk();
  Bytes b = RandomDisk(a.size(), 1);
  D88Spec specB = SMALL;
  // A name filling all 16 bytes shows that the list text stops at the name field and does not run
  // on into the header.
  specB.name = "ABCDEFGHIJKLMNOP";  // all 16 bytes, no terminator
  Bytes fileA = D88Disk(a, {0x00, 80, 9, 512, "DISK A"});
  std::string path = WriteD88("two.d88", Concat(fileA, D88Disk(b, specB)));

  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_D88);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 720u);
  EXPECT_EQ(g.heads, 2u);
  EXPECT_EQ(g.sectorsPerTrack, 9u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  ExpectDiskEquals(img.h, a);

  uint32_t count = 0;
  ASSERT_EQ(ImageListSubImages(img.h, &count, nullptr), 0);
  EXPECT_EQ(count, 2u);
  static char entries[2][IMAGE_SUB_IMAGE_TEXT_SIZE];
  ASSERT_EQ(ImageListSubImages(img.h, &count, entries), 0);
  // Each entry is "OFFSET =", the disk's file offset right-aligned in 9 characters, then its name.
  EXPECT_STREQ(entries[0], "OFFSET =        0DISK A");
  // 688 + 80 x 9 x 528 = 380,848.
  ASSERT_EQ(fileA.size(), 380848u);
  EXPECT_STREQ(entries[1], "OFFSET =   380848ABCDEFGHIJKLMNOP");

  ASSERT_EQ(ImageSelectSubImage(img.h, 1), 0);
  ExpectDiskEquals(img.h, b);
  // Index 2 does not exist in a two-disk file; the call fails and disk 1 stays selected.
  EXPECT_EQ(ImageSelectSubImage(img.h, 2), ERR_OUT_OF_RANGE);
  ExpectDiskEquals(img.h, b);
  ASSERT_EQ(ImageSelectSubImage(img.h, 0), 0);
  ExpectDiskEquals(img.h, a);
}

// Found both under a name whose extension is not D88 and under an upper-case ".D88".
TEST(D88, FoundByTheProbe) {
  std::string path = WriteD88("probed.bin", D88Disk(SmallDisk(), SMALL));
  EXPECT_EQ(DetectedType(path), IMG_D88);
  std::string upper = WriteD88("UPPER.D88", D88Disk(SmallDisk(), SMALL));
  EXPECT_EQ(DetectedType(upper), IMG_D88);
}

// The accepted media code and layout pairs are 0x00 with 80 tracks, 0x10 with 160 tracks of 8 or 9
// sectors, and 0x20 with 154 × 8 × 1024 or 160 × 15 or 18 × 512; each BAD row changes one of
// these.
TEST(D88, AcceptedMediaLayouts) {
  struct Case {
    D88Spec spec;
    bool fat;  // a FAT disk made by mtools, else random bytes
    int expected;
  } cases[] = {
      {{0x00, 80, 8, 512, "2D8"}, true, 0},
      {{0x10, 160, 8, 512, "2DD8"}, true, 0},
      {{0x10, 160, 9, 512, "2DD9"}, true, 0},
      {{0x20, 154, 8, 1024, "2HD8"}, false, 0},
      {{0x20, 160, 15, 512, "2HC"}, true, 0},
      {{0x20, 160, 18, 512, "2HD18"}, true, 0},
      {{0x20, 160, 8, 1024, "BAD1"}, false, ERR_BAD_FORMAT},
      {{0x00, 160, 9, 512, "BAD2"}, false, ERR_BAD_FORMAT},
      {{0x30, 80, 9, 512, "BAD3"}, false, ERR_BAD_FORMAT},
      {{0x20, 154, 8, 512, "BAD4"}, false, ERR_BAD_FORMAT},
      {{0x20, 160, 18, 256, "BAD5"}, false, ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    uint32_t total = c.spec.tracks * c.spec.sectorsPerTrack;
    // 160 × 18 = 2880 sectors uses the 1.44 MB floppy; the 1024-byte layouts are filled with
    // random bytes and are not FAT.
    Bytes disk = c.fat ? (total == 2880 ? Floppy1440() : MakeFatDisk(total, 2, c.spec.sectorsPerTrack))
                       : RandomDisk(size_t(total) * c.spec.bytesPerSector, total);
    std::string path = WriteD88(std::string(c.spec.name) + ".d88", D88Disk(disk, c.spec));
    EXPECT_EQ(OpenAsType(path, IMG_D88), c.expected) << c.spec.name;
    if (c.expected != 0) continue;
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0) << c.spec.name;
    EXPECT_EQ(img.h->type, IMG_D88);
    EXPECT_EQ(img.Geometry().totalSectors, total);
    EXPECT_EQ(img.Geometry().bytesPerSector, c.spec.bytesPerSector);
    ExpectDiskEquals(img.h, disk);
  }
}

// Every case damages a copy of one random 720-sector SMALL disk of 380,848 bytes.
TEST(D88, DamagedFilesAreRefused) {
  const Bytes base = D88Disk(RandomDisk(720 * 512, 5), SMALL);
  const uint32_t size = uint32_t(base.size());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int expected;
  } cases[] = {
      {"a track with 8 sectors", [](Bytes& f) { PutLe16(f, FirstSectorHeader(f, 5) + 4, 8); }, ERR_BAD_FORMAT},
      {"a track of 256-byte sectors", [](Bytes& f) { PutLe16(f, FirstSectorHeader(f, 7) + 14, 256); },
       ERR_BAD_FORMAT},
      {"one byte after the disks", [](Bytes& f) { f.push_back(0); }, ERR_BAD_FORMAT},
      {"a disk size one byte short", [size](Bytes& f) { PutLe32(f, 28, size - 1); }, ERR_BAD_FORMAT},
      {"a disk size past the file", [size](Bytes& f) { PutLe32(f, 28, size + 1); }, ERR_BAD_FORMAT},
      {"a disk size of 0", [](Bytes& f) { PutLe32(f, 28, 0); }, ERR_BAD_FORMAT},
      {"a disk size of 4 GiB - 1", [](Bytes& f) { PutLe32(f, 28, 0xFFFFFFFF); }, ERR_BAD_FORMAT},
      {"no tracks", [](Bytes& f) { memset(f.data() + 32, 0, 656); }, ERR_BAD_FORMAT},
      {"79 tracks", [](Bytes& f) { PutLe32(f, 32 + 4 * 79, 0); }, ERR_BAD_FORMAT},
      {"a track beyond the file", [](Bytes& f) { PutLe32(f, 32 + 4 * 3, 0x7FFFFFF0); }, ERR_READ_FAILED},
      {"a track running past the disk", [size](Bytes& f) { PutLe32(f, 32 + 4 * 79, size - 600); },
       ERR_BAD_FORMAT},
      {"a track whose offset wraps", [](Bytes& f) { PutLe32(f, 32 + 4 * 2, 0xFFFFFFF8); }, ERR_READ_FAILED},
      {"0 sectors per track",
       [](Bytes& f) {
         // The sector count is cleared on every track, not just one, so no track is left with a
         // count to go by.
         for (uint32_t t = 0; t < 80; t++) PutLe16(f, FirstSectorHeader(f, t) + 4, 0);
       },
       ERR_BAD_FORMAT},
      {"sector size 0",
       [](Bytes& f) {
         for (uint32_t t = 0; t < 80; t++) PutLe16(f, FirstSectorHeader(f, t) + 14, 0);
       },
       ERR_BAD_FORMAT},
      {"a truncated header", [](Bytes& f) { f.resize(100); }, ERR_BAD_FORMAT},
      {"an empty file", [](Bytes& f) { f.clear(); }, ERR_OUT_OF_RANGE},
      {"33 bare headers",
       [](Bytes& f) {
         // Thirty-three headers, each claiming a size of 688 bytes and no tracks, make a file with
         // nothing but bare headers.
         Bytes h(688, 0);
         PutLe32(h, 28, 688);
         f.clear();
         for (int i = 0; i < 33; i++) f.insert(f.end(), h.begin(), h.end());
       },
       ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    Bytes f = base;
    c.damage(f);
    std::string path = WriteD88("damaged.d88", f);
    // Besides the refusal code, detection must not settle on D88 for the damaged file.
    EXPECT_EQ(OpenAsType(path, IMG_D88), c.expected) << c.what;
    // Detection moves on past it.
    EXPECT_NE(DetectedType(path), IMG_D88) << c.what;
  }
}

TEST(D88, AFailedSelectionKeepsTheCurrentDisk) {
  Bytes a = SmallDisk();
  D88Spec bad = SMALL;
  bad.media = 0x30;
  // The second disk uses media 0x30, which AcceptedMediaLayouts shows is refused, so selecting it
  // fails.
  std::string path = WriteD88("keep.d88", Concat(D88Disk(a, SMALL), D88Disk(RandomDisk(a.size(), 2), bad)));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(ImageSelectSubImage(img.h, 1), ERR_BAD_FORMAT);
  ExpectDiskEquals(img.h, a);
  // Another type has no sub-images.
  Image raw;
  // A 512 KiB file opens as another type, and both sub-image calls refuse it with ERR_BAD_FORMAT.
  WriteWholeFile(Tmp("plain.rom"), Bytes(524288, 1));
  ASSERT_EQ(ImageOpen(raw.h, Tmp("plain.rom").c_str(), true), 0);
  uint32_t count;
  EXPECT_EQ(ImageSelectSubImage(raw.h, 0), ERR_BAD_FORMAT);
  EXPECT_EQ(ImageListSubImages(raw.h, &count, nullptr), ERR_BAD_FORMAT);
}

TEST(D88, AllocationAndReadFailures) {
  std::string path =
      WriteD88("faults.d88", Concat(D88Disk(SmallDisk(), SMALL), D88Disk(RandomDisk(720 * 512, 3), SMALL)));
  ExpectAllocationFailuresRefused(path, IMG_D88, ERR_NO_MEMORY);
  ExpectReadFailuresRefused(path, IMG_D88, ERR_READ_FAILED);
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ExpectFailedHostReadReported(img.h, 1000, 5000);
  static char entries[2][IMAGE_SUB_IMAGE_TEXT_SIZE];
  uint32_t count;
  // The read seam makes a host read fail during listing, so the listing reports ERR_READ_FAILED;
  // it is reset to 0 before the disk is read again.
  g_readAtFailAfter = 2;
  EXPECT_EQ(ImageListSubImages(img.h, &count, entries), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  // Nothing of the failures stuck.
  ExpectDiskEquals(img.h, SmallDisk());
}
