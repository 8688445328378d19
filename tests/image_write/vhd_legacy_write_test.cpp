// Writes into the older fixed-layout VHD files, checked by reading the
// scratch copy back through the readers (and through qemu-img where it reads
// the file), and the writers' refusals and failures.
#include "support/test_seams.h"
#include "support/byte_order.h"
#include "image/write/vhd_legacy_write.h"
#include "tests/image/vhd_legacy_test_util.h"

namespace {

Bytes ReadBack(const std::string& path, int32_t type) {
  Image img;
  EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, type), 0);
  return img.h->type == type ? ReadWholeDisk(img.h) : Bytes();
}

struct Piece {
  uint64_t offset;
  Bytes data;
};

Bytes Filled(size_t n, uint8_t seed) { return LegacyPattern(n, seed); }

// The writes of the round trips: zeros into an unallocated block, a run
// across a block boundary with partial sectors at both ends, a partial
// sector inside a stored block.
std::vector<Piece> RoundTripPieces() {
  return {
      {uint64_t(LEGACY_BLOCK) + 4096, Bytes(5000, 0)},
      {uint64_t(LEGACY_BLOCK) - 700, Filled(1900, 41)},
      {2 * uint64_t(LEGACY_BLOCK) + 1000, Filled(300, 77)},
  };
}

struct Dyn {
  LegacyVhdDynamicImage r;
  Dyn() { LegacyVhdDynamicImageInit(&r); }
  ~Dyn() { LegacyVhdDynamicImageClose(&r); }
};

struct Diff {
  LegacyVhdDiffImage r;
  Diff() { LegacyVhdDiffImageInit(&r); }
  ~Diff() { LegacyVhdDiffImageClose(&r); }
};

bool QemuReadsAs(const std::string& path, const Bytes& expected) {
  std::string raw = path + ".raw";
  if (!RunShell("qemu-img convert -f vpc -O raw '" + path + "' '" + raw + "' 2>/dev/null")) return false;
  Bytes got = ReadWholeFile(raw);
  return got == expected;
}

}  // namespace

TEST(LegacyVhdDynamicWrite, RoundTripThroughTheReader) {
  LegacyVhdBuilder b;
  b.blocks = {0xFF, -1, 0x00};
  Bytes original = b.Build();
  std::string path = WriteScratchFile("dyn-write.vhd", original);
  Bytes model = b.Expected();
  {
    Dyn d;
    ASSERT_EQ(LegacyVhdDynamicImageOpenForWrite(&d.r, path.c_str()), 0);
    // All zeros into the unallocated block: nothing is appended.
    Piece zeros = RoundTripPieces()[0];
    ASSERT_EQ(LegacyVhdDynamicImageWrite(&d.r, zeros.offset, uint32_t(zeros.data.size()), zeros.data.data()), 0);
    EXPECT_EQ(ReadWholeFile(path).size(), original.size());
    EXPECT_EQ(d.r.blockTable[1], 0xFFFFFFFFu);
    for (const Piece& p : RoundTripPieces()) {
      ASSERT_EQ(LegacyVhdDynamicImageWrite(&d.r, p.offset, uint32_t(p.data.size()), p.data.data()), 0);
      memcpy(model.data() + p.offset, p.data.data(), p.data.size());
    }
  }
  // Block 1 was appended where the footer stood, with the footer after it.
  Bytes file = ReadWholeFile(path);
  ASSERT_EQ(file.size(), original.size() + 512 + LEGACY_BLOCK);
  uint32_t appended = uint32_t((original.size() - 511) / 512);
  EXPECT_EQ(ReadBe32(file.data() + 1536 + 4), appended);
  EXPECT_EQ(memcmp(file.data() + file.size() - 511, file.data(), 511), 0);
  EXPECT_EQ(ReadBack(path, IMG_LEGACY_VHD_DYNAMIC), model);
  // The bitmap of the appended block marks the sectors written.
  const uint8_t* bitmap = file.data() + uint64_t(appended) * 512;
  EXPECT_TRUE(LegacyVhdTestBit(0, bitmap));
  EXPECT_TRUE(LegacyVhdTestBit(2, bitmap));
  EXPECT_FALSE(LegacyVhdTestBit(3, bitmap));
  // An independent reader sees the same disk (qemu reads the bitmap; every
  // sector it holds as absent is zero in this file too).
  EXPECT_TRUE(QemuReadsAs(path, model));
}

TEST(LegacyVhdDiffWrite, RoundTripMergesWithTheParent) {
  LegacyVhdBuilder b;
  b.diskType = 4;
  b.blocks = {0xA5, -1, -1};
  Bytes parentDisk = LegacyPattern(b.DiskSize(), 9);
  // The parent holds zeros in the first 8 KiB of block 1 and in block 2's first sector.
  memset(parentDisk.data() + LEGACY_BLOCK, 0, 8192);
  memset(parentDisk.data() + 2 * uint64_t(LEGACY_BLOCK), 0, 512);
  b.parentPath = WriteScratchFile("diff-parent.vhd", LegacyParentVhd(b, parentDisk));
  Bytes original = b.Build();
  std::string path = WriteScratchFile("diff-write.vhd", original);
  Bytes model = b.Expected(parentDisk);
  {
    Diff d;
    ASSERT_EQ(LegacyVhdDiffImageOpenForWrite(&d.r, path.c_str()), 0);
    // Zeros where the parent has zeros: nothing to store.
    Bytes zeros(4096, 0);
    ASSERT_EQ(LegacyVhdDiffImageWrite(&d.r, uint64_t(LEGACY_BLOCK) + 100, 4096, zeros.data()), 0);
    EXPECT_EQ(ReadWholeFile(path).size(), original.size());
    std::vector<Piece> pieces = {
        {uint64_t(LEGACY_BLOCK) + 300, Filled(100, 5)},           // partial sector of an unallocated block
        {700, Filled(10, 6)},                                     // partial sector, bit clear in a stored block
        {1024 + 5, Filled(20, 7)},                                // partial sector, bit set
        {2 * uint64_t(LEGACY_BLOCK) + 512 * 9, Bytes(512, 0)},    // zeros over parent data: stored
        {uint64_t(LEGACY_BLOCK) - 512, Filled(1024, 8)},          // whole sectors across the boundary
    };
    for (const Piece& p : pieces) {
      ASSERT_EQ(LegacyVhdDiffImageWrite(&d.r, p.offset, uint32_t(p.data.size()), p.data.data()), 0) << p.offset;
      memcpy(model.data() + p.offset, p.data.data(), p.data.size());
    }
  }
  EXPECT_EQ(ReadWholeFile(path).size(), original.size() + 2 * (512 + LEGACY_BLOCK));
  EXPECT_EQ(ReadBack(path, IMG_LEGACY_VHD_DIFF), model);
}

TEST(LegacyVhdWrite, RefusesPiecesOutsideTheDiskAndTheBlocks) {
  LegacyVhdBuilder b;
  b.blocks = {0xFF, -1, -1};
  Bytes original = b.Build();
  std::string path = WriteScratchFile("dyn-range.vhd", original);
  Dyn d;
  ASSERT_EQ(LegacyVhdDynamicImageOpenForWrite(&d.r, path.c_str()), 0);
  Bytes data(1024, 0x5A);
  EXPECT_EQ(LegacyVhdDynamicImageWrite(&d.r, b.DiskSize() - 1000, 1024, data.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(LegacyVhdDynamicImageWrite(&d.r, ~uint64_t(0) - 10, 1024, data.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(LegacyVhdDynamicWriteBlock(&d.r, 3, 0, 16, data.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(LegacyVhdDynamicWriteBlock(&d.r, 0, LEGACY_BLOCK - 8, 16, data.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(LegacyVhdDynamicWriteBlock(&d.r, 0, 0xFFFFFFF0u, 32, data.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ReadWholeFile(path), original);  // nothing written

  // A file ending on a whole 512-byte footer sector cannot take an appended block.
  b.tailOf511 = false;
  Bytes whole = b.Build();
  std::string wholePath = WriteScratchFile("dyn-whole.vhd", whole);
  Dyn w;
  ASSERT_EQ(LegacyVhdDynamicImageOpenForWrite(&w.r, wholePath.c_str()), 0);
  EXPECT_EQ(LegacyVhdDynamicImageWrite(&w.r, LEGACY_BLOCK, 1024, data.data()), ERR_BAD_FORMAT);
  EXPECT_EQ(ReadWholeFile(wholePath), whole);
  // A stored block still takes writes.
  EXPECT_EQ(LegacyVhdDynamicImageWrite(&w.r, 0, 1024, data.data()), 0);

  Dyn missing;
  EXPECT_EQ(LegacyVhdDynamicImageOpenForWrite(&missing.r, Scratch("none.vhd").c_str()), ERR_OPEN_FAILED);
}

// Every host write, read and allocation of a write can fail; each failure
// is reported with its own code (a fresh copy of the file for each run).
TEST(LegacyVhdWrite, FailingWritesReadsAndAllocations) {
  LegacyVhdBuilder b;
  b.diskType = 4;
  b.blocks = {0xA5, -1, -1};
  Bytes parentDisk = LegacyPattern(b.DiskSize(), 2);
  b.parentPath = WriteScratchFile("fail-parent.vhd", LegacyParentVhd(b, parentDisk));
  Bytes original = b.Build();
  Bytes data = Filled(3000, 3);
  const uint64_t at = uint64_t(LEGACY_BLOCK) - 1000;  // a stored block, then an appended one
  struct Hook {
    int* counter;
    std::vector<int> codes;
  };
  const Hook hooks[] = {
      {&g_writeAtFailAfter, {ERR_APPEND_FAILED, ERR_WRITE_FAILED, ERR_READ_FAILED}},
      {&g_readAtFailAfter, {ERR_READ_FAILED}},
      {&g_memAllocFailAfter, {ERR_NO_MEMORY}},
  };
  for (const Hook& hook : hooks) {
    int n = 1;
    for (; n < 200; ++n) {
      std::string path = WriteScratchFile("fail-diff.vhd", original);
      Diff d;
      ASSERT_EQ(LegacyVhdDiffImageOpenForWrite(&d.r, path.c_str()), 0);
      *hook.counter = n;
      int rc = LegacyVhdDiffImageWrite(&d.r, at, uint32_t(data.size()), data.data());
      bool tripped = *hook.counter == 0;
      *hook.counter = 0;
      if (!tripped) {
        EXPECT_EQ(rc, 0);
        break;
      }
      EXPECT_TRUE(CodeIn(rc, hook.codes)) << "failure " << n << " gave " << rc;
    }
    EXPECT_GT(n, 1);
  }
}
