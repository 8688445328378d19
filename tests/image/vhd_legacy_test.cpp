// The older fixed-layout VHD readers (IMG_LEGACY_VHD_DYNAMIC, IMG_LEGACY_VHD_DIFF)
// on files built byte by byte: whole-disk reads, both footer tails, every
// refusal of the open, hostile table entries, failing reads and allocations.
#include <unistd.h>

#include <cstdio>

#include "image/vhd_fixed.h"
#include "image/vhd_legacy.h"
#include "support/test_seams.h"
#include "tests/image/vhd_legacy_test_util.h"

namespace {

// Block 0 is stored with every bitmap bit set, block 1 has no table entry and block 2 is stored
// with a clear bitmap. The default 160 x 4 x 16 geometry is 10240 sectors, 5 MiB, so the table
// holds (5 + 1) / 2 = 3 entries. Block 2's second MiB lies past the disk's end.
LegacyVhdBuilder Dynamic() {
  LegacyVhdBuilder b;
  b.blocks = {0xFF, -1, 0x00};  // block 2 stored with a clear bitmap: still read
  return b;
}

// A differencing file over a fixed parent in the scratch folder.
struct DiffSetup {
  LegacyVhdBuilder child;
  Bytes parentDisk;
  std::string parentPath;
  // The tag keeps each test's parent file apart in the scratch folder. The parent is a fixed VHD
  // with the child's geometry, over a patterned disk of the child's size. Its path is set on the
  // child last, so Build writes it after the table and points the eighth locator at it. Block 0's
  // bitmap 0xA5 marks sectors 0, 2, 5 and 7 of every eight as stored.
  DiffSetup(const std::string& tag) {
    child.diskType = 4;
    child.blocks = {0xA5, -1, 0xFF};
    parentDisk = LegacyPattern(child.DiskSize(), 3);
    parentPath = WriteScratchFile("parent-" + tag + ".vhd", LegacyParentVhd(child, parentDisk));
    child.parentPath = parentPath;
  }
};

}  // namespace

// The header built here has 3 table entries. For 5, ceil(5 / 2) = 3 matches. For 4, ceil(4 / 2) =
// 2 plus one spare entry matches. 7 would need 4 entries and 2 only 1, so both are refused.
TEST(LegacyVhdChecks, HeaderLocatorAndBits) {
  LegacyVhdBuilder b;
  Bytes file = b.Build();
  const uint8_t* header = file.data() + 512;
  EXPECT_TRUE(LegacyVhdCheckDynamicHeader(header, 5));   // 3 entries: ceil(5 / 2)
  EXPECT_TRUE(LegacyVhdCheckDynamicHeader(header, 4));   // or ceil(4 / 2) + 1
  EXPECT_FALSE(LegacyVhdCheckDynamicHeader(header, 7));
  EXPECT_FALSE(LegacyVhdCheckDynamicHeader(header, 2));
  // Only the big-endian word at offset 12 of the 32-byte locator changes: 512 passes and 511 does
  // not.
  Bytes locator(32, 0);
  PutBe32(locator, 12, 512);
  EXPECT_TRUE(LegacyVhdCheckLocator(locator.data()));
  PutBe32(locator, 12, 511);
  EXPECT_FALSE(LegacyVhdCheckLocator(locator.data()));

  // A 512-byte bitmap has 4096 bits, one per sector of a 2 MiB block. Bit 9 is byte 1, second bit
  // from the top, hence 0x40. Bit 4095 is the lowest bit of byte 511.
  uint8_t bitmap[512] = {0};
  LegacyVhdSetBit(0, bitmap);
  LegacyVhdSetBit(9, bitmap);
  LegacyVhdSetBit(4095, bitmap);
  EXPECT_EQ(bitmap[0], 0x80);  // most significant bit first
  EXPECT_EQ(bitmap[1], 0x40);
  EXPECT_EQ(bitmap[511], 0x01);
  EXPECT_TRUE(LegacyVhdTestBit(9, bitmap));
  EXPECT_FALSE(LegacyVhdTestBit(8, bitmap));
  EXPECT_TRUE(LegacyVhdTestBit(4095, bitmap));
}

TEST(LegacyVhdDynamic, ReadsTheWholeDiskWithEitherFooterTail) {
  // A 511-byte tail makes the file size 511 mod 512; a 512-byte tail makes it a whole multiple of
  // 512.
  for (bool tail511 : {true, false}) {
    LegacyVhdBuilder b = Dynamic();
    b.tailOf511 = tail511;
    Image img;
    ASSERT_EQ(ImageOpenAs(img.h, WriteScratchFile("dyn.vhd", b.Build()).c_str(), true, IMG_LEGACY_VHD_DYNAMIC), 0)
        << tail511;
    ImageGeometry g = img.Geometry();
    EXPECT_EQ(g.totalSectors, 10240u);
    EXPECT_EQ(g.heads, 4u);
    EXPECT_EQ(g.sectorsPerTrack, 16u);
    EXPECT_EQ(g.bytesPerSector, 512u);
    // The dynamic reader returns all of block 2, though its bitmap is clear, and zeros for block
    // 1.
    EXPECT_EQ(ReadWholeDisk(img.h), b.Expected());
    // The disk's last byte reads; one more is out of range.
    uint8_t buf[2];
    // DiskSize() is 5,242,880, so offset 5,242,879 is the last byte. Two bytes from there cross
    // the end, while a zero-length read at the end itself succeeds.
    EXPECT_EQ(ImageRead(img.h, b.DiskSize() - 1, 1, buf), 0);
    EXPECT_EQ(ImageRead(img.h, b.DiskSize() - 1, 2, buf), ERR_OUT_OF_RANGE);
    EXPECT_EQ(ImageRead(img.h, b.DiskSize(), 0, buf), 0);
  }
}

TEST(LegacyVhdDynamic, RefusesWhatItsChecksReject) {
  typedef std::function<void(Bytes&)> Tweak;
  struct Case {
    const char* what;
    LegacyVhdBuilder b;
    Tweak tweak;
    int code;
  };
  LegacyVhdBuilder base = Dynamic();
  // Each case starts from a copy of the dynamic builder. `with` returns a changed copy for cases
  // that need another builder field rather than a byte tweak.
  auto with = [&](std::function<void(LegacyVhdBuilder&)> f) {
    LegacyVhdBuilder b = base;
    f(b);
    return b;
  };
  // Built unchanged, the file is 4,197,887 bytes. It holds 2048 bytes of footer copy, header and
  // one-sector table, then two stored blocks of 512 + 2 MiB at sectors 4 and 4101, then the
  // 511-byte tail at byte 4,197,376.
  size_t end = base.Build().size();  // tail footer at end - 511
  // Entry 1 sits at byte 1540. Sector 2 points into the header at 1024. end / 512 = 8198 puts the
  // block exactly where the tail footer begins. (end - 2 MiB) / 512 = 4103 starts it at 2,100,736,
  // so its 512 + 2 MiB run to 4,198,400, over the tail. Cylinders 480 make 30720 sectors, 15 MiB,
  // needing 8 entries where 3 exist; both footer copies get that value.
  std::vector<Case> cases = {
      {"cookie", base, [](Bytes& f) { f[0] = 'C'; }, ERR_BAD_FORMAT},
      {"version", base, [](Bytes& f) { PutBe32(f, 12, 0x00020000); }, ERR_BAD_FORMAT},
      {"differencing type", with([](LegacyVhdBuilder& b) { b.diskType = 4; }), nullptr, ERR_BAD_FORMAT},
      {"data offset", base, [](Bytes& f) { PutBe64(f, 16, 1024); }, ERR_BAD_FORMAT},
      {"original size", base, [](Bytes& f) { PutBe64(f, 40, 6u << 20); }, ERR_BAD_FORMAT},
      {"footer at the end", base, [end](Bytes& f) { f[end - 511 + 48] ^= 1; }, ERR_BAD_FORMAT},
      {"header cookie", base, [](Bytes& f) { f[512] = 'X'; }, ERR_BAD_FORMAT},
      {"header data offset", base, [](Bytes& f) { PutBe64(f, 520, 0); }, ERR_BAD_FORMAT},
      {"table offset", base, [](Bytes& f) { PutBe64(f, 528, 2048); }, ERR_BAD_FORMAT},
      {"header version", base, [](Bytes& f) { PutBe32(f, 536, 1); }, ERR_BAD_FORMAT},
      {"max entries", base, [](Bytes& f) { PutBe32(f, 540, 5); }, ERR_BAD_FORMAT},
      {"block size", base, [](Bytes& f) { PutBe32(f, 544, 1u << 20); }, ERR_BAD_FORMAT},
      // Hostile tables: entries into the header and table, past the end,
      // or a CHS disk larger than the table covers.
      {"entry in the table", base, [](Bytes& f) { PutBe32(f, 1536 + 4, 2); }, ERR_BAD_FORMAT},
      {"entry past the end", base, [end](Bytes& f) { PutBe32(f, 1536 + 4, uint32_t(end / 512)); }, ERR_BAD_FORMAT},
      {"entry overlapping the footer", base,
       [end](Bytes& f) { PutBe32(f, 1536 + 4, uint32_t((end - LEGACY_BLOCK) / 512)); }, ERR_BAD_FORMAT},
      {"disk beyond the table", base, [end](Bytes& f) {
         PutBe16(f, 56, 480);
         PutBe16(f, end - 511 + 56, 480);
       }, ERR_BAD_FORMAT},
  };
  // All cases reuse one scratch name. Each must be refused with its code and leave the handle
  // without a type.
  for (const Case& c : cases) {
    Bytes file = c.b.Build(c.tweak);
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("bad.vhd", file).c_str(), true, IMG_LEGACY_VHD_DYNAMIC), c.code)
        << c.what;
    EXPECT_EQ(img.h->type, IMG_NONE) << c.what;
  }
  // One more entry than half the MiB is allowed.
  LegacyVhdBuilder more = with([](LegacyVhdBuilder& b) { b.maxEntries = 4; });
  Image img;
  EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("more.vhd", more.Build()).c_str(), true, IMG_LEGACY_VHD_DYNAMIC), 0);
  // Short files and missing files.
  Image tiny, missing;
  Bytes whole = base.Build();
  // A file of only the first 511 bytes is refused as not this format. A path with no file behind
  // it fails to open instead.
  EXPECT_EQ(ImageOpenAs(tiny.h, WriteScratchFile("tiny.vhd", Bytes(whole.begin(), whole.begin() + 511)).c_str(), true,
                        IMG_LEGACY_VHD_DYNAMIC),
            ERR_BAD_FORMAT);
  EXPECT_EQ(ImageOpenAs(missing.h, Scratch("none.vhd").c_str(), true, IMG_LEGACY_VHD_DYNAMIC), ERR_OPEN_FAILED);
}

// A header whose table needs more than 2^32 bytes (2^30 + 1 entries, with a
// footer size to match) in a sparse file large enough to hold it: refused
// before anything is allocated or read for the table.
TEST(LegacyVhdDynamic, RefusesATableLargerThanOneHostRead) {
  // entries x 4 bytes of table is 2^32 + 4, just over 2^32.
  const uint32_t entries = (1u << 30) + 1;
  Bytes file = Dynamic().Build();
  Bytes footer(file.begin(), file.begin() + 512);
  // Both size fields hold entries x 2 MiB, so the entry count agrees with the size as in
  // HeaderLocatorAndBits.
  PutBe64(footer, 40, uint64_t(entries) << 21);  // 2 x entries MiB
  PutBe64(footer, 48, uint64_t(entries) << 21);
  // Each changed structure gets a fresh checksum before it is written.
  PutVhdChecksum(footer, 64);
  Bytes header(file.begin() + 512, file.begin() + 1536);
  PutBe32(header, 28, entries);
  PutVhdChecksum(header, 36);
  Bytes head(footer);
  head.insert(head.end(), header.begin(), header.end());
  std::string path = WriteScratchFile("huge-table.vhd", head);
  // The table ends at 1536 + 4 x entries, rounded up to a sector. truncate extends the file past
  // it without writing the gap, and the tail is written at the new end, so the layout looks
  // complete without writing gigabytes.
  const uint64_t tableEnd = (1536 + uint64_t(entries) * 4 + 511) / 512 * 512;
  const uint64_t size = tableEnd + 4096 + 511;  // the 511-byte footer tail at the end
  ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseeko(f, off_t(size - 511), SEEK_SET), 0);
  ASSERT_EQ(fwrite(footer.data(), 1, 511, f), 511u);
  fclose(f);
  Image img;
  // Reads are counted across the open alone.
  uint64_t before = g_readAtCalls;
  EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_LEGACY_VHD_DYNAMIC), ERR_BAD_FORMAT);
  EXPECT_EQ(img.h->type, IMG_NONE);
  EXPECT_LE(g_readAtCalls - before, 3u) << g_readAtCalls - before;  // the two footers and the header, no table
  unlink(path.c_str());
}

TEST(LegacyVhdDynamic, FailingReadsAndAllocations) {
  std::string path = WriteScratchFile("dyn-fail.vhd", Dynamic().Build());
  Bytes expected = Dynamic().Expected();
  // attempt returns the open's code, or else the failure reported by ReadWholeDisk. It checks the
  // data only when every read succeeded. The sweeps call it under failing reads and failing
  // allocations.
  auto attempt = [&](ImageHandle* h) {
    int rc = ImageOpenAs(h, path.c_str(), true, IMG_LEGACY_VHD_DYNAMIC);
    if (rc != 0) return rc;
    int failure = 0;
    Bytes disk = ReadWholeDisk(h, &failure);
    if (failure) return failure;
    EXPECT_EQ(disk, expected);
    return 0;
  };
  EXPECT_GT(SweepReadFailures(attempt), 3);
  EXPECT_GT(SweepAllocationFailures(attempt), 1);
}

TEST(LegacyVhdDiff, ReadsStoredSectorsAndTheParentForTheRest) {
  DiffSetup s("read");
  // The same child is rebuilt with each footer tail and rewritten under one name; the parent file
  // stays as DiffSetup wrote it.
  for (bool tail511 : {true, false}) {
    s.child.tailOf511 = tail511;
    Image img;
    ASSERT_EQ(ImageOpenAs(img.h, WriteScratchFile("diff.vhd", s.child.Build()).c_str(), true, IMG_LEGACY_VHD_DIFF), 0);
    EXPECT_EQ(img.Geometry().totalSectors, 10240u);
    EXPECT_EQ(ReadWholeDisk(img.h), s.child.Expected(s.parentDisk));
    uint8_t buf[2];
    // Two bytes from the last byte cross the end, as for dynamic disks.
    EXPECT_EQ(ImageRead(img.h, s.child.DiskSize() - 1, 2, buf), ERR_OUT_OF_RANGE);
  }
}

TEST(LegacyVhdDiff, RefusesBadLocatorsParentsAndSizes) {
  DiffSetup s("refuse");
  // 80 x 8 x 16 is the same 10240 sectors under other CHS values, and is still refused as a
  // parent.
  std::string otherGeometry = WriteScratchFile("parent-other.vhd", [&] {
    LegacyVhdBuilder like = s.child;
    like.heads = 8;
    like.cylinders = 80;
    return LegacyParentVhd(like, s.parentDisk);
  }());
  typedef std::function<void(LegacyVhdBuilder&)> Setup;
  struct Case {
    const char* what;
    Setup setup;
    std::function<void(Bytes&)> tweak;
    int code;
  };
  // The child's eighth locator as a file offset: header at 512, locators from 576, 24 bytes each.
  // Its +4 word holds 512, +8 the path length and +16 the 64-bit path offset, whose low half is at
  // +20.
  const size_t loc = 512 + 576 + 7 * 24;
  // 150 cylinders give 4,915,200 bytes, not a whole number of MiB, written as the original size.
  // Setting the low offset word to 0x7FFFFF00 points the path past the file, so the read fails
  // before any format check. The last case names the scratch file every case is written to.
  std::vector<Case> cases = {
      {"dynamic type", [](LegacyVhdBuilder& b) { b.diskType = 3; }, nullptr, ERR_BAD_FORMAT},
      {"original size not whole MiB", [](LegacyVhdBuilder& b) { b.originalSize = b.DiskSize(); b.cylinders = 150; },
       nullptr, ERR_BAD_FORMAT},
      {"locator data space", nullptr, [loc](Bytes& f) { PutBe32(f, loc + 4, 1024); }, ERR_BAD_FORMAT},
      {"empty parent path", nullptr, [loc](Bytes& f) { PutBe32(f, loc + 8, 0); }, ERR_BAD_FORMAT},
      {"parent path without room for its end", nullptr, [loc](Bytes& f) { PutBe32(f, loc + 8, 4608); },
       ERR_BAD_FORMAT},
      {"parent path past the file", nullptr, [loc](Bytes& f) { PutBe32(f, loc + 20, 0x7FFFFF00); }, ERR_READ_FAILED},
      {"missing parent", [&](LegacyVhdBuilder& b) { b.parentPath = Scratch("no-such-parent.vhd"); }, nullptr,
       ERR_OPEN_FAILED},
      {"parent of another geometry", [&](LegacyVhdBuilder& b) { b.parentPath = otherGeometry; }, nullptr,
       ERR_BAD_FORMAT},
      {"itself as parent", [&](LegacyVhdBuilder& b) { b.parentPath = Scratch("bad-diff.vhd"); }, nullptr,
       ERR_BAD_FORMAT},
  };
  // Each case starts from the unchanged child; setup alters the builder and tweak alters the built
  // bytes.
  for (const Case& c : cases) {
    LegacyVhdBuilder b = s.child;
    if (c.setup) c.setup(b);
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("bad-diff.vhd", b.Build(c.tweak)).c_str(), true, IMG_LEGACY_VHD_DIFF),
              c.code)
        << c.what;
    EXPECT_EQ(img.h->type, IMG_NONE) << c.what;
  }
}

TEST(LegacyVhdDiff, FailingReadsAndAllocations) {
  DiffSetup s("fail");
  std::string path = WriteScratchFile("diff-fail.vhd", s.child.Build());
  Bytes expected = s.child.Expected(s.parentDisk);
  // A few pieces: stored and parent sectors of block 0 across its end into
  // the unallocated block 1, and the stored block 2.
  auto attempt = [&](ImageHandle* h) {
    int rc = ImageOpenAs(h, path.c_str(), true, IMG_LEGACY_VHD_DIFF);
    if (rc != 0) return rc;
    // Block 0 ends at 2,097,152. The first piece reads its last 5000 bytes and 4000 bytes of
    // unallocated block 1. The second starts 700 bytes into block 2.
    const uint64_t pieces[][2] = {{LEGACY_BLOCK - 5000, 9000}, {2 * uint64_t(LEGACY_BLOCK) + 700, 3000}};
    for (const auto& p : pieces) {
      Bytes buf(p[1]);
      rc = ImageRead(h, p[0], uint32_t(p[1]), buf.data());
      if (rc != 0) return rc;
      EXPECT_EQ(buf, Bytes(expected.begin() + p[0], expected.begin() + p[0] + p[1]));
    }
    return 0;
  };
  // A failing read inside the parent's detection may end as "no format".
  EXPECT_GT(SweepReadFailures(attempt, {ERR_READ_FAILED, ERR_BAD_FORMAT, ERR_OUT_OF_RANGE}), 3);
  // An allocation failure may come back as ERR_NO_MEMORY or ERR_OUT_OF_RANGE; both count.
  EXPECT_GT(SweepAllocationFailures(attempt, {ERR_NO_MEMORY, ERR_OUT_OF_RANGE}), 1);
}
