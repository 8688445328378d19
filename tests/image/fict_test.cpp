// "FICT" floppy containers built around FAT floppies, their cylinders
// stored, LZHUF-compressed (by the codec's encoder) or filled: detection by
// the probe, whole-disk reads, the disk list, the cylinder cache, and
// damaged entries, block tables and streams.
#include <functional>

#include "support/lzhuf.h"
#include "support/test_seams.h"
#include "tests/image/floppy_test_util.h"

using namespace floppy_test;

namespace {

// Values of a block header's fifth byte, also used as indexes into Entry::kindCount; the reader
// refuses 2 and 4, as the damaged-entry cases show.
enum Kind { STORED = 0, LZHUF = 1, FILLED = 3 };

// Fields BuildEntry writes into an entry's 117-byte header: the name at offset 5, then 16-bit
// little-endian values at 86 (bytes per sector), 94 (total sectors), 99 (sectors per track) and
// 101 (heads).
struct EntrySpec {
  const char* name;
  uint16_t bytesPerSector;
  uint16_t totalSectors;
  uint16_t sectorsPerTrack;
  uint16_t heads;
};

// Runs the LZHUF encoder once over all n bytes into a buffer of 2n + 64 bytes, room for input that
// grows when packed, then cuts the buffer to the length the encoder reports. The consumed count
// and CRC are not used; a failed encode shows only as a failed expectation.
Bytes Compress(const uint8_t* data, uint32_t n) {
  LzhufState* s = LzhufCreate();
  LzhufInitTables(s);
  Bytes out(n * 2 + 64);
  uint32_t consumed = 0, length = 0;
  uint16_t crc = 0;
  EXPECT_TRUE(LzhufEncode(s, data, out.data(), n, uint32_t(out.size()), &consumed, &length, &crc));
  MemFree(s);
  out.resize(length);
  return out;
}

// Compares each byte with the first; for n of 0 or 1 it returns true without any comparison.
bool AllSame(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 1; i < n; i++)
    if (p[i] != p[0]) return false;
  return true;
}

// Uniform cylinders are filled; the others alternate: every third stored,
// the rest compressed.
int AutoKind(uint32_t c, const uint8_t* cyl, uint32_t n) {
  // The fill check comes first, so SourceDisk's cylinder 7 is filled although 7 % 3 is 1;
  // otherwise cylinder 3 is stored and cylinder 4 compressed.
  if (AllSame(cyl, n)) return FILLED;
  return c % 3 == 0 ? STORED : LZHUF;
}

// One entry as it lies in a FICT file, plus what the tests need to find their way inside it.
struct Entry {
  Bytes bytes;
  // One offset per cylinder, in cylinder order, each pointing at byte 0 of that cylinder's 5-byte
  // block header.
  std::vector<uint32_t> blocks;  // block offsets from the entry's start
  // Cylinders per kind, indexed by the Kind value, so it needs four slots although slot 2 stays
  // zero.
  uint32_t kindCount[4] = {0, 0, 0, 0};
};

// Lays out the 117-byte header, then for each cylinder a 5-byte block header and its payload, then
// a table of 32-bit little-endian block offsets, one per cylinder. The entry length at offset 0 is
// written last, once the size is known; kindOf picks each cylinder's kind from its index and
// bytes.
Entry BuildEntry(const Bytes& disk, const EntrySpec& s,
                 std::function<int(uint32_t, const uint8_t*, uint32_t)> kindOf = AutoKind) {
  Entry e;
  // Zeroing the header keeps the length, the name's padding and every field not set here at zero.
  e.bytes.assign(117, 0);
  // strnlen caps the name at 80 bytes, offsets 5 to 84; an 80-character name leaves no terminating
  // zero within those bytes.
  memcpy(e.bytes.data() + 5, s.name, strnlen(s.name, 80));
  PutLe16(e.bytes, 86, s.bytesPerSector);
  PutLe16(e.bytes, 94, s.totalSectors);
  PutLe16(e.bytes, 99, s.sectorsPerTrack);
  PutLe16(e.bytes, 101, s.heads);
  // For FLOPPY_1440 this is 512 × 2 × 18 = 18432 bytes, CYL_1440.
  uint32_t cylSize = uint32_t(s.bytesPerSector) * s.heads * s.sectorsPerTrack;
  // 2880 / (2 × 18) = 80 cylinders; sectors that do not fill a whole cylinder are dropped.
  uint32_t cylinders = s.totalSectors / (s.heads * s.sectorsPerTrack);
  for (uint32_t c = 0; c < cylinders; c++) {
    const uint8_t* cyl = disk.data() + size_t(c) * cylSize;
    int kind = kindOf(c, cyl, cylSize);
    // The offset is taken before the header is appended, so the table points at the header's first
    // byte.
    e.blocks.push_back(uint32_t(e.bytes.size()));
    e.kindCount[kind]++;
    // Bytes 0 and 3 are zero, bytes 1 and 2 hold the cylinder size in 16 bits little-endian (18432
    // gives 0x00, 0x48) and byte 4 the kind; a 65536-byte cylinder cannot be written here.
    uint8_t h[5] = {0, uint8_t(cylSize), uint8_t(cylSize >> 8), 0, uint8_t(kind)};
    e.bytes.insert(e.bytes.end(), h, h + 5);
    if (kind == STORED) {
      e.bytes.insert(e.bytes.end(), cyl, cyl + cylSize);
    } else if (kind == FILLED) {
      // A filled payload is the single byte that repeats over the whole cylinder.
      e.bytes.push_back(cyl[0]);
    } else {
      // The encoder's output goes in with no length field of its own.
      Bytes packed = Compress(cyl, cylSize);
      e.bytes.insert(e.bytes.end(), packed.begin(), packed.end());
    }
  }
  // The table follows the last block directly, so it is the entry's last 4 × cylinders bytes,
  // which DamagedEntriesAndBlocks uses to find it.
  for (uint32_t b : e.blocks) {
    size_t at = e.bytes.size();
    e.bytes.resize(at + 4);
    PutLe32(e.bytes, at, b);
  }
  // The length covers header, blocks and table; the next entry in the file starts right after it.
  PutLe32(e.bytes, 0, uint32_t(e.bytes.size()));
  return e;
}

// A 94-byte file header holding only "FICT" at offset 0, with the entries appended back to back,
// so the first starts at offset 94.
Bytes FictFile(const std::vector<Bytes>& entries) {
  Bytes f(94, 0);
  PutText(f, 0, "FICT");
  for (const Bytes& e : entries) f.insert(f.end(), e.begin(), e.end());
  return f;
}

// Both specs give 80 cylinders: 18432 bytes each for the first, 9216 bytes each for the second.
const EntrySpec FLOPPY_1440 = {"SAMPLE DISK", 512, 2880, 18, 2};
const EntrySpec FLOPPY_720 = {"SECOND", 512, 1440, 9, 2};
const uint32_t CYL_1440 = 18432;

// The sample floppy with cylinder 7 all 0xE5, so that one cylinder is filled.
Bytes SourceDisk() {
  Bytes d = Floppy1440();
  // Bytes 129024 up to 147456, exactly cylinder 7.
  std::fill(d.begin() + 7 * CYL_1440, d.begin() + 8 * CYL_1440, 0xE5);
  return d;
}

// Writes the bytes into the floppy tests' scratch folder and returns that path.
std::string Write(const std::string& name, const Bytes& bytes) {
  WriteWholeFile(Tmp(name), bytes);
  return Tmp(name);
}

}  // namespace

TEST(Fict, OneDiskOfEveryCylinderKind) {
  Bytes disk = SourceDisk();
  // With AutoKind, SourceDisk yields stored, compressed and filled cylinders, which the next three
  // checks confirm before any read.
  Entry e = BuildEntry(disk, FLOPPY_1440);
  EXPECT_GT(e.kindCount[STORED], 0u);
  EXPECT_GT(e.kindCount[LZHUF], 0u);
  EXPECT_GT(e.kindCount[FILLED], 0u);
  // Found only by the probe: under a name of no format, and under "dsk"
  // after both COWD candidates have refused it.
  for (const char* name : {"disk.fct", "disk.dsk", "disk"}) {
    // The same content under each name; each open must give FICT.
    std::string path = Write(name, FictFile({e.bytes}));
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0) << name;
    EXPECT_EQ(img.h->type, IMG_FICT);
    ImageGeometry g = img.Geometry();
    // The geometry comes from the entry header's fields.
    EXPECT_EQ(g.totalSectors, 2880u);
    EXPECT_EQ(g.heads, 2u);
    EXPECT_EQ(g.sectorsPerTrack, 18u);
    EXPECT_EQ(g.bytesPerSector, 512u);
    // Reading the whole virtual disk takes in blocks of all three kinds.
    ExpectDiskEquals(img.h, disk);
  }
}

TEST(Fict, DiskListAndSelection) {
  Bytes a = SourceDisk();
  Bytes b = MakeFatDisk(1440, 2, 9);
  Entry e0 = BuildEntry(a, FLOPPY_1440);
  EntrySpec long80 = FLOPPY_720;
  // The listed text must end right after all 80 characters, as the check on entries[1] shows.
  std::string name80(80, 'N');
  long80.name = name80.c_str();
  // Every cylinder of the second disk is compressed, uniform ones too.
  Entry e1 = BuildEntry(b, long80, [](uint32_t, const uint8_t*, uint32_t) { return int(LZHUF); });
  std::string path = Write("two.fct", FictFile({e0.bytes, e1.bytes}));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ASSERT_EQ(img.h->type, IMG_FICT);
  static char entries[2][IMAGE_SUB_IMAGE_TEXT_SIZE];
  uint32_t count = 0;
  ASSERT_EQ(ImageListSubImages(img.h, &count, entries), 0);
  ASSERT_EQ(count, 2u);
  // Each text is "OFFSET = ", the entry's start in the file, a blank and its name.
  EXPECT_STREQ(entries[0], "OFFSET = 94 SAMPLE DISK");
  // The second entry starts after the file header and the whole first entry.
  EXPECT_EQ(std::string(entries[1]), "OFFSET = " + std::to_string(94 + e0.bytes.size()) + " " + name80);
  // After the open, entry 0 is the selected disk.
  ExpectDiskEquals(img.h, a);
  ASSERT_EQ(ImageSelectSubImage(img.h, 1), 0);
  EXPECT_EQ(img.Geometry().totalSectors, 1440u);
  ExpectDiskEquals(img.h, b);
  // Index 2 is past both entries; the refusal leaves disk 1 selected, as the next read shows.
  EXPECT_EQ(ImageSelectSubImage(img.h, 2), ERR_OUT_OF_RANGE);
  ExpectDiskEquals(img.h, b);
  ASSERT_EQ(ImageSelectSubImage(img.h, 0), 0);
  ExpectDiskEquals(img.h, a);

  // The last entry may claim more than the file holds: it is still listed,
  // but it cannot be selected.
  Bytes over = e1.bytes;
  // A length one more than the entry holds, in the file's last entry, claims a byte past the
  // file's end.
  PutLe32(over, 0, uint32_t(over.size() + 1));
  Image img2;
  ASSERT_EQ(ImageOpen(img2.h, Write("over.fct", FictFile({e0.bytes, over})).c_str(), true), 0);
  ASSERT_EQ(ImageListSubImages(img2.h, &count, entries), 0);
  EXPECT_EQ(count, 2u);
  // Selecting it fails and disk 0 stays selected.
  EXPECT_EQ(ImageSelectSubImage(img2.h, 1), ERR_BAD_FORMAT);
  ExpectDiskEquals(img2.h, a);
}

TEST(Fict, ACompressedCylinderIsDecodedOnce) {
  Bytes disk = SourceDisk();
  // Cylinder 0 stored and every other compressed, so reads from cylinder 1 on need decoding.
  Entry e = BuildEntry(disk, FLOPPY_1440,
                       [](uint32_t c, const uint8_t*, uint32_t) { return c == 0 ? int(STORED) : int(LZHUF); });
  std::string path = Write("cache.fct", FictFile({e.bytes}));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  uint8_t buf[400];
  // This read decodes cylinder 1, which becomes the cached cylinder.
  ASSERT_EQ(ImageRead(img.h, CYL_1440 + 10, 100, buf), 0);
  EXPECT_TRUE(std::equal(buf, buf + 100, disk.begin() + CYL_1440 + 10));
  // The second read in the same cylinder needs no host read.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 2 * CYL_1440 - 400, 400, buf), 0);
  EXPECT_EQ(g_readAtFailAfter, 1);
  EXPECT_TRUE(std::equal(buf, buf + 400, disk.begin() + 2 * CYL_1440 - 400));
  // Another compressed cylinder does.
  EXPECT_EQ(ImageRead(img.h, 2 * CYL_1440, 1, buf), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  // A read across a stored and a compressed cylinder gives both, in order.
  ASSERT_EQ(ImageRead(img.h, CYL_1440 - 200, 400, buf), 0);
  EXPECT_TRUE(std::equal(buf, buf + 400, disk.begin() + CYL_1440 - 200));
  // A failed decode leaves nothing cached.
  g_memAllocFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 5 * CYL_1440, 10, buf), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  ExpectDiskEquals(img.h, disk);
}

TEST(Fict, EdgeCases) {
  Bytes disk = SourceDisk();
  // Only the file header: no entries.
  std::string empty = Write("empty.fct", FictFile({}));
  // A file of only the 94-byte file header holds no entry and is refused with ERR_OUT_OF_RANGE.
  EXPECT_EQ(OpenAsType(empty, IMG_FICT), ERR_OUT_OF_RANGE);
  // The filled cylinder reads as its fill byte.
  Entry e = BuildEntry(disk, FLOPPY_1440);
  std::string path = Write("fill.fct", FictFile({e.bytes}));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  Bytes cyl(CYL_1440);
  // One read of all 18432 bytes of cylinder 7.
  ASSERT_EQ(ImageRead(img.h, 7 * CYL_1440, CYL_1440, cyl.data()), 0);
  EXPECT_EQ(cyl, Bytes(CYL_1440, 0xE5));
  // 32 entries at most are taken; the rest of the file is ignored.
  Bytes one(512, 0x42);
  // 1 total sector, 1 per track, 1 head: one 512-byte cylinder, all 0x42, so AutoKind makes it
  // filled and the entry is 117 + 5 + 1 + 4 = 127 bytes.
  Entry tiny = BuildEntry(one, {"T", 512, 1, 1, 1});
  // 33 identical entries one after another.
  std::vector<Bytes> many(33, tiny.bytes);
  Image img33;
  ASSERT_EQ(ImageOpen(img33.h, Write("many.fct", FictFile(many)).c_str(), true), 0);
  uint32_t count = 0;
  // With a null list only the count comes back, capped at 32.
  ASSERT_EQ(ImageListSubImages(img33.h, &count, nullptr), 0);
  EXPECT_EQ(count, 32u);
  // The first entry is the one selected.
  ExpectDiskEquals(img33.h, one);
}

TEST(Fict, DamagedEntriesAndBlocks) {
  Bytes disk = SourceDisk();
  // Only cylinder 7 is filled here, even if other cylinders of the sample disk are uniform, so
  // cylinders 1 and 2 are compressed and 3 stored.
  Entry base = BuildEntry(disk, FLOPPY_1440,
                          [](uint32_t c, const uint8_t*, uint32_t) {
                            return c == 7 ? int(FILLED) : c % 3 == 0 ? int(STORED) : int(LZHUF);
                          });
  const uint32_t len = uint32_t(base.bytes.size());
  // 80 cylinders of 4 table bytes each: the table is the entry's last 320 bytes.
  const uint32_t table = len - 4 * 80;
  std::vector<uint32_t> blocks = base.blocks;
  // Returns the first cylinder from 1 to 78 whose header byte 4 equals kind, or 0 if none; with
  // the kind function above STORED gives 3 and LZHUF gives 1, and each has a neighbour on both
  // sides.
  auto first = [&](int kind) {
    for (uint32_t c = 1; c < 79; c++)
      if (base.bytes[blocks[c] + 4] == kind) return c;
    return 0u;
  };
  const uint32_t stored = first(STORED), packed = first(LZHUF), filled = 7;
  ASSERT_NE(stored, 0u);
  ASSERT_NE(packed, 0u);
  // Each case damages a fresh copy of the entry and names the code the open must answer.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int expected;
  } cases[] = {
      {"2879 total sectors", [](Bytes& e) { PutLe16(e, 94, 2879); }, ERR_BAD_FORMAT},
      {"0 heads", [](Bytes& e) { PutLe16(e, 101, 0); }, ERR_BAD_FORMAT},
      {"0 sectors per track", [](Bytes& e) { PutLe16(e, 99, 0); }, ERR_BAD_FORMAT},
      {"100 bytes per sector", [](Bytes& e) { PutLe16(e, 86, 100); }, ERR_BAD_FORMAT},
      {"0 bytes per sector", [](Bytes& e) { PutLe16(e, 86, 0); }, ERR_BAD_FORMAT},
      {"a cylinder of 64 KiB", [](Bytes& e) { PutLe16(e, 86, 4096); PutLe16(e, 99, 8); PutLe16(e, 94, 2560); }, ERR_BAD_FORMAT},
      {"1024-byte sectors over a 512-byte body", [](Bytes& e) { PutLe16(e, 86, 1024); PutLe16(e, 94, 1440); }, ERR_BAD_FORMAT},
      {"a block header byte 0 not 0", [=](Bytes& e) { e[blocks[stored]] = 1; }, ERR_BAD_FORMAT},
      {"a block header byte 3 not 0", [=](Bytes& e) { e[blocks[stored] + 3] = 1; }, ERR_BAD_FORMAT},
      {"a block of the wrong size", [=](Bytes& e) { PutLe16(e, blocks[packed] + 1, 9216); }, ERR_BAD_FORMAT},
      {"kind 2", [=](Bytes& e) { e[blocks[packed] + 4] = 2; }, ERR_BAD_FORMAT},
      {"kind 4", [=](Bytes& e) { e[blocks[filled] + 4] = 4; }, ERR_BAD_FORMAT},
      {"an entry longer than the file", [len](Bytes& e) { PutLe32(e, 0, len + 1); }, ERR_BAD_FORMAT},
      {"an entry of 4 GiB - 1", [](Bytes& e) { PutLe32(e, 0, 0xFFFFFFFF); }, ERR_BAD_FORMAT},
      {"an entry too short for its table", [](Bytes& e) { PutLe32(e, 0, 117 + 4 * 80 - 1); }, ERR_BAD_FORMAT},
      {"an entry length of 0", [](Bytes& e) { PutLe32(e, 0, 0); }, ERR_BAD_FORMAT},
      {"a block beyond the table", [table](Bytes& e) { PutLe32(e, table + 4 * 5, table); }, ERR_BAD_FORMAT},
      {"a block offset of 4 GiB - 1", [table](Bytes& e) { PutLe32(e, table + 4 * 5, 0xFFFFFFFF); }, ERR_BAD_FORMAT},
      // Valid block headers moved to where their payload cannot fit.
      {"a stored block running into the table",
       [=](Bytes& e) {
         // A header here puts its 18432-byte payload from at + 5 to table + 1, one byte into the
         // table.
         uint32_t at = table - 5 - CYL_1440 + 1;
         // The valid header of stored cylinder 3 is copied unchanged, so only its position is
         // wrong.
         memmove(&e[at], &e[blocks[stored]], 5);
         // Table slot 3 now points at the moved header.
         PutLe32(e, table + 4 * stored, at);
       },
       ERR_BAD_FORMAT},
      {"a compressed block after its successor",
       [=](Bytes& e) {
         // Cylinder 2's header is copied over the last 5 bytes of cylinder 0's stored payload,
         // just ahead of cylinder 1's header.
         memmove(&e[blocks[packed] - 5], &e[blocks[packed + 1]], 5);
         // Cylinder 2's block now starts before cylinder 1's, though it comes after it in cylinder
         // order.
         PutLe32(e, table + 4 * (packed + 1), blocks[packed] - 5);
       },
       ERR_BAD_FORMAT},
      {"a filled block at the table",
       [=](Bytes& e) {
         // The filled header of cylinder 7 now ends at the table, so its fill byte would be the
         // table's first byte.
         memmove(&e[table - 5], &e[blocks[filled]], 5);
         PutLe32(e, table + 4 * filled, table - 5);
       },
       ERR_BAD_FORMAT},
      {"a truncated block table", [](Bytes& e) { e.resize(e.size() - 2); }, ERR_BAD_FORMAT},
  };
  // Every case must be refused when opened as FICT, and detection must not land on FICT either.
  for (const Case& c : cases) {
    Bytes e = base.bytes;
    c.damage(e);
    std::string path = Write("damaged.fct", FictFile({e}));
    EXPECT_EQ(OpenAsType(path, IMG_FICT), c.expected) << c.what;
    EXPECT_NE(DetectedType(path), IMG_FICT) << c.what;
  }
  // Headers cut short.
  Bytes magicOnly(50, 0);
  PutText(magicOnly, 0, "FICT");
  EXPECT_EQ(OpenAsType(Write("short.fct", magicOnly), IMG_FICT), ERR_BAD_FORMAT);
  Bytes cutEntry = FictFile({base.bytes});
  // The file header is whole but only 50 of the first entry's 117 header bytes remain, which
  // answers ERR_READ_FAILED rather than ERR_BAD_FORMAT.
  cutEntry.resize(94 + 50);
  EXPECT_EQ(OpenAsType(Write("cut.fct", cutEntry), IMG_FICT), ERR_READ_FAILED);
  Bytes wrongMagic = FictFile({base.bytes});
  // The magic becomes "FICX".
  wrongMagic[3] = 'X';
  EXPECT_EQ(OpenAsType(Write("magic.fct", wrongMagic), IMG_FICT), ERR_BAD_FORMAT);
}

// Streams that do not match their cylinder: garbage, none at all, or one
// that would give more than a cylinder. Each decodes to exactly one
// cylinder and nothing is read or written outside it.
TEST(Fict, HostileStreamsStayInsideTheCylinder) {
  Bytes disk = SourceDisk();
  // All cylinders compressed, so every block carries a stream.
  Entry e = BuildEntry(disk, FLOPPY_1440, [](uint32_t, const uint8_t*, uint32_t) { return int(LZHUF); });
  Bytes garbage = e.bytes;
  // Noise of exactly the length of cylinder 1's stream: the gap between the headers of cylinders 1
  // and 2, less 5 header bytes.
  Bytes noise = RandomDisk(e.blocks[2] - e.blocks[1] - 5, 77);
  // Only the stream is replaced; the block header stays valid.
  std::copy(noise.begin(), noise.end(), garbage.begin() + e.blocks[1] + 5);
  Image g;
  ASSERT_EQ(ImageOpen(g.h, Write("garbage.fct", FictFile({garbage})).c_str(), true), 0);
  Bytes cyl(CYL_1440);
  // The garbage stream still reads with result 0; its bytes are not checked.
  EXPECT_EQ(ImageRead(g.h, CYL_1440, CYL_1440, cyl.data()), 0);
  EXPECT_EQ(ImageRead(g.h, 2 * CYL_1440, CYL_1440, cyl.data()), 0);
  // Cylinder 2, read right after, still matches, so decoding the garbage did not disturb the next
  // block.
  EXPECT_TRUE(std::equal(cyl.begin(), cyl.end(), disk.begin() + 2 * CYL_1440));

  // A stream for two cylinders' worth of bytes in the place of cylinder 0,
  // and an empty stream for cylinder 1.
  Bytes twice(disk.begin(), disk.begin() + 2 * CYL_1440);
  // A valid stream for 36864 bytes, twice what a cylinder holds.
  Bytes longStream = Compress(twice.data(), uint32_t(twice.size()));
  Entry custom;
  // Keeps e's 117-byte header and its geometry; the length field is rewritten once the entry is
  // complete.
  custom.bytes.assign(e.bytes.begin(), e.bytes.begin() + 117);
  std::vector<uint32_t> blocks;
  // Every block header claims an 18432-byte compressed cylinder.
  uint8_t h[5] = {0, uint8_t(CYL_1440), uint8_t(CYL_1440 >> 8), 0, LZHUF};
  for (uint32_t c = 0; c < 80; c++) {
    blocks.push_back(uint32_t(custom.bytes.size()));
    custom.bytes.insert(custom.bytes.end(), h, h + 5);
    // Only cylinder 0 gets a payload; each other header is followed at once by the next one, and
    // cylinder 79's by the table, so their streams are empty.
    if (c == 0) custom.bytes.insert(custom.bytes.end(), longStream.begin(), longStream.end());
  }
  for (uint32_t b : blocks) {
    size_t at = custom.bytes.size();
    custom.bytes.resize(at + 4);
    PutLe32(custom.bytes, at, b);
  }
  PutLe32(custom.bytes, 0, uint32_t(custom.bytes.size()));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, Write("streams.fct", FictFile({custom.bytes})).c_str(), true), 0);
  // Cylinder 0 must be the first 18432 bytes the long stream encodes, the source disk's first
  // cylinder.
  ASSERT_EQ(ImageRead(img.h, 0, CYL_1440, cyl.data()), 0);
  EXPECT_TRUE(std::equal(cyl.begin(), cyl.end(), disk.begin()));
  // Cylinders 1, 40 and 79, the last right before the table, read with result 0 although their
  // streams are empty.
  for (uint32_t c = 1; c < 80; c += 39) EXPECT_EQ(ImageRead(img.h, uint64_t(c) * CYL_1440, CYL_1440, cyl.data()), 0);
}

TEST(Fict, AllocationAndReadFailures) {
  Bytes disk = SourceDisk();
  // Two entries, so selection can be tried once the open succeeds.
  std::string path = Write("faults.fct", FictFile({BuildEntry(disk, FLOPPY_1440).bytes,
                                                  BuildEntry(MakeFatDisk(1440, 2, 9), FLOPPY_720).bytes}));
  // Fails each allocation of the open in turn; each must answer ERR_NO_MEMORY and leave the handle
  // empty.
  ExpectAllocationFailuresRefused(path, IMG_FICT, ERR_NO_MEMORY);
  // The same with each host read, answering ERR_READ_FAILED.
  ExpectReadFailuresRefused(path, IMG_FICT, ERR_READ_FAILED);
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ExpectFailedHostReadReported(img.h, 0, 100);                 // stored
  ExpectFailedHostReadReported(img.h, CYL_1440, 100);          // compressed
  ExpectFailedHostReadReported(img.h, 7 * CYL_1440 + 5, 100);  // filled
  // A failed selection keeps the current disk.
  for (int n = 1; n < 8; n++) {
    g_memAllocFailAfter = n;
    int rc = ImageSelectSubImage(img.h, 1);
    g_memAllocFailAfter = 0;
    if (rc == 0) break;
    EXPECT_EQ(rc, ERR_NO_MEMORY);
    // Each failed selection leaves disk 0 and its 2880 sectors in place.
    EXPECT_EQ(img.Geometry().totalSectors, 2880u);
  }
  // Switching back and reading disk 0 whole shows it came through intact.
  ASSERT_EQ(ImageSelectSubImage(img.h, 0), 0);
  ExpectDiskEquals(img.h, disk);
}
