// Every driver's directory listing fills at most the records its caller made
// room for. When the fill finds more entries than that (the image changed
// after the directory was counted), it fails with ERR_BAD_LAYOUT and leaves
// the memory behind the array alone, wherever in the directory the array
// runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs/exfat/exfat_volume.h"
#include "fs/ext2/ext2.h"
#include "fs/fat/fat_volume.h"
#include "fs/hfs/hfs_volume.h"
#include "fs/ntfs/ntfs.h"
#include "fs/xfs/xfs_directory.h"
#include "fs/xfs/xfs_volume.h"
#include "image/error_code.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/volume/volume_test_disk.h"

namespace {

// Adapts a driver's New, Init and Mount functions to the single void* signature that ListingCase
// stores, so every driver fits one table. The volume is returned only when Mount returns 0. On any
// other result the block is released with MemFree, without an unmount, and the caller gets null,
// just as when New itself returns null.
template <typename V, V* (*New)(), void (*Init)(V*), int (*Mount)(V*, ImageHandle*, uint32_t, uint32_t)>
void* MountAs(ImageHandle* image, uint32_t start, uint32_t count) {
  V* volume = New();
  if (!volume) return nullptr;
  Init(volume);
  if (Mount(volume, image, start, count) == 0) return volume;
  MemFree(volume);
  return nullptr;
}

// Undoes MountAs in two steps: the driver's own unmount on the typed volume, then MemFree on the
// same block. MemFree comes last because it ends the memory that Unmount still receives.
template <typename V, void (*Unmount)(V*)>
void UnmountAs(void* volume) {
  Unmount(static_cast<V*>(volume));
  MemFree(volume);
}

// One row per driver: the fixture whose first manifest volume is mounted, the byte size of one
// listing record, and three functions that mount, list the root directory and unmount, all through
// void*.
struct ListingCase {
  const char* name;
  const char* fixture;  // volume 0 of it is listed
  // The test sizes each buffer and cuts off the tail it compares in units of this many bytes, so
  // it must equal the driver's record type.
  size_t recordSize;
  void* (*mount)(ImageHandle* image, uint32_t start, uint32_t count);
  // The root directory's listing: records == null counts.
  int (*listRoot)(void* volume, void* records, uint64_t capacity, uint64_t* count);
  // Must be the UnmountAs that matches the row's MountAs, since it casts the void* back to that
  // driver's volume type.
  void (*unmount)(void* volume);
};

const ListingCase kCases[] = {
    {"FAT", "fs/mbr-fat32", sizeof(FatDirectoryEntry), MountAs<FatVolume, FatVolumeNew, FatVolumeInit, FatMount>,
     [](void* v, void* records, uint64_t capacity, uint64_t* count) {
       // Each lambda casts the void* back to its driver's volume and record types and supplies
       // that driver's root identifier. FAT, exFAT and XFS ask the mounted volume for it, ext4 and
       // HFS pass named constants, and NTFS passes the number 5.
       FatVolume* volume = static_cast<FatVolume*>(v);
       return FatReadDirectory(volume, FatRootCluster(volume), static_cast<FatDirectoryEntry*>(records), capacity,
                               count);
     },
     UnmountAs<FatVolume, FatUnmount>},
    {"exFAT", "fs/mbr-exfat", sizeof(ExfatDirectoryEntry),
     MountAs<ExfatVolume, ExfatVolumeNew, ExfatVolumeInit, ExfatMount>,
     [](void* v, void* records, uint64_t capacity, uint64_t* count) {
       ExfatVolume* volume = static_cast<ExfatVolume*>(v);
       return ExfatReadDirectory(volume, ExfatRootCluster(volume), 1, 0, static_cast<ExfatDirectoryEntry*>(records),
                                 capacity, count);
     },
     UnmountAs<ExfatVolume, ExfatUnmount>},
    {"ext4", "fs/mbr-ext4", sizeof(Ext2DirectoryEntry), MountAs<Ext2Volume, Ext2VolumeNew, Ext2VolumeInit, Ext2Mount>,
     [](void* v, void* records, uint64_t capacity, uint64_t* count) {
       return Ext2ReadDirectory(static_cast<Ext2Volume*>(v), EXT2_ROOT_INODE, static_cast<Ext2DirectoryEntry*>(records),
                                capacity, count);
     },
     UnmountAs<Ext2Volume, Ext2Unmount>},
    {"NTFS", "fs/mbr-ntfs", sizeof(NtfsDirectoryEntry), MountAs<NtfsVolume, NtfsVolumeNew, NtfsVolumeInit, NtfsMount>,
     [](void* v, void* records, uint64_t capacity, uint64_t* count) {
       return NtfsReadDirectory(static_cast<NtfsVolume*>(v), 5, 0, static_cast<NtfsDirectoryEntry*>(records), capacity,
                                count);
     },
     UnmountAs<NtfsVolume, NtfsUnmount>},
    {"XFS", "fs/mbr-xfs", sizeof(XfsDirectoryEntry), MountAs<XfsVolume, XfsVolumeNew, XfsVolumeInit, XfsMount>,
     [](void* v, void* records, uint64_t capacity, uint64_t* count) {
       XfsVolume* volume = static_cast<XfsVolume*>(v);
       return XfsReadDirectory(volume, XfsRootInode(volume), static_cast<XfsDirectoryEntry*>(records), capacity, count);
     },
     UnmountAs<XfsVolume, XfsUnmount>},
    {"HFS", "hfs/hfsplus-linux", sizeof(HfsDirectoryEntry), MountAs<HfsVolume, HfsVolumeNew, HfsVolumeInit, HfsMount>,
     [](void* v, void* records, uint64_t capacity, uint64_t* count) {
       return HfsReadDirectory(static_cast<HfsVolume*>(v), HFS_ROOT_FOLDER_ID, static_cast<HfsDirectoryEntry*>(records),
                               capacity, count);
     },
     UnmountAs<HfsVolume, HfsUnmount>},
};

// The whole buffer starts filled with this byte. A record whose bytes all still hold it after the
// call is taken as not written. Only the record past `capacity` is checked.
const uint8_t kUntouched = 0xA5;

class ListingCapacity : public ::testing::TestWithParam<ListingCase> {};

// The root is counted once with null records. Then, for every capacity from 0 up to that count, it
// is listed into a buffer one record longer than the capacity. Only a capacity equal to the count
// may succeed, and it must fill exactly the counted number. For example, with 5 entries and
// capacity 2, the buffer holds 3 records, the call must return ERR_BAD_LAYOUT, and record 2 must
// still be all 0xA5.
TEST_P(ListingCapacity, AFillBeyondTheArrayFailsAndWritesNothingPastIt) {
  const ListingCase& c = GetParam();
  Manifest manifest;
  ASSERT_TRUE(LoadManifest(c.fixture, &manifest));
  ASSERT_FALSE(manifest.volumes.empty());
  std::string path = FixtureImagePath(c.fixture);
  ASSERT_FALSE(path.empty());
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, uint32_t(FileSectors(path))));
  void* volume = c.mount(image.get(), manifest.volumes[0].start, manifest.volumes[0].count);
  ASSERT_NE(nullptr, volume);

  uint64_t count = 0;
  // The counting pass: null records with capacity 0 must succeed and report the total in count.
  ASSERT_EQ(0, c.listRoot(volume, nullptr, 0, &count));
  // Three or more entries make the loop cover an empty array, at least one partial array and the
  // full one.
  ASSERT_GE(count, 3u);
  // Room for `capacity` records and one more, which must stay as it was; a
  // write further on leaves the heap block (caught in the sanitizer build).
  for (uint64_t capacity = 0; capacity <= count; ++capacity) {
    // The extra record is the canary. Even at capacity 0 the buffer is one record long, never
    // empty.
    std::vector<uint8_t> records((capacity + 1) * c.recordSize, kUntouched);
    uint64_t filled = 0;
    int rc = c.listRoot(volume, records.data(), capacity, &filled);
    EXPECT_EQ(capacity < count ? ERR_BAD_LAYOUT : 0, rc) << c.name << " capacity " << capacity;
    if (rc == 0) {
      EXPECT_EQ(count, filled) << c.name;
    }
    // Exactly one record: from the end of the `capacity` records to the end of the buffer.
    std::vector<uint8_t> beyond(records.begin() + capacity * c.recordSize, records.end());
    EXPECT_EQ(std::vector<uint8_t>(c.recordSize, kUntouched), beyond) << c.name << " capacity " << capacity;
  }
  c.unmount(volume);
}

// Each instance is named after ListingCase::name, so a failure names its driver.
INSTANTIATE_TEST_SUITE_P(EveryDriver, ListingCapacity, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

}  // namespace
