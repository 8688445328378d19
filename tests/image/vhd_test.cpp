// Dynamic, differencing and fixed VHD images: the tool-made fixtures, and
// small hand-built files for parents, damaged structures and failures.
#include "image/parent_chain.h"
#include "image/vhd_dynamic.h"
#include "image/vhd_fixed.h"
#include "support/test_seams.h"
#include "tests/image/container_test_util.h"
#include "tests/image/vhd_legacy_test_util.h"

namespace {

// ---- a dynamic or differencing VHD built in memory ----

uint8_t DataByte(uint32_t block, uint32_t offset) { return uint8_t(block * 37 + offset * 7 + (offset >> 9)); }

// Builds a current-style dynamic or differencing VHD in memory, with a chosen block size. The
// default 4 x 4 x 17 disk is 272 sectors, 139,264 bytes.
struct VhdBuilder {
  uint16_t cylinders = 4;
  uint8_t heads = 4;
  uint8_t sectorsPerTrack = 17;
  // Written to both size fields of the footer.
  uint64_t currentSize = 0;  // 0: cylinders x heads x sectors x 512
  uint32_t blockSize = 4096;
  uint32_t diskType = 3;
  // Only the header's count. The stored table always has Blocks() entries, padded to whole
  // sectors.
  uint32_t maxTableEntries = 0;  // 0: exactly the blocks needed
  std::u16string parentName;
  // block -> bitmap byte pattern for its allocated block (absent: unallocated)
  std::vector<int> bitmapFill;  // -1 unallocated, else fill of every bitmap byte

  uint32_t TotalSectors() const { return uint32_t(cylinders) * heads * sectorsPerTrack; }
  uint64_t DiskSize() const { return uint64_t(TotalSectors()) * 512; }
  // Rounded up. The default disk gives exactly 139,264 / 4096 = 34 blocks.
  uint32_t Blocks() const { return uint32_t((DiskSize() + blockSize - 1) / blockSize); }
  // One bit per sector, rounded up to whole sectors. 4 KiB and 2 MiB blocks need 512 bytes; 4 MiB
  // blocks of 8192 sectors need 1024.
  uint32_t BitmapSize() const { return ((blockSize / 512 + 4095) / 4096) * 512; }

  // Footer copy at 0, header at 512, table at 1536, blocks, footer.
  // `tweak` may change the footer and header before their checksums are set.
  Bytes Build(const std::function<void(Bytes& footer, Bytes& header, std::vector<uint32_t>& table)>& tweak = nullptr,
              bool checksums = true) const {
    uint32_t blocks = Blocks();
    Bytes footer(512, 0), header(1024, 0);
    PutText(footer, 0, "conectix");
    PutBe32(footer, 8, 2);
    PutBe32(footer, 12, 0x00010000);
    PutBe64(footer, 16, 512);
    PutText(footer, 28, "test");
    // currentSize, or else the CHS size, fills both size fields.
    uint64_t size = currentSize ? currentSize : DiskSize();
    PutBe64(footer, 40, size);
    PutBe64(footer, 48, size);
    PutBe16(footer, 56, cylinders);
    footer[58] = heads;
    footer[59] = sectorsPerTrack;
    PutBe32(footer, 60, diskType);
    for (int i = 0; i < 16; ++i) footer[68 + i] = uint8_t(i + 1);

    PutText(header, 0, "cxsparse");
    PutBe64(header, 8, ~uint64_t(0));
    PutBe64(header, 16, 1536);
    PutBe32(header, 24, 0x00010000);
    PutBe32(header, 28, maxTableEntries ? maxTableEntries : blocks);
    PutBe32(header, 32, blockSize);
    // The parent name is big-endian UTF-16 at header offset 64, at most 256 units. Shorter names
    // end in zero bytes already there; a 256-unit name has no terminator.
    for (size_t i = 0; i < parentName.size() && i < 256; ++i) PutBe16(header, 64 + 2 * i, uint16_t(parentName[i]));
    // Differencing files get one locator at 576, with code W2ru and 512 at +4; its other words
    // stay zero.
    if (diskType == 4) {
      PutText(header, 576, "W2ru");
      PutBe32(header, 580, 512);
    }

    size_t tableBytes = ((size_t(blocks) * 4 + 511) / 512) * 512;
    std::vector<uint32_t> table(blocks, 0xFFFFFFFF);
    Bytes body;
    // Blocks follow the table in order. Each entry is the sector number where the block's bitmap
    // starts.
    uint64_t next = 1536 + tableBytes;
    for (uint32_t b = 0; b < blocks; ++b) {
      int fill = b < bitmapFill.size() ? bitmapFill[b] : -1;
      if (fill < 0) continue;
      table[b] = uint32_t(next / 512);
      Bytes block(BitmapSize() + blockSize, 0);
      memset(block.data(), fill, BitmapSize());
      for (uint32_t i = 0; i < blockSize; ++i) block[BitmapSize() + i] = DataByte(b, i);
      body.insert(body.end(), block.begin(), block.end());
      next += block.size();
    }
    // Tweaks land before the checksums, so a damaged field still carries a valid checksum and only
    // the field's own check can refuse it. With checksums off, both checksum fields stay as the
    // tweak left them.
    if (tweak) tweak(footer, header, table);
    if (checksums) {
      PutBe32(footer, 64, 0);
      PutBe32(header, 36, 0);
      // Each checksum is the complement of the byte sum with its own field zeroed, as
      // PutVhdChecksum computes it.
      uint32_t sum = 0;
      for (uint8_t c : footer) sum += c;
      PutBe32(footer, 64, ~sum);
      sum = 0;
      for (uint8_t c : header) sum += c;
      PutBe32(header, 36, ~sum);
    }
    // Both footer copies are the same 512 bytes, so the file length is a multiple of 512.
    Bytes file(footer);
    file.insert(file.end(), header.begin(), header.end());
    Bytes tableRaw(tableBytes, 0);
    // The table is serialized after the tweak, so changed entries reach the file while the blocks
    // keep their places.
    for (uint32_t b = 0; b < blocks; ++b) PutBe32(tableRaw, 4 * b, table[b]);
    file.insert(file.end(), tableRaw.begin(), tableRaw.end());
    file.insert(file.end(), body.begin(), body.end());
    file.insert(file.end(), footer.begin(), footer.end());
    return file;
  }

  // What the disk reads as over `parent` (empty: zeros).
  Bytes Expected(const Bytes& parent = Bytes()) const {
    // The false flag makes the bitmap decide for dynamic disks too. A clear bit reads from
    // `parent`, or zeros, even inside a stored block.
    return BitmapBlocksExpected(DiskSize(), parent, blockSize, bitmapFill, false, DataByte);
  }
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13 + (i >> 9) * 3);
  return b;
}

// The cast assumes the handle was opened as IMG_VHD.
VhdImage* Record(Image& img) { return static_cast<VhdImage*>(img.h->record); }

// ---- the fixtures ----

struct FixtureCase {
  const char* manifest;
  const char* file;
  int32_t type;
  uint32_t heads, sectorsPerTrack;
};

class VhdFixture : public ::testing::TestWithParam<FixtureCase> {};

// The manifest gives the sector count and a SHA-256 of the whole disk. The last byte must read,
// and two bytes from it are out of range.
TEST_P(VhdFixture, WholeDiskMatchesTheManifest) {
  const FixtureCase& c = GetParam();
  VirtualDisk want;
  ASSERT_TRUE(LoadVirtualDisk(c.manifest, &want));
  std::string path = ContainerFixture(c.file);
  ASSERT_FALSE(path.empty());
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, c.type);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, want.sectors);
  EXPECT_EQ(g.heads, c.heads);
  EXPECT_EQ(g.sectorsPerTrack, c.sectorsPerTrack);
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_EQ(HashWholeDisk(img.h), want.sha256);
  uint8_t b;
  EXPECT_EQ(ImageRead(img.h, want.bytes - 1, 1, &b), 0);
  EXPECT_EQ(ImageRead(img.h, want.bytes - 1, 2, &b), ERR_OUT_OF_RANGE);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VhdFixture,
                         ::testing::Values(FixtureCase{"vhd-dynamic", "vhd-dynamic.vhd", IMG_VHD, 4, 17},
                                           FixtureCase{"vhd-bochs", "vhd-bochs.vhd", IMG_VHD, 16, 63},
                                           FixtureCase{"vhd-fixed", "vhd-fixed.vhd", IMG_VHD_FIXED, 4, 17}),
                         [](const ::testing::TestParamInfo<FixtureCase>& i) {
                           // Test names drop the four-character prefix and the extension, so
                           // vhd-bochs.vhd becomes bochs.
                           std::string n = i.param.file;
                           return n.substr(4, n.find('.') - 4);
                         });

// Both explicit VHD readers refuse each forced-size fixture. Detection may fail or pick another
// type, but neither VHD type.
TEST(VhdFixture, ForcedSizeImagesAreRefused) {
  for (const char* name : {"vhd-dynamic-forcesize.vhd", "vhd-fixed-forcesize.vhd"}) {
    std::string path = ContainerFixture(name, "refused");
    ASSERT_FALSE(path.empty());
    Image a, b, c;
    EXPECT_EQ(ImageOpenAs(a.h, path.c_str(), true, IMG_VHD), ERR_BAD_FORMAT) << name;
    EXPECT_EQ(ImageOpenAs(b.h, path.c_str(), true, IMG_VHD_FIXED), ERR_BAD_FORMAT) << name;
    int rc = ImageOpen(c.h, path.c_str(), true);
    EXPECT_TRUE(rc != 0 || (c.h->type != IMG_VHD && c.h->type != IMG_VHD_FIXED)) << name;
  }
}

// ---- dynamic disks ----

TEST(VhdDynamic, ReadsAllocatedSectorsAndZerosElsewhere) {
  VhdBuilder v;
  // Block 3 is stored with a clear bitmap and reads as zeros. Block 2's 0xA5 keeps sectors 0, 2, 5
  // and 7 of its eight. Blocks 5 to 33 have no entry.
  v.bitmapFill = {0xFF, -1, 0xA5, 0x00, 0x0F};  // 66 blocks of 4 KiB; the rest unallocated
  std::string path = WriteScratchFile("dyn.vhd", v.Build());
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_VHD);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 4u * 4 * 17);
  EXPECT_EQ(g.heads, 4u);
  EXPECT_EQ(g.sectorsPerTrack, 17u);
  // Both the helper's comparison and one whole-disk read must match.
  ExpectDiskEquals(img.h, v.Expected());
  EXPECT_EQ(ReadWholeDisk(img.h), v.Expected());
}

TEST(VhdDynamic, ShortFooterAndChecksumRules) {
  VhdBuilder v;
  v.bitmapFill = {0xFF, 0x81};
  Bytes file = v.Build();
  // A 511-byte footer: the file ends one byte early; its checksum covers 511 bytes.
  Bytes shortFile(file.begin(), file.end() - 1);
  {
    Image img;
    ASSERT_EQ(ImageOpenAs(img.h, WriteScratchFile("short.vhd", shortFile).c_str(), true, IMG_VHD), 0);
    EXPECT_EQ(Record(img)->footerLength, 511u);
    ExpectDiskEquals(img.h, v.Expected());
  }
  // Any other remainder is not this format, nor is a file below 2047 bytes.
  Bytes odd(file.begin(), file.end() - 100);
  Image a, b;
  EXPECT_EQ(ImageOpenAs(a.h, WriteScratchFile("odd.vhd", odd).c_str(), true, IMG_VHD), ERR_BAD_FORMAT);
  EXPECT_EQ(
      ImageOpenAs(b.h, WriteScratchFile("tiny.vhd", Bytes(file.begin(), file.begin() + 2046)).c_str(), true, IMG_VHD),
      ERR_BAD_FORMAT);

  // A stored footer checksum of 0 is taken unchecked; a wrong one refused.
  auto withFooterChecksum = [&](uint32_t value) {
    Bytes f = file;
    PutBe32(f, f.size() - 512 + 64, value);
    PutBe32(f, 64, value);
    return f;
  };
  Image zero, wrong;
  EXPECT_EQ(ImageOpenAs(zero.h, WriteScratchFile("ck0.vhd", withFooterChecksum(0)).c_str(), true, IMG_VHD), 0);
  EXPECT_EQ(ImageOpenAs(wrong.h, WriteScratchFile("ck1.vhd", withFooterChecksum(12345)).c_str(), true, IMG_VHD),
            ERR_BAD_FORMAT);
  // The header checksum is always verified, 0 included.
  Bytes h0 = file;
  PutBe32(h0, 512 + 36, 0);
  Image hz;
  EXPECT_EQ(ImageOpenAs(hz.h, WriteScratchFile("hck0.vhd", h0).c_str(), true, IMG_VHD), ERR_BAD_FORMAT);
}

struct DamageCase {
  const char* name;
  std::function<void(Bytes& footer, Bytes& header, std::vector<uint32_t>& table)> tweak;
};

TEST(VhdDynamic, DamagedStructuresAreNotThisFormat) {
  // huge is sector-aligned and close to 2^64, so adding any length to it overflows 64 bits.
  const uint64_t huge = 0xFFFFFFFFFFFFFE00ull;
  // The file has blocks 0 and 1 stored, block 1 at sector 13, and the footer at 11,264. Moving
  // block 1 two sectors on puts its 4608 bytes at 7680 to 12,288, over the footer. Three entries
  // cannot cover 34 blocks. CHS 65535 x 16 x 255 asks for far more blocks than 34 entries, while
  // the size fields stay 139,264.
  const DamageCase cases[] = {
      {"fixed disk type", [](Bytes& f, Bytes&, std::vector<uint32_t>&) { PutBe32(f, 60, 2); }},
      {"disk type 5", [](Bytes& f, Bytes&, std::vector<uint32_t>&) { PutBe32(f, 60, 5); }},
      {"version", [](Bytes& f, Bytes&, std::vector<uint32_t>&) { PutBe32(f, 12, 0x00020000); }},
      {"reserved footer byte", [](Bytes& f, Bytes&, std::vector<uint32_t>&) { f[400] = 1; }},
      {"no data offset", [](Bytes& f, Bytes&, std::vector<uint32_t>&) { PutBe64(f, 16, ~uint64_t(0)); }},
      {"header past the file", [&](Bytes& f, Bytes&, std::vector<uint32_t>&) { PutBe64(f, 16, huge); }},
      {"header offset near the end", [](Bytes& f, Bytes&, std::vector<uint32_t>&) { PutBe64(f, 16, 1u << 20); }},
      {"cookie", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { h[0] = 'X'; }},
      {"header data offset", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutBe64(h, 8, 0); }},
      {"header version", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutBe32(h, 24, 2); }},
      {"block size 3000", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutBe32(h, 32, 3000); }},
      {"block size 256", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutBe32(h, 32, 256); }},
      {"block size 0", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutBe32(h, 32, 0); }},
      {"reserved word", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutBe32(h, 60, 1); }},
      {"reserved tail", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { h[1000] = 1; }},
      {"too few table entries", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutBe32(h, 28, 3); }},
      {"table past the file", [&](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutBe64(h, 16, huge); }},
      {"table runs past the end", [](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutBe64(h, 16, 8192); }},
      {"block past the file", [](Bytes&, Bytes&, std::vector<uint32_t>& t) { t[1] = 0x7FFFFFFF; }},
      {"block entry 0xFFFFFFFE", [](Bytes&, Bytes&, std::vector<uint32_t>& t) { t[2] = 0xFFFFFFFE; }},
      {"block over the footer", [](Bytes&, Bytes&, std::vector<uint32_t>& t) { t[1] = t[1] + 2; }},
      {"huge CHS, small table",
       [](Bytes& f, Bytes&, std::vector<uint32_t>&) {
         PutBe16(f, 56, 65535);
         f[58] = 16;
         f[59] = 255;
       }},
  };
  VhdBuilder v;
  v.bitmapFill = {0xFF, 0xFF};
  // Every damaged file shares one scratch name and must be refused without leaving a type.
  for (const DamageCase& c : cases) {
    std::string path = WriteScratchFile("damaged.vhd", v.Build(c.tweak));
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_VHD), ERR_BAD_FORMAT) << c.name;
    EXPECT_EQ(img.h->type, IMG_NONE) << c.name;
  }
  // A footer whose first 64 bytes differ from the copy at 0 (here the size)
  // is not this format, whatever its checksum says.
  Bytes file = v.Build();
  // This is written after the checksums and changes only the copy at offset 0; the tail footer is
  // intact.
  PutBe64(file, 48, 1 << 20);
  Image img;
  EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("mismatch.vhd", file).c_str(), true, IMG_VHD), ERR_BAD_FORMAT);
}

TEST(VhdDynamic, TruncatedFilesAreRefusedCleanly) {
  VhdBuilder v;
  v.bitmapFill = {0xFF, 0xFF, 0xFF};
  Bytes file = v.Build();
  // The built file is 16,384 bytes. The last three cuts drop the tail footer. The -513 cut leaves
  // 511 bytes past a sector boundary, but they are block data.
  for (size_t cut : {size_t(0), size_t(100), size_t(511), size_t(512), size_t(1535), size_t(2047), size_t(4096),
                     file.size() - 512, file.size() - 1024, file.size() - 513}) {
    Image img;
    int rc =
        ImageOpenAs(img.h, WriteScratchFile("cut.vhd", Bytes(file.begin(), file.begin() + cut)).c_str(), true, IMG_VHD);
    EXPECT_NE(rc, 0) << cut;
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
}

TEST(VhdDynamic, GeometryFromChsOrCurrentSize) {
  // 1000 x 16 x 63 with a matching current size: 1,008,000 sectors.
  VhdBuilder v;
  v.cylinders = 1000;
  v.heads = 16;
  v.sectorsPerTrack = 63;
  // 2 MiB blocks are 4096 sectors with a 512-byte bitmap. The CHS size is 1,008,000 x 512 =
  // 516,096,000 bytes.
  v.blockSize = 2 << 20;
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, WriteScratchFile("chs.vhd", v.Build()).c_str(), true, IMG_VHD), 0);
  EXPECT_EQ(img.Geometry().totalSectors, 1008000u);
  EXPECT_EQ(Record(img)->bitmapSize, 512u);

  // Beyond what CHS can express the current size counts, whatever CHS says.
  VhdBuilder big;
  big.cylinders = 100;
  big.heads = 16;
  big.sectorsPerTrack = 63;
  big.blockSize = 4 << 20;  // 1024-byte bitmaps
  // 65535 x 16 x 255 x 512 = 136,899,993,600 bytes is the largest CHS size. The extra 8 MiB can
  // only come from the size field.
  big.currentSize = uint64_t(65535) * 16 * 255 * 512 + (8u << 20);
  big.maxTableEntries = uint32_t((big.currentSize + big.blockSize - 1) / big.blockSize);
  Image large;
  // Build still stores only Blocks() entries for the 100 x 16 x 63 CHS disk, 13 in one sector. The
  // header claims the count for currentSize, so the table runs past what the file holds.
  ASSERT_EQ(ImageOpenAs(large.h,
                        WriteScratchFile("big.vhd", big.Build([&](Bytes&, Bytes& h, std::vector<uint32_t>&) {
                          PutBe32(h, 28, big.maxTableEntries);
                        })).c_str(),
                        true, IMG_VHD),
            ERR_BAD_FORMAT);  // the table built for the CHS size is too short
  // With a table for the real size it opens.
  Bytes file = big.Build();
  uint32_t entries = big.maxTableEntries;
  Bytes header(file.begin() + 512, file.begin() + 1536);
  PutBe32(header, 28, entries);
  PutBe32(header, 36, 0);
  uint32_t sum = 0;
  for (uint8_t c : header) sum += c;
  PutBe32(header, 36, ~sum);
  Bytes grown(file.begin(), file.begin() + 512);
  grown.insert(grown.end(), header.begin(), header.end());
  Bytes table(((size_t(entries) * 4 + 511) / 512) * 512, 0xFF);
  grown.insert(grown.end(), table.begin(), table.end());
  grown.insert(grown.end(), file.end() - 512, file.end());
  Image ok;
  ASSERT_EQ(ImageOpenAs(ok.h, WriteScratchFile("big2.vhd", grown).c_str(), true, IMG_VHD), 0);
  // The geometry follows currentSize, not the 100 x 16 x 63 CHS.
  EXPECT_EQ(ok.Geometry().totalSectors, uint32_t(big.currentSize / 512));
  EXPECT_EQ(Record(ok)->bitmapSize, 1024u);
  uint8_t tail[4096];
  // The last 4 KiB lies in an unallocated block with no parent, so it reads as zeros.
  EXPECT_EQ(ImageRead(ok.h, big.currentSize - sizeof tail, sizeof tail, tail), 0);
  EXPECT_TRUE(IsAllZero(tail, sizeof tail));
}

// ---- differencing disks ----

// A parent (fixed VHD) and a child that names it.
struct DiffPair {
  VhdBuilder child;
  Bytes parentDisk;
  std::string childPath, parentPath;
  // Parent and child share the default geometry. The parent is a fixed VHD of a patterned disk.
  // The child names it through parentName and stores blocks 0, 1, 3 and 4 with partial bitmaps.
  DiffPair(const std::string& childName, const std::u16string& parentName, const std::string& parentFile) {
    child.diskType = 4;
    child.parentName = parentName;
    child.bitmapFill = {0xFF, 0xF0, -1, 0x3C, 0x01};
    parentDisk = Pattern(child.DiskSize(), 99);
    parentPath =
        WriteScratchFile(parentFile, FixedVhd(parentDisk, child.cylinders, child.heads, child.sectorsPerTrack));
    childPath = WriteScratchFile(childName, child.Build());
  }
};

TEST(VhdDifferencing, UnsetSectorsComeFromTheParent) {
  // Detection opens the child as IMG_VHD and its named parent as a fixed VHD; sectors whose bit is
  // clear come from the parent.
  DiffPair p("child.vhd", u"parent.vhd", "parent.vhd");
  Image img;
  ASSERT_EQ(ImageOpen(img.h, p.childPath.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_VHD);
  ASSERT_NE(Record(img)->parent, nullptr);
  EXPECT_EQ(Record(img)->parent->type, IMG_VHD_FIXED);
  ExpectDiskEquals(img.h, p.child.Expected(p.parentDisk));

  // The resolved parent path can be asked for.
  VhdImage r;
  // VhdImageOpen copies the resolved parent path into the caller's buffer. A 4-byte buffer is too
  // small, and that failed open leaves file and parent null.
  VhdImageInit(&r);
  char parentPath[IMAGE_PATH_CAPACITY];
  ASSERT_EQ(VhdImageOpen(&r, p.childPath.c_str(), true, parentPath, sizeof parentPath, VHD_PARENT_REQUIRED, nullptr), 0);
  EXPECT_EQ(std::string(parentPath), p.parentPath);
  VhdImageClose(&r);
  char tiny[4];
  EXPECT_EQ(VhdImageOpen(&r, p.childPath.c_str(), true, tiny, sizeof tiny, VHD_PARENT_REQUIRED, nullptr),
            ERR_OUT_OF_RANGE);
  EXPECT_EQ(r.file, nullptr);
  EXPECT_EQ(r.parent, nullptr);
}

TEST(VhdDifferencing, MissingParentFollowsThePolicy) {
  VhdBuilder child;
  child.diskType = 4;
  child.parentName = u"nowhere.vhd";
  child.bitmapFill = {0x0F};
  std::string path = WriteScratchFile("orphan.vhd", child.Build());
  Image img;
  // With no parent on disk, plain ImageOpen fails. The OPTIONAL and IGNORED policies open the
  // child alone, with unset sectors reading as zeros.
  EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_OPEN_FAILED);
  EXPECT_EQ(img.h->type, IMG_NONE);
  for (int policy : {VHD_PARENT_OPTIONAL, VHD_PARENT_IGNORED}) {
    Image h;
    ASSERT_EQ(ImageOpenDetect(h.h, path.c_str(), true, policy), 0) << policy;
    EXPECT_EQ(Record(h)->parent, nullptr);
    ExpectDiskEquals(h.h, child.Expected());
  }
  // Under the ignoring policy the locators are not looked at either.
  Bytes bad = child.Build([](Bytes&, Bytes& h, std::vector<uint32_t>&) { PutText(h, 576 + 24, "Zzzz"); });
  std::string badPath = WriteScratchFile("badloc.vhd", bad);
  Image strict, ignoring;
  EXPECT_EQ(ImageOpenDetect(strict.h, badPath.c_str(), true, VHD_PARENT_OPTIONAL), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageOpenDetect(ignoring.h, badPath.c_str(), true, VHD_PARENT_IGNORED), 0);
}

TEST(VhdDifferencing, ParentNamesAreCheckedAndResolvedBesideTheChild) {
  struct Case {
    const char* what;
    std::u16string name;
    int rc;
  } cases[] = {
      {"slash", u"sub/parent.vhd", ERR_BAD_FORMAT},
      {"absolute", u"/etc/passwd", ERR_BAD_FORMAT},
      {"empty", u"", ERR_BAD_FORMAT},
      {"lone surrogate", std::u16string(1, char16_t(0xD800)) + u"x.vhd", ERR_BAD_FORMAT},
      {"dot dot", u"..", ERR_OPEN_FAILED},  // a directory, never opened as an image
  };
  // Each child has no stored blocks and only a different parent name.
  for (const Case& c : cases) {
    VhdBuilder child;
    child.diskType = 4;
    child.parentName = c.name;
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("named.vhd", child.Build()).c_str(), true, IMG_VHD), c.rc) << c.what;
  }
  // A name of 256 units without a NUL is taken whole: not cut to the 255
  // units of a file that exists.
  std::u16string longName(256, u'p');
  // A file named by 255 'p' characters holds a fixed VHD of the default 4 x 4 x 17 geometry.
  WriteScratchFile(std::string(255, 'p'), FixedVhd(Pattern(4 * 4 * 17 * 512, 1), 4, 4, 17));
  VhdBuilder child;
  child.diskType = 4;
  child.parentName = longName;
  Image img;
  // The 256-unit name fills the whole field and matches no file, so the parent open fails. Cut to
  // 255 units, it finds the file.
  EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("longchild.vhd", child.Build()).c_str(), true, IMG_VHD),
            ERR_OPEN_FAILED);
  child.parentName = longName.substr(0, 255);
  EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("longchild.vhd", child.Build()).c_str(), true, IMG_VHD), 0);
}

TEST(VhdDifferencing, ParentLoopsAreRefused) {
  // A child naming itself, and two children naming each other.
  VhdBuilder self;
  self.diskType = 4;
  self.parentName = u"self.vhd";
  Image a;
  // For a child naming itself, detection reports ERR_OUT_OF_RANGE and the explicit reader
  // ERR_BAD_FORMAT.
  EXPECT_EQ(ImageOpen(a.h, WriteScratchFile("self.vhd", self.Build()).c_str(), true), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageOpenAs(a.h, Scratch("self.vhd").c_str(), true, IMG_VHD), ERR_BAD_FORMAT);

  VhdBuilder x, y;
  // x and y name each other, so following parents would never end.
  x.diskType = y.diskType = 4;
  x.parentName = u"loop-y.vhd";
  y.parentName = u"loop-x.vhd";
  WriteScratchFile("loop-y.vhd", y.Build());
  std::string xp = WriteScratchFile("loop-x.vhd", x.Build());
  Image b;
  EXPECT_EQ(ImageOpenAs(b.h, xp.c_str(), true, IMG_VHD), ERR_BAD_FORMAT);
  EXPECT_EQ(b.h->type, IMG_NONE);

  // A chain deeper than the limit: deep0 -> deep1 -> ... -> deep255, 256 images.
  for (int i = 0; i < 256; ++i) {
    VhdBuilder c;
    // deep255 is dynamic and ends the chain; every other image names the next.
    c.diskType = i == 255 ? 3 : 4;
    std::string next = "deep" + std::to_string(i + 1) + ".vhd";
    c.parentName = std::u16string(next.begin(), next.end());
    WriteScratchFile("deep" + std::to_string(i) + ".vhd", c.Build());
  }
  Image deep, detected, shallow;
  // 256 images are refused whether opened explicitly or by detection. Starting at deep1, the 255
  // images open.
  EXPECT_EQ(ImageOpenAs(deep.h, Scratch("deep0.vhd").c_str(), true, IMG_VHD), ERR_CHAIN_TOO_DEEP);
  EXPECT_EQ(ImageOpen(detected.h, Scratch("deep0.vhd").c_str(), true), ERR_CHAIN_TOO_DEEP);
  EXPECT_EQ(ImageOpenAs(shallow.h, Scratch("deep1.vhd").c_str(), true, IMG_VHD), 0);  // 255 images
}

TEST(VhdDifferencing, FailingAllocationsAndReadsAreReported) {
  DiffPair p("fchild.vhd", u"fparent.vhd", "fparent.vhd");
  Bytes expected = p.child.Expected(p.parentDisk);
  // At each allocation failure point, an open that succeeds must still read the right data.
  SweepAllocationFailures([&](ImageHandle* h) {
    int rc = ImageOpen(h, p.childPath.c_str(), true);
    if (rc == 0 && ReadWholeDisk(h) != expected) ADD_FAILURE() << "wrong data";
    return rc;
  }, {ERR_NO_MEMORY, ERR_OUT_OF_RANGE});
  SweepReadFailures([&](ImageHandle* h) {
    int rc = ImageOpenAs(h, p.childPath.c_str(), true, IMG_VHD);
    if (rc != 0) return rc;
    int failure = 0;
    Bytes got = ReadWholeDisk(h, &failure);
    if (failure) {
      // The failed read leaves nothing stale behind: the next full read is right.
      g_readAtFailAfter = 0;
      EXPECT_EQ(ReadWholeDisk(h), expected);
      return failure;
    }
    EXPECT_EQ(got, expected);
    return 0;
  }, {ERR_READ_FAILED, ERR_OUT_OF_RANGE});
}

// ---- fixed disks and the older variants ----

TEST(VhdFixed, OpensAndChecksItsFooter) {
  // 272 sectors of patterned data in a fixed VHD with a 512-byte footer and checksum.
  Bytes disk = Pattern(4 * 4 * 17 * 512, 5);
  Bytes file = FixedVhd(disk, 4, 4, 17);
  {
    Image img;
    ASSERT_EQ(ImageOpen(img.h, WriteScratchFile("fixed.vhd", file).c_str(), true), 0);
    EXPECT_EQ(img.h->type, IMG_VHD_FIXED);
    ExpectDiskEquals(img.h, disk);
  }
  {
    // A 511-byte footer.
    Image img;
    ASSERT_EQ(ImageOpenAs(img.h, WriteScratchFile("fixed511.vhd", Bytes(file.begin(), file.end() - 1)).c_str(), true,
                          IMG_VHD_FIXED),
              0);
    ExpectDiskEquals(img.h, disk);
  }
  {
    // CHS smaller than the current size: only CHS sectors show.
    Bytes more = Pattern(disk.size() + 4096, 5);
    Image img;
    ASSERT_EQ(
        ImageOpenAs(img.h, WriteScratchFile("fixedmore.vhd", FixedVhd(more, 4, 4, 17)).c_str(), true, IMG_VHD_FIXED),
        0);
    ExpectDiskEquals(img.h, disk);
  }
  // Each FixedVhd tweak runs before the checksum, so only the named field is wrong. The first case
  // zeroes the tail's checksum: unlike the dynamic footer's, a fixed footer's 0 is refused. 5
  // cylinders give 340 sectors, above the 272 the size allows.
  struct Case {
    const char* name;
    Bytes file;
  } bad[] = {
      {"checksum 0", [&] { Bytes f = file; PutBe32(f, f.size() - 512 + 64, 0); return f; }()},
      {"dynamic type", FixedVhd(disk, 4, 4, 17, [](Bytes& f) { PutBe32(f, 60, 3); })},
      {"data offset", FixedVhd(disk, 4, 4, 17, [](Bytes& f) { PutBe64(f, 16, 512); })},
      {"version", FixedVhd(disk, 4, 4, 17, [](Bytes& f) { PutBe32(f, 12, 1); })},
      {"reserved", FixedVhd(disk, 4, 4, 17, [](Bytes& f) { f[300] = 9; })},
      {"CHS above the size", FixedVhd(disk, 5, 4, 17)},
      {"size above the file", FixedVhd(disk, 4, 4, 17, [](Bytes& f) { PutBe64(f, 48, 1ull << 40); })},
      {"longer file", Concat(Bytes(512, 0), file)},
      {"remainder 100", Bytes(file.begin(), file.end() - 100)},
      {"tiny", Bytes(file.end() - 510, file.end())},
  };
  for (const Case& c : bad) {
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("badfixed.vhd", c.file).c_str(), true, IMG_VHD_FIXED), ERR_BAD_FORMAT)
        << c.name;
  }
  // A dynamic VHD is not opened as fixed, nor a fixed one as dynamic.
  VhdBuilder v;
  Image dyn, fix;
  // The dynamic file has data offset 512 and type 3; the fixed one has the all-ones offset and
  // type 2. Each is refused by the other reader.
  EXPECT_EQ(ImageOpenAs(dyn.h, WriteScratchFile("d.vhd", v.Build()).c_str(), true, IMG_VHD_FIXED), ERR_BAD_FORMAT);
  EXPECT_EQ(ImageOpenAs(fix.h, WriteScratchFile("f.vhd", file).c_str(), true, IMG_VHD), ERR_BAD_FORMAT);
}

TEST(VhdFixed, OlderVariants) {
  // The 511-byte-footer variant: data at 4096, size rounded up to whole MiB.
  Bytes disk = Pattern(20 * 4 * 17 * 512, 9);  // 696,320 bytes -> 1 MiB
  Bytes file(4096, 0);
  file.insert(file.end(), disk.begin(), disk.end());
  file.resize(1 << 20, 0);
  Bytes footer(511, 0);
  PutText(footer, 0, "conectix");
  PutBe32(footer, 12, 0x00010000);
  PutBe64(footer, 16, ~uint64_t(0));
  PutBe64(footer, 40, 1 << 20);
  PutBe64(footer, 48, 1 << 20);
  PutBe16(footer, 56, 20);
  footer[58] = 4;
  footer[59] = 17;
  PutBe32(footer, 60, 2);
  std::string path = WriteScratchFile("variant.vhd", Concat(file, footer));
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_VHD_FIXED_VARIANT), 0);
  EXPECT_EQ(img.h->type, IMG_VHD_FIXED_VARIANT);
  ExpectDiskEquals(img.h, disk);
  // LegacyVhdCheckFooter accepts this footer with 2, the type written at offset 60, and refuses it
  // with 3.
  EXPECT_TRUE(LegacyVhdCheckFooter(footer.data(), 2));
  EXPECT_FALSE(LegacyVhdCheckFooter(footer.data(), 3));
  // Detection never picks the variant, and the fixed-layout readers open nothing.
  Image other;
  // Opened as the ordinary fixed type, the variant is refused.
  EXPECT_NE(ImageOpenAs(other.h, path.c_str(), true, IMG_VHD_FIXED), 0);
  VhdBuilder v;
  std::string dyn = WriteScratchFile("legacy.vhd", v.Build());
  // A current-style dynamic file with 4 KiB blocks is refused by both legacy readers.
  EXPECT_EQ(ImageOpenAs(other.h, dyn.c_str(), true, IMG_LEGACY_VHD_DYNAMIC), ERR_BAD_FORMAT);
  EXPECT_EQ(ImageOpenAs(other.h, dyn.c_str(), true, IMG_LEGACY_VHD_DIFF), ERR_BAD_FORMAT);
  EXPECT_EQ(other.h->type, IMG_NONE);
}

}  // namespace
