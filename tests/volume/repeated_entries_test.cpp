// Maps that name one thing many times: a physical volume named by many entries, a chain
// named by several primary entries, entries of type 0x8E that give no row. Each
// physical volume is parsed once per map, each chain walked once, and every entry
// draws on the maximum, so such maps end quickly; legal maps read as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image.h"
#include "support/test_seams.h"
#include "tests/volume/shared_block_vhd.h"
#include "tests/volume/volume_test_disk.h"
#include "volume/lvm_physical_volume.h"
#include "volume/partition_map.h"
#include "volume/volume_list.h"

namespace {

// One read of the map (count pass) and its fill pass; *parses gets the metadata texts
// parsed by the count pass alone.
int ReadRows(const TestDisk& disk, std::vector<Row>* out, uint64_t* parses, uint32_t maxRows = 256) {
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  EXPECT_EQ(0, image.Open(path, disk.Sectors()));
  uint32_t counted = 0;
  uint64_t before = g_lvmMetadataParses;
  int rc = ReadPartitionTable(image.get(), 0, maxRows, &counted, nullptr);
  *parses = g_lvmMetadataParses - before;
  if (rc != 0) return rc;
  std::vector<PartitionEntry> rows(counted + 1);
  uint32_t filled = 0;
  EXPECT_EQ(rc, ReadPartitionTable(image.get(), 0, maxRows, &filled, rows.data()));
  EXPECT_EQ(counted, filled);
  out->clear();
  for (uint32_t i = 0; i < filled; ++i) out->push_back({rows[i].type, rows[i].start, rows[i].count});
  return rc;
}

// The list's entries as rows: type 1 for a recognised file system, 0 for a raw stretch.
std::vector<Row> ListOf(const VolumeList& list) {
  std::vector<Row> out;
  for (uint32_t i = 0; i < list.count; ++i)
    out.push_back({uint8_t(list.entries[i].kind == FS_NONE ? 0 : 1), list.entries[i].start, list.entries[i].count});
  return out;
}

// A physical volume at sector 2048 whose first extent is at 4096 (8-sector extents).
constexpr uint32_t kPv = 2048;
constexpr uint32_t kPvSectors = 2848;
constexpr uint32_t kSectors = kPv + kPvSectors + 100;
Row Lv(uint32_t startExtent, uint32_t extents) { return {0, kPv + 2048 + 8 * startExtent, 8 * extents}; }

TEST(RepeatedPv, ParsedOncePerMapHoweverManyEntriesNameIt) {
  struct Case {
    const char* what;
    void (*layout)(TestDisk* disk);
    std::vector<Row> rows;
  } cases[] = {
      {"four primary entries",
       [](TestDisk* d) {
         for (int slot = 0; slot < 4; ++slot) d->SetEntry(0, slot, 0x8E, kPv, kPvSectors);
       },
       {Lv(0, 4), Lv(4, 2), Lv(0, 4), Lv(4, 2), Lv(0, 4), Lv(4, 2), Lv(0, 4), Lv(4, 2)}},
      {"three entries of one EBR",
       [](TestDisk* d) {
         d->SetEntry(0, 0, 0x05, 1000, kSectors - 1000);
         for (int slot = 0; slot < 3; ++slot) d->SetEntry(1000, slot, 0x8E, kPv - 1000, kPvSectors);
       },
       {Lv(0, 4), Lv(4, 2), Lv(0, 4), Lv(4, 2), Lv(0, 4), Lv(4, 2)}},
      {"a primary entry and a logical one",
       [](TestDisk* d) {
         d->SetEntry(0, 0, 0x8E, kPv, kPvSectors);
         d->SetEntry(0, 1, 0x05, 1000, 10);
         d->SetEntry(1000, 0, 0x8E, kPv - 1000, kPvSectors);
       },
       {Lv(0, 4), Lv(4, 2), Lv(0, 4), Lv(4, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDisk disk(kSectors);
    c.layout(&disk);
    WriteLvmPhysicalVolume(&disk, kPv, LvmText({{"lv_a", 0, 4}, {"lv_b", 4, 2}}));
    std::vector<Row> rows;
    uint64_t parses = 0;
    ASSERT_EQ(0, ReadRows(disk, &rows, &parses));
    EXPECT_EQ(1u, parses);
    EXPECT_EQ(c.rows, rows);
  }
}

// The volume list reads the map twice (count, then fill); the physical volume is parsed
// once between them.
TEST(RepeatedPv, VolumeListParsesEachPhysicalVolumeOnce) {
  TestDisk disk(kSectors);
  disk.SetEntry(0, 0, 0x8E, kPv, kPvSectors);
  WriteLvmPhysicalVolume(&disk, kPv, LvmText({{"lv_a", 0, 4}, {"lv_b", 4, 2}}));
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, kSectors));
  VolumeList list;
  VolumeListInit(&list);
  uint64_t before = g_lvmMetadataParses;
  ASSERT_EQ(0, VolumeListBuild(&list, image.get()));
  EXPECT_EQ(1u, g_lvmMetadataParses - before);
  std::vector<Row> expected = {{0, 0, 4096}, Lv(0, 4), Lv(4, 2), {0, 4144, kSectors - 4144}};
  EXPECT_EQ(expected, ListOf(list));
  VolumeListDestroy(&list);
}

// Physical volumes at distinct starts whose metadata areas all point at one long text:
// each is parsed once, and the texts of one map add up to at most
// LVM_MAX_METADATA_TEXT_PER_MAP; a volume beyond that is refused as unreadable and
// stays one plain row.
TEST(RepeatedPv, TextsReadForOneMapAreBounded) {
  static_assert(LVM_MAX_METADATA_TEXT_PER_MAP == 4 * uint64_t(LVM_MAX_METADATA_TEXT), "four full texts per map");
  struct Case {
    uint32_t textBytes;
    uint64_t parses;
    std::vector<Row> rows;
  } cases[] = {
      {64 << 10, 5, {}},
      {LVM_MAX_METADATA_TEXT, 4, {{0x8E, SharedTextPvStart(4), 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textBytes);
    std::vector<Row> rows;
    uint64_t parses = 0;
    ASSERT_EQ(0, ReadRows(SharedTextPvDisk(5, c.textBytes), &rows, &parses));
    EXPECT_EQ(c.parses, parses);
    EXPECT_EQ(c.rows, rows);
  }
}

// Whatever allocation fails while the kept physical volumes are shared by the two
// passes, the build fails cleanly or, once none fails, reads the volumes.
TEST(RepeatedPv, AllocationFailuresDuringTheBuildArePassedUp) {
  TestDisk disk(kSectors);
  disk.SetEntry(0, 0, 0x8E, kPv, kPvSectors);
  disk.SetEntry(0, 1, 0x8E, kPv, kPvSectors);
  WriteLvmPhysicalVolume(&disk, kPv, LvmText({{"lv_a", 0, 4}}));
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, kSectors));
  bool sawFailure = false;
  for (int n = 1; n < 50; ++n) {
    VolumeList list;
    VolumeListInit(&list);
    g_memAllocFailAfter = n;
    int rc = VolumeListBuild(&list, image.get());
    bool fired = g_memAllocFailAfter == 0;
    g_memAllocFailAfter = 0;
    if (fired) {
      EXPECT_EQ(ERR_NO_MEMORY, rc) << n;
      EXPECT_EQ(0u, list.count);
      sawFailure = true;
    } else {
      // Both entries name one volume: its logical volume twice, which overlaps.
      EXPECT_EQ(ERR_BAD_LAYOUT, rc);
    }
    VolumeListDestroy(&list);
    if (!fired) break;
  }
  EXPECT_TRUE(sawFailure);
}

// Every entry takes one unit of the maximum, or as many as its rows: entries of type
// 0x8E whose volume group has no logical volume use it up as rows would.
TEST(EntryBudget, EntriesWithoutRowsCountAgainstTheMaximum) {
  TestDisk disk(kSectors);
  disk.SetEntry(0, 0, 0x05, 1000, kSectors - 1000);
  for (uint32_t i = 0; i < 6; ++i) {
    disk.SetEntry(1000 + i, 0, 0x8E, kPv - (1000 + i), kPvSectors);
    disk.SetEntry(1000 + i, 1, 0x05, i + 1, 1);
  }
  disk.SetEntry(1006, 0, 0x06, 10, 20);  // a logical partition at 1016
  WriteLvmPhysicalVolume(&disk, kPv, LvmText({}));
  struct Case {
    uint32_t maxRows;
    std::vector<Row> rows;
  } cases[] = {{4, {}}, {6, {}}, {7, {{0x06, 1016, 20}}}, {256, {{0x06, 1016, 20}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxRows);
    std::vector<Row> rows;
    uint64_t parses = 0;
    ASSERT_EQ(0, ReadRows(disk, &rows, &parses, c.maxRows));
    EXPECT_EQ(c.rows, rows);
  }
}

// Links are no entries of the budget: a long legal chain shows every logical
// partition, with a physical volume without logical volumes beside them.
TEST(EntryBudget, EveryLogicalPartitionOfALongChainIsListed) {
  const uint32_t logicals = 250;
  TestDisk disk(kSectors);
  disk.SetEntry(0, 0, 0x8E, kPv, kPvSectors);
  disk.SetEntry(0, 1, 0x05, 100, kPv - 100);
  std::vector<Row> expected;
  for (uint32_t i = 0; i < logicals; ++i) {
    uint32_t ebr = 100 + 6 * i;
    disk.SetEntry(ebr, 0, 0x83, 1, 5);
    if (i + 1 < logicals) disk.SetEntry(ebr, 1, 0x05, 6 * (i + 1), 6);
    expected.push_back({0x83, ebr + 1, 5});
  }
  WriteLvmPhysicalVolume(&disk, kPv, LvmText({}));
  std::vector<Row> rows;
  uint64_t parses = 0;
  ASSERT_EQ(0, ReadRows(disk, &rows, &parses));
  EXPECT_EQ(expected, rows);

  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, kSectors));
  VolumeList list;
  VolumeListInit(&list);
  ASSERT_EQ(0, VolumeListBuild(&list, image.get()));
  // A raw stretch before each logical partition (its EBR) and at both ends of the disk.
  EXPECT_EQ(2 * logicals + 1, list.count);
  VolumeListDestroy(&list);
}

// Primary extended entries that name one first EBR walk its chain once; one that names
// another first EBR walks that chain too.
TEST(Extended, ChainNamedByManyPrimaryEntriesIsWalkedOnce) {
  struct Case {
    const char* what;
    uint32_t starts[4];
    std::vector<Row> rows;
  } cases[] = {
      {"four entries, one chain", {100, 100, 100, 100}, {{0x83, 101, 10}, {0x07, 121, 10}}},
      {"two entries, one chain", {100, 0, 100, 0}, {{0x83, 101, 10}, {0x07, 121, 10}}},
      {"another chain", {100, 200, 100, 0}, {{0x83, 101, 10}, {0x07, 121, 10}, {0x0C, 201, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDisk disk(400);
    for (int slot = 0; slot < 4; ++slot)
      if (c.starts[slot]) disk.SetEntry(0, slot, 0x05, c.starts[slot], 100);
    disk.SetEntry(100, 0, 0x83, 1, 10);
    disk.SetEntry(100, 1, 0x05, 20, 11);
    disk.SetEntry(120, 0, 0x07, 1, 10);
    disk.SetEntry(200, 0, 0x0C, 1, 30);
    std::vector<Row> rows;
    uint64_t parses = 0;
    ASSERT_EQ(0, ReadRows(disk, &rows, &parses));
    EXPECT_EQ(c.rows, rows);

    // Walked once, the chain's partitions do not overlap themselves: the list reads.
    std::string path = disk.Save(TestFileName(".img"));
    OpenImage image;
    ASSERT_EQ(0, image.Open(path, disk.Sectors()));
    VolumeList list;
    VolumeListInit(&list);
    EXPECT_EQ(0, VolumeListBuild(&list, image.get()));
    VolumeListDestroy(&list);
  }
}

// The hostile shape: four primary entries naming one chain of 256 EBRs, each with three
// entries naming one physical volume without logical volumes, its text padded to many
// KiB. One parse, the chain walked once and only until the entries use up the maximum:
// the list is empty and built from a few hundred host reads.
TEST(RepeatedPv, HostileChainOfOnePhysicalVolumeEndsAfterOneParse) {
  struct Case {
    const char* what;
    uint32_t textBytes;
    bool vhd;
  } cases[] = {{"raw", 256 << 10, false}, {"VHD with shared blocks", 1 << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDisk disk = RepeatedPvChainDisk(256, c.textBytes);
    OpenImage image;
    std::string path;
    if (c.vhd) {
      path = std::string(MOX_TEST_TMP_DIR) + "/" + TestFileName(".vhd");
      ASSERT_TRUE(SaveAsSharedBlockVhd(disk, path));
      ASSERT_EQ(0, image.OpenAs(path, IMG_VHD));
    } else {
      path = disk.Save(TestFileName(".img"));
      ASSERT_EQ(0, image.Open(path, disk.Sectors()));
    }
    VolumeList list;
    VolumeListInit(&list);
    uint64_t parses = g_lvmMetadataParses;
    uint64_t reads = g_readAtCalls;
    ASSERT_EQ(0, VolumeListBuild(&list, image.get()));
    parses = g_lvmMetadataParses - parses;
    reads = g_readAtCalls - reads;
    EXPECT_EQ(1u, parses);
    EXPECT_EQ(0u, list.count);
    // The MBR and at most one walk of the chain per pass, and the physical volume once
    // (a VHD reads its text block by block).
    uint64_t textReads = c.vhd ? 2 * (c.textBytes / 4096 + 2) : 1;
    EXPECT_LE(reads, 2 * (1 + 256) + 2 + textReads);
    VolumeListDestroy(&list);
  }
}

}  // namespace
