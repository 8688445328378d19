// The volume list: gaps and tail, layout checks, the detection tables and the usage query.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/host_file.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/volume/volume_test_disk.h"
#include "volume/vmfs.h"
#include "volume/volume_list.h"

namespace {

// Compares only layout, leaving kind and usage map out, so whole lists can be checked with one
// EXPECT_EQ.
struct Stretch {
  uint32_t start;
  uint32_t count;
  bool operator==(const Stretch& o) const { return start == o.start && count == o.count; }
};
// gtest calls this to print a Stretch when an expectation fails.
void PrintTo(const Stretch& s, std::ostream* os) { *os << "{" << s.start << ", " << s.count << "}"; }

// Builds the list of a disk; the list is destroyed by the caller through ListOf's holder.
struct BuiltList {
  // Members are built in order image, list, rc. The destructor body destroys the list before the
  // image member goes, so entries are released while the image is still open.
  OpenImage image;
  VolumeList list;
  int rc;
  // The list is initialised before anything can fail, so the destructor is sound even when Save or
  // Open fails; rc keeps the first non-zero result.
  BuiltList(const TestDisk& disk) {
    VolumeListInit(&list);
    std::string path = disk.Save(TestFileName(".img"));
    rc = image.Open(path, disk.Sectors());
    if (rc == 0) rc = VolumeListBuild(&list, image.get());
  }
  ~BuiltList() { VolumeListDestroy(&list); }
  std::vector<Stretch> Stretches() const {
    std::vector<Stretch> out;
    for (uint32_t i = 0; i < list.count; ++i) out.push_back({list.entries[i].start, list.entries[i].count});
    return out;
  }
};

TEST(VolumeList, GapsAndTheTailBecomeRawStretches) {
  TestDisk disk(10000);
  disk.SetEntry(0, 0, 0x83, 4096, 4096);  // out of order in the table: the list sorts
  disk.SetEntry(0, 1, 0x07, 2048, 2048);
  BuiltList b(disk);
  ASSERT_EQ(0, b.rc);
  // On 10000 sectors: a gap 0..2048, the two rows sorted by start, and a tail from 8192 of 10000 -
  // 8192 = 1808 sectors.
  EXPECT_EQ((std::vector<Stretch>{{0, 2048}, {2048, 2048}, {4096, 4096}, {8192, 1808}}), b.Stretches());
  for (uint32_t i = 0; i < b.list.count; ++i) {
    // Zero-filled partitions hold no file system, whatever drivers are built.
    EXPECT_EQ(FS_NONE, b.list.entries[i].kind);
    EXPECT_EQ(nullptr, b.list.entries[i].usageMap);
  }
  EXPECT_EQ(0u, VolumeListCountRecognised(&b.list));
}

// A row from 0 to the disk's end leaves neither a gap nor a tail entry.
TEST(VolumeList, PartitionOverTheWholeDiskIsOneEntry) {
  TestDisk disk(500);
  disk.SetEntry(0, 0, 0x83, 0, 500);
  BuiltList b(disk);
  ASSERT_EQ(0, b.rc);
  EXPECT_EQ((std::vector<Stretch>{{0, 500}}), b.Stretches());
}

TEST(VolumeList, TouchingPartitionsLeaveNoGap) {
  TestDisk disk(300);
  disk.SetEntry(0, 0, 0x83, 100, 50);
  disk.SetEntry(0, 1, 0x83, 150, 150);
  BuiltList b(disk);
  ASSERT_EQ(0, b.rc);
  // 100 + 50 = 150 is the second row's start, so no stretch sits between them.
  EXPECT_EQ((std::vector<Stretch>{{0, 100}, {100, 50}, {150, 150}}), b.Stretches());
}

TEST(VolumeList, EmptyTableGivesAnEmptyList) {
  TestDisk disk(300);
  // A signed table with no rows gives no entries at all. VolumeEntriesFromPartitions with zero
  // rows, by contrast, gives one raw stretch.
  disk.Sign(0);
  BuiltList b(disk);
  ASSERT_EQ(0, b.rc);
  EXPECT_EQ(0u, b.list.count);
  EXPECT_EQ(nullptr, b.list.entries);
}

TEST(VolumeList, BadLayoutsFailTheList) {
  struct Case {
    const char* what;
    uint32_t start1, count1, start2, count2;
  } cases[] = {
      {"one sector past the end", 100, 201, 0, 0},
      {"overlap by one sector", 100, 50, 149, 10},
      {"first partition without sectors", 100, 0, 150, 10},
      {"later partition without sectors", 100, 10, 150, 0},
      // A 32-bit running end would wrap to 0x1000 and let this row through.
      {"end beyond 32 bits", 0xFFFFF000u, 0x2000, 0, 0},
      {"second row wrapping past 32 bits", 100, 10, 0xFFFFFFF0u, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDisk disk(300);
    disk.SetEntry(0, 0, 0x83, c.start1, c.count1);
    // Single-row cases leave the second slot empty rather than writing a zero row.
    if (c.start2 || c.count2) disk.SetEntry(0, 1, 0x83, c.start2, c.count2);
    BuiltList b(disk);
    EXPECT_EQ(ERR_BAD_LAYOUT, b.rc);
    EXPECT_EQ(0u, b.list.count);
  }
}

TEST(VolumeList, MissingSignatureFailsTheList) {
  TestDisk disk(300);
  BuiltList b(disk);
  // An unsigned zero disk fails with ERR_BAD_FORMAT, unlike the signed empty table above.
  EXPECT_EQ(ERR_BAD_FORMAT, b.rc);
  EXPECT_EQ(0u, b.list.count);
}

TEST(VolumeList, RowsCheckedWithA64BitRunningEnd) {
  TestDisk disk(1000);
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, 1000));
  PartitionEntry rows[2] = {};
  rows[0].start = 100;
  rows[0].count = 0xFFFFFF00u;  // 100 + count wraps to 0 in 32 bits
  uint32_t n = 0;
  EXPECT_EQ(ERR_BAD_LAYOUT, VolumeEntriesFromPartitions(1, rows, image.get(), &n, nullptr));
  rows[0].count = 900;
  // 100 + 900 = 1000 fills the disk, so the count pass gives the gap 0..100 plus the row, 2
  // entries.
  ASSERT_EQ(0, VolumeEntriesFromPartitions(1, rows, image.get(), &n, nullptr));
  EXPECT_EQ(2u, n);
  // The fill pass never writes past the capacity it is given.
  VolumeEntry entries[2];
  // n is the capacity going in and the entry count coming out.
  n = 1;
  EXPECT_EQ(ERR_OUT_OF_RANGE, VolumeEntriesFromPartitions(1, rows, image.get(), &n, entries));
  n = 2;
  ASSERT_EQ(0, VolumeEntriesFromPartitions(1, rows, image.get(), &n, entries));
  EXPECT_EQ(0u, entries[0].start);
  EXPECT_EQ(100u, entries[0].count);
  EXPECT_EQ(100u, entries[1].start);
  // Entries filled by the fill pass are unmounted by the caller.
  VolumeEntriesUnmount(n, entries);
  // No rows: the whole disk is one raw stretch.
  ASSERT_EQ(0, VolumeEntriesFromPartitions(0, rows, image.get(), &n, nullptr));
  EXPECT_EQ(1u, n);
}

TEST(VolumeList, VmfsPartitionStaysRaw) {
  TestDisk disk(5000);
  disk.SetEntry(0, 0, 0xFB, 100, 4800);
  BuiltList b(disk);
  ASSERT_EQ(0, b.rc);
  // Gap 0..100, the VMFS row 100..4900, and a tail 4900..5000.
  ASSERT_EQ(3u, b.list.count);
  EXPECT_EQ(FS_NONE, b.list.entries[1].kind);
}

TEST(VolumeList, UnreadablePhysicalVolumeKeepsTheOtherPartitions) {
  TestDisk disk(4000);
  disk.SetEntry(0, 0, 0x06, 100, 100);
  disk.SetEntry(0, 1, 0x8E, 1000, 2000);  // no LVM2 label
  disk.SetEntry(0, 2, 0x83, 3000, 500);
  BuiltList b(disk);
  ASSERT_EQ(0, b.rc);
  // The 0x8E row without a label stays one raw stretch between the gaps, and the rows on either
  // side are still listed.
  EXPECT_EQ((std::vector<Stretch>{{0, 100}, {100, 100}, {200, 800}, {1000, 2000}, {3000, 500}, {3500, 500}}),
            b.Stretches());
}

TEST(VolumeList, LogicalVolumesAreStretchesOfTheirOwn) {
  const uint32_t part = 2048;
  TestDisk disk(part + 2048 + 800 + 52);
  disk.SetEntry(0, 0, 0x8E, part, 2048 + 800);
  WriteLvmPhysicalVolume(&disk, part, LvmText({{"lv_a", 10, 5}, {"lv_b", 0, 4}}));
  BuiltList b(disk);
  ASSERT_EQ(0, b.rc);
  // The expected stretches imply eight sectors per extent from pe. lv_b gives {pe, 32} for 4
  // extents, and extents 4 to 9 give the 48-sector gap. lv_a at extent 10 gives {pe + 80, 40} for
  // 5 extents. The last stretch runs on over the rest of the partition and the 52 sectors past it.
  uint32_t pe = part + 2048;
  EXPECT_EQ((std::vector<Stretch>{{0, pe}, {pe, 32}, {pe + 32, 48}, {pe + 80, 40}, {pe + 120, disk.Sectors() - pe - 120}}),
            b.Stretches());
}

TEST(VolumeList, AllocationFailuresAreReportedAndLeakNothing) {
  TestDisk disk(10000);
  disk.SetEntry(0, 0, 0x83, 4096, 4096);
  disk.SetEntry(0, 1, 0x07, 2048, 2048);
  disk.SetEntry(0, 2, 0x8E, 8192, 1000);
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, disk.Sectors()));
  bool sawFailure = false;
  for (int n = 1; n < 100; ++n) {
    VolumeList list;
    VolumeListInit(&list);
    // Makes the nth allocation fail. The counter reads zero afterwards only if that failure fired.
    g_memAllocFailAfter = n;
    int rc = VolumeListBuild(&list, image.get());
    bool fired = g_memAllocFailAfter == 0;
    // Cleared at once so nothing after the build meets the injected failure.
    g_memAllocFailAfter = 0;
    if (rc == ERR_NO_MEMORY) {
      sawFailure = true;
      EXPECT_EQ(0u, list.count);
    } else {
      // A driver that cannot allocate only leaves its partition raw.
      ASSERT_EQ(0, rc) << n;
      // The five stretches are {0,2048}, {2048,2048}, {4096,4096}, {8192,1000} and the tail
      // {9192,808}.
      EXPECT_EQ(5u, list.count);
    }
    VolumeListDestroy(&list);
    // Once n passes the number of allocations the build makes, no failure fires and every failure
    // point has been tried.
    if (!fired) break;
  }
  EXPECT_TRUE(sawFailure);
}

TEST(VolumeList, ReadFailuresArePassedUp) {
  TestDisk disk(1000);
  disk.SetEntry(0, 0, 0x83, 100, 100);
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, disk.Sectors()));
  VolumeList list;
  VolumeListInit(&list);
  // The first read fails, and the error reaches the caller with the list left empty.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ERR_READ_FAILED, VolumeListBuild(&list, image.get()));
  g_readAtFailAfter = 0;
  EXPECT_EQ(0u, list.count);
}

TEST(VolumeList, CreateReportsErrorsAndCounts) {
  TestDisk disk(1000);
  disk.SetEntry(0, 0, 0x83, 100, 100);
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, disk.Sectors()));
  int error = 1;
  uint32_t recognised = 99;
  VolumeList* list = VolumeListCreate(image.get(), &error, &recognised);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(0, error);
  EXPECT_EQ(0u, recognised);
  // {0,100}, the zero-filled row {100,100}, and the tail {200,800}.
  EXPECT_EQ(3u, list->count);
  VolumeListDestroy(list);
  // Create allocates the list itself, so the caller frees it with MemFree after destroying its
  // entries.
  MemFree(list);
  g_memAllocFailAfter = 1;
  EXPECT_EQ(nullptr, VolumeListCreate(image.get(), &error, &recognised));
  g_memAllocFailAfter = 0;
  // A failed Create still writes the error through its out-parameter.
  EXPECT_EQ(ERR_NO_MEMORY, error);
}

TEST(VolumeList, WholeDiskThatNothingRecognisesFails) {
  TestDisk disk(2880);
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, disk.Sectors()));
  VolumeList list;
  VolumeListInit(&list);
  // With no signature and nothing recognised over the whole image, ERR_OUT_OF_RANGE is returned
  // with the list empty.
  EXPECT_EQ(ERR_OUT_OF_RANGE, VolumeListBuildWhole(&list, image.get()));
  EXPECT_EQ(0u, list.count);
  g_memAllocFailAfter = 1;
  // Here the allocation failure is what gets reported, not the not-recognised outcome.
  EXPECT_EQ(ERR_NO_MEMORY, VolumeListBuildWhole(&list, image.get()));
  g_memAllocFailAfter = 0;
}

// A volume image of the drivers' test data (a file system at sector 0, no partition
// map), unpacked into the scratch folder; empty when it cannot be.
std::vector<uint8_t> BareVolume(const std::string& rel) {
  // The file is named after the last path component. With no slash, rfind gives npos and npos + 1
  // wraps to 0, so the whole name is kept.
  std::string out = std::string(MOX_TEST_TMP_DIR) + "/bare-" + rel.substr(rel.rfind('/') + 1);
  std::string cmd = "xz -dc '" + std::string(MOX_TEST_DATA_DIR) + "/fs/" + rel + ".img.xz' > '" + out + "'";
  if (system(cmd.c_str()) != 0) return {};
  FILE* f = fopen(out.c_str(), "rb");
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while (f && (n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  if (f) fclose(f);
  return bytes;
}

TestDisk DiskOf(const std::vector<uint8_t>& bytes, uint32_t at = 0, uint32_t extra = 0) {
  // at sectors of zeros before the bytes and extra after; a trailing partial sector of the input
  // is dropped.
  TestDisk disk(at + uint32_t(bytes.size() / 512) + extra);
  memcpy(disk.Sector(at), bytes.data(), bytes.size() / 512 * 512);
  return disk;
}

// NTFS's boot sector ends in 0x55 0xAA and its boot code reads as partition entries;
// ext2 and XFS have no MBR signature. Each fills its image as one volume.
TEST(VolumeList, AFileSystemAtSectorZeroIsOneVolumeWhenTheMapGivesNone) {
  struct Case {
    const char* volume;
    int32_t kind;
  } cases[] = {{"ntfs/ntfs-512", FS_NTFS}, {"ext2/ext2-blockmap", FS_EXT2}, {"xfs/small-512", FS_XFS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    std::vector<uint8_t> bytes = BareVolume(c.volume);
    ASSERT_FALSE(bytes.empty());
    TestDisk disk = DiskOf(bytes);
    std::string path = disk.Save(TestFileName(".img"));
    OpenImage image;
    ASSERT_EQ(0, image.Open(path, disk.Sectors()));
    VolumeList map;
    VolumeListInit(&map);
    int mapRc = VolumeListBuild(&map, image.get());
    // The map alone must either fail or recognise nothing, so the whole-image result below comes
    // from the fallback.
    EXPECT_TRUE(mapRc != 0 || VolumeListCountRecognised(&map) == 0);
    VolumeListDestroy(&map);

    VolumeList list;
    VolumeListInit(&list);
    ASSERT_EQ(0, VolumeListBuildOrWhole(&list, image.get()));
    ASSERT_EQ(1u, list.count);
    EXPECT_EQ(c.kind, list.entries[0].kind);
    EXPECT_EQ(0u, list.entries[0].start);
    EXPECT_EQ(disk.Sectors(), list.entries[0].count);
    VolumeListDestroy(&list);

    // Allocation failures leave the map's outcome or fail cleanly.
    for (int n = 1; n < 200; ++n) {
      VolumeListInit(&list);
      g_memAllocFailAfter = n;
      int rc = VolumeListBuildOrWhole(&list, image.get());
      bool fired = g_memAllocFailAfter == 0;
      g_memAllocFailAfter = 0;
      // Under an injected failure the result may be a recognised single volume or a clean failure.
      // A success that recognises nothing is accepted without checking its count.
      if (rc == 0 && VolumeListCountRecognised(&list) != 0) {
        EXPECT_EQ(1u, list.count);
      }
      if (rc != 0) {
        EXPECT_EQ(0u, list.count);
      }
      VolumeListDestroy(&list);
      if (!fired) break;
    }
  }
}

// A map that gives a recognised volume keeps its list; when neither the map nor the
// whole image gives one, the map's outcome stands.
TEST(VolumeList, BuildOrWholeKeepsTheMapsOutcome) {
  std::vector<uint8_t> xfs = BareVolume("xfs/small-512");
  ASSERT_FALSE(xfs.empty());
  // The XFS image sits at sector 2048 with 100 spare sectors after it, and the row covers it
  // exactly.
  TestDisk inPartition = DiskOf(xfs, 2048, 100);
  inPartition.SetEntry(0, 0, 0x83, 2048, uint32_t(xfs.size() / 512));
  TestDisk emptyPartition(10000);
  emptyPartition.SetEntry(0, 0, 0x83, 2048, 4096);
  TestDisk noMap(3000);
  struct Case {
    const char* name;
    TestDisk* disk;
    int rc;
    uint32_t recognised;
  } cases[] = {{"partition", &inPartition, 0, 1}, {"empty partition", &emptyPartition, 0, 0},
               {"zeros", &noMap, ERR_BAD_FORMAT, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltList map(*c.disk);
    ASSERT_EQ(c.rc, map.rc);
    VolumeList list;
    VolumeListInit(&list);
    EXPECT_EQ(c.rc, VolumeListBuildOrWhole(&list, map.image.get()));
    ASSERT_EQ(map.list.count, list.count);
    for (uint32_t i = 0; i < list.count; ++i) {
      EXPECT_EQ(map.list.entries[i].start, list.entries[i].start);
      EXPECT_EQ(map.list.entries[i].count, list.entries[i].count);
      EXPECT_EQ(map.list.entries[i].kind, list.entries[i].kind);
    }
    EXPECT_EQ(c.recognised, VolumeListCountRecognised(&list));
    VolumeListDestroy(&list);
  }
}

TEST(VolumeEntry, MountByKind) {
  TestDisk disk(100);
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, disk.Sectors()));
  // The initialisers are start, count, kind and usage map, as the checks below read them.
  VolumeEntry e = {1, 2, 3, nullptr};
  // Kinds outside 0..FS_KIND_COUNT-1, here FS_KIND_COUNT and -2, are refused before e is touched.
  EXPECT_EQ(ERR_OUT_OF_RANGE, VolumeEntryMount(&e, image.get(), 10, 20, FS_KIND_COUNT));
  EXPECT_EQ(ERR_OUT_OF_RANGE, VolumeEntryMount(&e, image.get(), 10, 20, -2));
  EXPECT_EQ(1u, e.start);
  EXPECT_EQ(3, e.kind);
  EXPECT_EQ(ERR_UNSUPPORTED, VolumeEntryMount(&e, image.get(), 10, 20, FS_VMFS));
  EXPECT_EQ(1u, e.start);
  // On a zero disk the probe recognises nothing, reports ERR_OUT_OF_RANGE and leaves e as it was.
  EXPECT_EQ(ERR_OUT_OF_RANGE, VolumeEntryProbe(&e, image.get(), 10, 20));
  EXPECT_EQ(1u, e.start);
  EXPECT_EQ(3, e.kind);
  // FS_NONE mounts any range as raw with no usage map.
  ASSERT_EQ(0, VolumeEntryMount(&e, image.get(), 10, 20, FS_NONE));
  EXPECT_EQ(10u, e.start);
  EXPECT_EQ(20u, e.count);
  EXPECT_EQ(FS_NONE, e.kind);
  EXPECT_EQ(nullptr, e.usageMap);
  VolumeEntryUnmount(&e);  // no map: nothing to close
  EXPECT_EQ(FS_NONE, e.kind);
  EXPECT_EQ(10u, e.start);
  VolumeEntry* fresh = VolumeEntryNew();
  ASSERT_NE(nullptr, fresh);
  // VolumeEntryNew allocates only; the entry is initialised separately and freed with MemFree.
  VolumeEntryInit(fresh);
  EXPECT_EQ(FS_NONE, fresh->kind);
  EXPECT_EQ(0u, fresh->count);
  MemFree(fresh);
  // The mount frees the usage map it could not open; a failing allocation is reported.
  g_memAllocFailAfter = 1;
  EXPECT_EQ(ERR_NO_MEMORY, VolumeEntryMountVmfs(&e, image.get(), 0, 1));
  g_memAllocFailAfter = 0;
}

TEST(VolumeEntry, RawStretchesAreAllInUse) {
  VolumeEntry entries[3];
  uint32_t counts[3] = {5, 3, 10};
  uint32_t start = 0;
  for (int i = 0; i < 3; ++i) {
    VolumeEntryInit(&entries[i]);
    entries[i].start = start;
    entries[i].count = counts[i];
    start += counts[i];
  }
  uint8_t bits[4] = {};
  // Bit i stands for sector start + i, lowest bit first. Sectors 3 to 14 fill bits[0] and the low
  // four bits of bits[1], and bits[2] stays zero.
  ASSERT_EQ(0, VolumeEntriesIsUsed(3, entries, 3, 12, bits));  // spans all three entries
  EXPECT_EQ(0xFF, bits[0]);
  EXPECT_EQ(0x0F, bits[1]);
  EXPECT_EQ(0, bits[2]);
  // A zero count at the very end, 17 + 0 within 18, is accepted.
  EXPECT_EQ(0, VolumeEntriesIsUsed(3, entries, 17, 0, bits));
  EXPECT_EQ(ERR_OUT_OF_RANGE, VolumeEntriesIsUsed(3, entries, 18, 1, bits));
  // 18 + 1 and 10 + 9 both end past the 18 sectors the entries cover.
  EXPECT_EQ(ERR_OUT_OF_RANGE, VolumeEntriesIsUsed(3, entries, 10, 9, bits));
  VolumeList list = {3, entries};
  uint8_t more[4] = {};
  ASSERT_EQ(0, VolumeListIsUsed(&list, 0, 18, more));
  EXPECT_EQ(0xFF, more[0]);
  EXPECT_EQ(0xFF, more[1]);
  // 18 bits set: two full bytes, then 0x03.
  EXPECT_EQ(0x03, more[2]);
}

TEST(Vmfs, ProbeLooksForBothMagicsInThePartition) {
  const uint32_t part = 100;
  const uint64_t base = uint64_t(part) * 512;
  // Sized to hold the partition start, 0x1300000 bytes of partition and eight spare sectors past
  // the second magic's offset.
  TestDisk disk(part + 0x1300000 / 512 + 8);
  // Each Save below reuses this name, so the image is rewritten with that step's bytes.
  std::string name = TestFileName(".img");
  {
    std::string path = disk.Save(name);
    OpenImage image;
    ASSERT_EQ(0, image.Open(path, disk.Sectors()));
    EXPECT_EQ(ERR_BAD_LAYOUT, VmfsProbe(image.get(), part));
  }
  uint8_t headerMagic[4] = {0x0D, 0xD0, 0x01, 0xC0};
  std::memcpy(disk.At(base + 0x100000), headerMagic, 4);
  {
    std::string path = disk.Save(name);
    OpenImage image;
    ASSERT_EQ(0, image.Open(path, disk.Sectors()));
    EXPECT_EQ(ERR_BAD_LAYOUT, VmfsProbe(image.get(), part));
  }
  uint8_t fsMagic[4] = {0x5E, 0xF1, 0xAB, 0x2F};
  // At partition offset 0x1300000, the same as base + 0x1300000.
  std::memcpy(disk.At(base + 0x1100000 + 0x200000), fsMagic, 4);
  {
    std::string path = disk.Save(name);
    OpenImage image;
    ASSERT_EQ(0, image.Open(path, disk.Sectors()));
    EXPECT_EQ(ERR_UNSUPPORTED, VmfsProbe(image.get(), part));
    // A partition starting at the disk's last sector is out of range.
    EXPECT_EQ(ERR_OUT_OF_RANGE, VmfsProbe(image.get(), disk.Sectors()));
  }
}

}  // namespace
