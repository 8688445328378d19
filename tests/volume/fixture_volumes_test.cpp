// The partition maps and LVM2 volumes of the third-party fixture disks: every `volume`
// line of a manifest is a partition row and an entry of the volume list, with the same
// start and count. An entry's kind is the manifest's or, while its driver is not built,
// none.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/common/fixture.h"
#include "tests/volume/volume_test_disk.h"
#include "volume/lvm_physical_volume.h"
#include "volume/partition_map.h"
#include "volume/volume_list.h"

namespace {

int32_t KindOf(const std::string& fs) {
  static const std::map<std::string, int32_t> kinds = {{"NTFS", FS_NTFS}, {"EXT2", FS_EXT2}, {"FAT", FS_FAT},
                                                       {"XFS", FS_XFS},   {"EXFAT", FS_EXFAT}, {"HFS", FS_HFS}};
  auto it = kinds.find(fs);
  return it == kinds.end() ? -100 : it->second;
}

struct FixtureDisk {
  Manifest manifest;
  std::string path;
  uint32_t sectors = 0;
  OpenImage image;

  bool Open(const std::string& name) {
    if (!LoadManifest("fs/" + name, &manifest)) return false;
    path = FixtureImagePath("fs/" + name);
    if (path.empty()) return false;
    sectors = uint32_t(FileSectors(path));
    return image.Open(path, sectors) == 0;
  }
};

class FixtureVolumes : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureVolumes, RowsAndListMatchTheManifest) {
  FixtureDisk disk;
  ASSERT_TRUE(disk.Open(GetParam())) << "fixture " << GetParam();
  ASSERT_FALSE(disk.manifest.volumes.empty());

  // The partition rows are exactly the manifest's volumes.
  uint32_t n = 0;
  ASSERT_EQ(0, ReadPartitionTable(disk.image.get(), 0, 256, &n, nullptr));
  std::vector<PartitionEntry> rows(n + 1);
  uint32_t filled = 0;
  ASSERT_EQ(0, ReadPartitionTable(disk.image.get(), 0, 256, &filled, rows.data()));
  ASSERT_EQ(n, filled);
  SortPartitions(rows.data(), filled);
  ASSERT_EQ(disk.manifest.volumes.size(), filled);
  for (uint32_t i = 0; i < filled; ++i) {
    EXPECT_EQ(disk.manifest.volumes[i].start, rows[i].start) << i;
    EXPECT_EQ(disk.manifest.volumes[i].count, rows[i].count) << i;
  }

  // The list covers the disk without a hole; each volume is an entry of its own.
  VolumeList list;
  VolumeListInit(&list);
  ASSERT_EQ(0, VolumeListBuild(&list, disk.image.get()));
  uint64_t end = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    EXPECT_EQ(end, list.entries[i].start) << i;
    EXPECT_NE(0u, list.entries[i].count) << i;
    end += list.entries[i].count;
  }
  EXPECT_EQ(disk.sectors, end);
  for (const ManifestVolume& v : disk.manifest.volumes) {
    const VolumeEntry* found = nullptr;
    for (uint32_t i = 0; i < list.count; ++i)
      if (list.entries[i].start == v.start) found = &list.entries[i];
    ASSERT_NE(nullptr, found) << "volume " << v.index;
    EXPECT_EQ(v.count, found->count) << "volume " << v.index;
    EXPECT_TRUE(found->kind == KindOf(v.fs) || found->kind == FS_NONE) << "volume " << v.index << " kind " << found->kind;
  }
  // Entries that are not volumes are raw.
  for (uint32_t i = 0; i < list.count; ++i) {
    bool isVolume = false;
    for (const ManifestVolume& v : disk.manifest.volumes) isVolume = isVolume || v.start == list.entries[i].start;
    if (!isVolume) {
      EXPECT_EQ(FS_NONE, list.entries[i].kind) << "entry at " << list.entries[i].start;
    }
  }
  VolumeListDestroy(&list);
}

INSTANTIATE_TEST_SUITE_P(Fs, FixtureVolumes,
                         ::testing::Values("mbr-extended", "gpt-multi", "lvm", "lvm-two-segments"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// lv_split has two segments (sectors 10240-12287 and 16384-18431): it is no row, and
// its sectors lie in raw stretches.
TEST(FixtureLvm, TwoSegmentVolumeIsAbsent) {
  FixtureDisk disk;
  ASSERT_TRUE(disk.Open("lvm-two-segments"));
  VolumeList list;
  VolumeListInit(&list);
  ASSERT_EQ(0, VolumeListBuild(&list, disk.image.get()));
  for (uint32_t i = 0; i < list.count; ++i) {
    const VolumeEntry& e = list.entries[i];
    EXPECT_FALSE(e.start == 10240 && e.count == 2048);
    EXPECT_FALSE(e.start == 16384 && e.count == 2048);
    for (uint32_t sector : {10240u, 12287u, 16384u, 18431u}) {
      if (sector >= e.start && sector - e.start < e.count) {
        EXPECT_EQ(FS_NONE, e.kind) << sector;
      }
    }
  }
  VolumeListDestroy(&list);
}

// The metadata of the `lvm` fixture as lvm2 2.03 wrote it, read through the model.
TEST(FixtureLvm, RealMetadataIsParsed) {
  FixtureDisk disk;
  ASSERT_TRUE(disk.Open("lvm"));
  PartitionEntry rows[4];
  uint32_t n = 0;
  ASSERT_EQ(0, LvmReadPhysicalVolume(disk.image.get(), 2048, 4, &n, rows));
  ASSERT_EQ(2u, n);
  EXPECT_EQ(0, rows[0].type);
  EXPECT_EQ(4096u, rows[0].start);
  EXPECT_EQ(10240u, rows[0].count);
  EXPECT_EQ(14336u, rows[1].start);
  EXPECT_EQ(8192u, rows[1].count);
}

}  // namespace
