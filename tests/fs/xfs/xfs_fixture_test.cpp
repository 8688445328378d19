// Every XFS volume of the third-party fixtures lists and reads exactly as its
// manifest says; other file systems and checksummed XFS are not detected.
#include <gtest/gtest.h>

#include <set>

#include "fs/xfs/xfs.h"
#include "support/byte_order.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/fs/xfs/xfs_test_util.h"

namespace {

bool IsAllowedExtra(const std::string& path) { return path == "lost+found"; }

// Free blocks the AGF headers count, summed over the AGs: what the usage map
// must report as free.
uint64_t AgfFreeBlocks(ImageHandle* image, uint32_t start) {
  // The first 512 bytes of the volume hold the superblock, read big-endian. Any failed read
  // returns 0, so the free-sector check then expects no free sectors at all.
  uint8_t sb[512];
  if (ImageRead(image, uint64_t(start) * 512, sizeof sb, sb) != 0) return 0;
  uint32_t blockSize = ReadBe32(sb + 4), agBlocks = ReadBe32(sb + 0x54), agCount = ReadBe32(sb + 0x58);
  uint32_t sectorSize = ReadBe16(sb + 0x66);
  uint64_t total = 0;
  for (uint32_t ag = 0; ag < agCount; ++ag) {
    uint8_t agf[64];
    // AG n starts n*agBlocks*blockSize bytes into the volume, and its AGF is one sector into the
    // AG. For example, with 4096-byte blocks, 16384 blocks per AG and 512-byte sectors, AG 1's AGF
    // is at start*512 + 67108864 + 512.
    uint64_t at = uint64_t(start) * 512 + uint64_t(ag) * agBlocks * blockSize + sectorSize;
    if (ImageRead(image, at, sizeof agf, agf) != 0) return 0;
    // The AGF's free-block count is read big-endian at offset 0x34 and summed over all agCount
    // groups.
    total += ReadBe32(agf + 0x34);
  }
  return total;
}

uint64_t CountFreeSectors(XfsUsageMap* map, uint32_t sectors) {
  // The buffer is prefilled with alternating bits so that any bit XfsUsageIsUsed fails to write
  // leaves a wrong mix of free and used. A correct call overwrites every one of the sectors bits
  // starting at bit 0.
  std::vector<uint8_t> bits((sectors + 7) / 8, 0xAA);
  EXPECT_EQ(0, XfsUsageIsUsed(map, 0, sectors, bits.data(), 0));
  uint64_t free = 0;
  for (uint32_t i = 0; i < sectors; ++i)
    if (!((bits[i >> 3] >> (i & 7)) & 1)) ++free;
  return free;
}

class XfsFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(XfsFixture, ListsAndReadsEveryManifestEntry) {
  Manifest m;
  ASSERT_TRUE(LoadManifest(GetParam(), &m));
  std::string path = FixtureImagePath(GetParam());
  ASSERT_FALSE(path.empty());
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(nullptr, image);
  int xfsVolumes = 0;
  for (const ManifestVolume& v : m.volumes) {
    // Non-XFS volumes of the same fixture are covered by XfsNotDetected.
    if (v.fs != "XFS") continue;
    ++xfsVolumes;
    SCOPED_TRACE("volume at " + std::to_string(v.start));

    // Detection and the usage map: the free sectors are exactly the blocks
    // the AGF headers count as free.
    XfsUsageMap* map = XfsUsageNew();
    ASSERT_NE(nullptr, map);
    XfsUsageInit(map);
    // The usage map is opened from the raw image on the manifest's start sector and sector count,
    // independently of the mount below.
    ASSERT_EQ(0, XfsUsageOpen(map, image, v.start, v.count));
    XfsVolume* volume = XfsVolumeNew();
    XfsVolumeInit(volume);
    ASSERT_EQ(0, XfsMount(volume, image, v.start, v.count));
    // The AGF counts blocks and the usage map counts 512-byte sectors, so the block total is
    // scaled by this factor.
    uint32_t sectorsPerBlock = volume->blockSize / 512;
    EXPECT_EQ(AgfFreeBlocks(image, v.start) * sectorsPerBlock, CountFreeSectors(map, v.count));
    // The map is released here, but the volume stays mounted for the walk and is unmounted at the
    // end of the iteration.
    XfsUsageClose(map);
    MemFree(map);

    std::map<std::string, WalkedEntry> walked;
    ASSERT_EQ(0, WalkVolume(volume, &walked));
    std::set<std::string> expected;
    for (const ManifestItem& item : m.items) {
      // Manifest items name their volume by index, so only this volume's items are expected in the
      // walk.
      if (item.volume != v.index) continue;
      expected.insert(item.path);
      auto it = walked.find(item.path);
      if (it == walked.end()) {
        ADD_FAILURE() << "missing " << item.path;
        continue;
      }
      EXPECT_EQ(item.kind, it->second.kind) << item.path;
      if (item.kind == "file") {
        EXPECT_EQ(item.size, it->second.size) << item.path;
        EXPECT_EQ(item.sha256, it->second.sha256) << item.path;
        EXPECT_EQ(item.mtime, int64_t(it->second.mtime)) << item.path;
      }
    }
    // This is the reverse check: every walked path must be in the manifest, apart from lost+found
    // at the top level.
    for (const auto& e : walked)
      if (!expected.count(e.first) && !IsAllowedExtra(e.first)) ADD_FAILURE() << "unexpected " << e.first;
    XfsUnmount(volume);
    MemFree(volume);
  }
  // A fixture with no XFS volume would otherwise pass without checking anything.
  EXPECT_GT(xfsVolumes, 0);
  CloseTestImage(image);
}

// fs/gap-sparse also appears in XfsNotDetected, which exercises its non-XFS volumes.
INSTANTIATE_TEST_SUITE_P(Fixtures, XfsFixture,
                         ::testing::Values("fs/mbr-xfs", "fs/xfs-v4-ftype", "fs/gap-sparse"));

// Partitions of other file systems are not taken for XFS.
class XfsNotDetected : public ::testing::TestWithParam<const char*> {};

TEST_P(XfsNotDetected, OtherFileSystemsFailTheUsageOpen) {
  Manifest m;
  ASSERT_TRUE(LoadManifest(GetParam(), &m));
  std::string path = FixtureImagePath(GetParam());
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(nullptr, image);
  for (const ManifestVolume& v : m.volumes) {
    if (v.fs == "XFS") continue;
    XfsUsageMap* map = XfsUsageNew();
    XfsUsageInit(map);
    // The open must fail on every non-XFS partition. The map is freed without XfsUsageClose
    // because it was never opened.
    EXPECT_NE(0, XfsUsageOpen(map, image, v.start, v.count)) << v.fs << " at " << v.start;
    MemFree(map);
    // The volume lives on the stack and is not unmounted, since the mount is expected to fail.
    XfsVolume volume;
    XfsVolumeInit(&volume);
    EXPECT_NE(0, XfsMount(&volume, image, v.start, v.count));
  }
  CloseTestImage(image);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, XfsNotDetected,
                         ::testing::Values("fs/gpt-multi", "fs/mbr-extended", "fs/gap-sparse"));

// A version 5 (checksummed) volume is refused by detection and mount.
TEST(XfsRefused, Version5VolumeIsNotDetected) {
  std::string path = FixtureImagePath("fs/refuse-xfs-v5");
  ASSERT_FALSE(path.empty());
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(nullptr, image);
  uint8_t mbr[512];
  ASSERT_EQ(0, ImageRead(image, 0, sizeof mbr, mbr));
  // This is the first MBR partition entry at byte 446: the starting LBA at +8 and the sector count
  // at +12, both little-endian.
  uint32_t start = ReadLe32(mbr + 446 + 8), count = ReadLe32(mbr + 446 + 12);
  ASSERT_GT(start, 0u);
  uint8_t magic[4];
  ASSERT_EQ(0, ImageRead(image, uint64_t(start) * 512, 4, magic));
  ASSERT_EQ(0, memcmp(magic, "XFSB", 4));  // it is XFS, just not one this driver reads
  XfsUsageMap* map = XfsUsageNew();
  XfsUsageInit(map);
  // Refusal must come as ERR_UNSUPPORTED rather than as a generic failure, and it must leave no
  // bitmap allocated.
  EXPECT_EQ(ERR_UNSUPPORTED, XfsUsageOpen(map, image, start, count));
  EXPECT_EQ(nullptr, map->bitmap);
  MemFree(map);
  XfsVolume volume;
  XfsVolumeInit(&volume);
  EXPECT_EQ(ERR_UNSUPPORTED, XfsMount(&volume, image, start, count));
  CloseTestImage(image);
}

}  // namespace
