// The FAT must end by the cluster heap, and the heap by the volume length, by
// the sectors of the partition the volume list names and by the image, before
// any memory is taken for a FAT sized by the boot sector's cluster count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fs/exfat/exfat_usage.h"
#include "fs/exfat/exfat_volume.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/common/raw_test_image.h"
#include "tests/fs/exfat/exfat_test_image.h"
#include "volume/volume_list.h"

namespace {

// Opens `path` as a raw disk of `bytesPerSector`-byte sectors.
ImageHandle* OpenWithSectors(const std::string& path, uint32_t bytesPerSector) {
  ImageHandle* image = ImageNew();
  if (!image) return nullptr;
  ImageInit(image);
  ImageGeometry g{uint32_t(FileSectors(path) * 512 / bytesPerSector), 16, 63, bytesPerSector};
  if (ImageOpenRaw(image, path.c_str(), true, 0, g) != 0) {
    MemFree(image);
    return nullptr;
  }
  return image;
}

// The usage map's and the mount's answers for a volume at `start` of `count`
// sectors. With `noMemory` every allocation fails, so a layout refusal shows
// that nothing was allocated before it; *reads gets the host reads taken.
struct Opened {
  int usage;
  int mount;
};
Opened OpenBoth(ImageHandle* image, uint32_t start, uint32_t count, bool noMemory, uint64_t* reads = nullptr) {
  Opened out;
  ExfatUsageMap* map = ExfatUsageNew();
  ExfatVolume* volume = ExfatVolumeNew();
  ExfatUsageInit(map);
  ExfatVolumeInit(volume);
  uint64_t before = g_readAtCalls;
  g_memAllocFailAfter = noMemory ? 1 : 0;
  out.usage = ExfatUsageOpen(map, image, start, count);
  g_memAllocFailAfter = noMemory ? 1 : 0;
  out.mount = ExfatMount(volume, image, start, count);
  g_memAllocFailAfter = 0;
  if (reads) *reads = g_readAtCalls - before;
  if (out.usage == 0) ExfatUsageClose(map);
  if (out.mount == 0) ExfatUnmount(volume);
  MemFree(map);
  MemFree(volume);
  return out;
}

TEST(ExfatLayout, FatAndHeapInsideTheVolumeAndItsRoom) {
  // The test volume: FAT at sector 2 (1 sector), heap at sector 4 with 60
  // one-sector clusters, so the heap ends at the volume length of 64 sectors.
  const uint64_t room = 64 * 512;
  struct Case {
    const char* what;
    void (*change)(uint8_t*);
    uint64_t room;
    bool accepted;
  };
  const Case cases[] = {
      {"as built", [](uint8_t*) {}, room, true},
      {"sectors left after the heap", [](uint8_t* b) { WriteLe32(1000, b + 0x48); }, room, true},
      {"room beyond the volume", [](uint8_t*) {}, room * 100, true},
      {"FAT ending at the heap", [](uint8_t* b) { WriteLe32(2, b + 0x54); }, room, true},
      {"FAT running into the heap", [](uint8_t* b) { WriteLe32(3, b + 0x54); }, room, false},
      {"FAT after the heap", [](uint8_t* b) { WriteLe32(80, b + 0x50); }, room * 2, false},
      {"heap past the volume length", [](uint8_t* b) { WriteLe32(63, b + 0x48); }, room, false},
      {"volume length above 2^32", [](uint8_t* b) { WriteLe32(1, b + 0x4C); }, room, true},
      {"heap past the room by a sector", [](uint8_t*) {}, room - 512, false},
      {"heap past the room by a byte", [](uint8_t*) {}, room - 1, false},
      {"one cluster too many", [](uint8_t* b) { WriteLe32(61, b + 0x5C); }, room, false},
      {"two-sector clusters", [](uint8_t* b) { b[0x6D] = 1; }, room, false},
      {"4096-byte sectors in room for them", [](uint8_t* b) { b[0x6C] = 12; }, room * 8, true},
      {"4096-byte sectors counted as 512", [](uint8_t* b) { b[0x6C] = 12; }, room, false},
      {"the most clusters, the largest",
       [](uint8_t* b) { WriteLe32(0xFFFFFFF5, b + 0x5C), b[0x6C] = 12, b[0x6D] = 13; }, ~uint64_t(0), false},
      // mkfs.exfat's 64 MiB volume claiming 2^30 clusters and a 4 GiB FAT.
      {"FAT of 2^30 clusters in 64 MiB",
       [](uint8_t* b) {
         WriteLe32(131072, b + 0x48);
         WriteLe32(2048, b + 0x50);
         WriteLe32(8388609, b + 0x54);
         WriteLe32(4096, b + 0x58);
         WriteLe32(1u << 30, b + 0x5C);
         b[0x6D] = 3;
       },
       uint64_t(8) << 30, false},
  };
  for (const Case& c : cases) {
    ExfatTestImage img;
    c.change(img.Boot());
    ExfatBootSector bs;
    ExfatBootSectorToHost(img.Boot(), &bs);
    ASSERT_EQ(0, ExfatCheckBootSector(img.Boot(), &bs)) << c.what;
    EXPECT_EQ(c.accepted ? 0 : ERR_BAD_LAYOUT, ExfatCheckLayout(&bs, c.room)) << c.what;
  }
}

// The volume list passes the partition's sector count (512-byte sectors) and,
// for a volume that fills its image, the image's own sector count.
TEST(ExfatLayout, TheSectorCountBoundsTheHeap) {
  ExfatTestImage img;
  std::string path = img.Write("exfat_layout_count.img");
  ASSERT_FALSE(path.empty());
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(nullptr, image);
  // Count 0: not known, so the image bounds the heap.
  struct Case {
    uint32_t count;
    int status;
  } const cases[] = {{0, 0}, {64, 0}, {65, 0}, {63, ERR_BAD_LAYOUT}, {1, ERR_BAD_LAYOUT}};
  for (const Case& c : cases) {
    Opened o = OpenBoth(image, 0, c.count, false);
    EXPECT_EQ(c.status, o.usage) << c.count;
    EXPECT_EQ(c.status, o.mount) << c.count;
  }
  // Refused before the FAT's memory is asked for.
  Opened o = OpenBoth(image, 0, 63, true);
  EXPECT_EQ(ERR_BAD_LAYOUT, o.usage);
  EXPECT_EQ(ERR_BAD_LAYOUT, o.mount);
  CloseTestImage(image);

  // The same 32 KiB seen as 8 sectors of 4096 bytes fills its image.
  image = OpenWithSectors(path, 4096);
  ASSERT_NE(nullptr, image);
  o = OpenBoth(image, 0, 8, false);
  EXPECT_EQ(0, o.usage);
  EXPECT_EQ(0, o.mount);
  CloseTestImage(image);

  // An image cut a sector short of the heap's end, count unknown.
  ASSERT_EQ(0, truncate(path.c_str(), 63 * 512));
  image = OpenTestImage(path);
  ASSERT_NE(nullptr, image);
  o = OpenBoth(image, 0, 0, true);
  EXPECT_EQ(ERR_BAD_LAYOUT, o.usage);
  EXPECT_EQ(ERR_BAD_LAYOUT, o.mount);
  CloseTestImage(image);
}

// Writes a disk of `diskBytes` (sparse) whose MBR holds one partition of type
// 0x07 at `start` with the volume file's sectors, copied there (zero blocks
// left as holes).
bool MakeDisk(const std::string& volumePath, const std::string& diskPath, uint32_t start, uint64_t diskBytes) {
  FILE* in = std::fopen(volumePath.c_str(), "rb");
  if (!in) return false;
  FILE* out = std::fopen(diskPath.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  uint8_t mbr[512] = {0};
  mbr[446 + 4] = 0x07;
  WriteLe32(start, mbr + 446 + 8);
  WriteLe32(uint32_t(FileSectors(volumePath)), mbr + 446 + 12);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  bool ok = std::fwrite(mbr, 1, 512, out) == 512;
  std::vector<uint8_t> block(65536);
  const std::vector<uint8_t> zeros(block.size(), 0);
  for (uint64_t at = 0; ok;) {
    size_t n = std::fread(block.data(), 1, block.size(), in);
    if (n == 0) break;
    if (std::memcmp(block.data(), zeros.data(), n) != 0)
      ok = fseeko(out, off_t(uint64_t(start) * 512 + at), SEEK_SET) == 0 && std::fwrite(block.data(), 1, n, out) == n;
    at += n;
  }
  std::fclose(in);
  ok = std::fclose(out) == 0 && ok;
  return ok && truncate(diskPath.c_str(), off_t(diskBytes)) == 0;
}

// mkfs.exfat's 64 MiB volume, its boot region made to claim 2^30 clusters and
// a FAT of 8,388,609 sectors (4 GiB) that runs from sector 2048 far past the
// cluster heap at 4096 and past the volume's 131,072 sectors
// (tests/data/fs/exfat/make_fat_past_volume.sh). In a partition of a sparse
// 8 GiB disk the FAT would lie in the image; bare it would not.
const char* const kFatPastVolume = "fs/exfat/exfat-fat-past-volume";

TEST(ExfatLayout, AFatPastTheVolumeInAPartitionIsRefused) {
  const std::string volume = TestDataImagePath(kFatPastVolume);
  ASSERT_FALSE(volume.empty());
  ASSERT_EQ(131072u, FileSectors(volume));
  const std::string disk = std::string(MOX_TEST_TMP_DIR) + "/exfat_fat_past_volume_disk.img";
  ASSERT_TRUE(MakeDisk(volume, disk, 2048, uint64_t(8) << 30));
  ImageHandle* image = OpenTestImage(disk);
  ASSERT_NE(nullptr, image);
  // Only the boot sector is read, and no memory is taken, by either open.
  uint64_t reads = 0;
  Opened o = OpenBoth(image, 2048, 131072, true, &reads);
  EXPECT_EQ(ERR_BAD_LAYOUT, o.usage);
  ASSERT_EQ(ERR_BAD_LAYOUT, o.mount);
  EXPECT_EQ(2u, reads);
  // Nor by the length the boot sector claims when the count is not known.
  o = OpenBoth(image, 2048, 0, true);
  EXPECT_EQ(ERR_BAD_LAYOUT, o.usage);
  ASSERT_EQ(ERR_BAD_LAYOUT, o.mount);

  // The volume list leaves the partition a raw stretch.
  VolumeList list;
  VolumeListInit(&list);
  ASSERT_EQ(0, VolumeListBuild(&list, image));
  ASSERT_EQ(3u, list.count);
  EXPECT_EQ(2048u, list.entries[1].start);
  EXPECT_EQ(131072u, list.entries[1].count);
  EXPECT_EQ(FS_NONE, list.entries[1].kind);
  EXPECT_EQ(0u, VolumeListCountRecognised(&list));
  VolumeListDestroy(&list);
  CloseTestImage(image);
  unlink(disk.c_str());
}

TEST(ExfatLayout, AFatPastTheVolumeBareIsRefused) {
  const std::string volume = TestDataImagePath(kFatPastVolume);
  ASSERT_FALSE(volume.empty());
  ImageHandle* image = OpenTestImage(volume);
  ASSERT_NE(nullptr, image);
  for (uint32_t count : {131072u, 0u}) {
    Opened o = OpenBoth(image, 0, count, true);
    EXPECT_EQ(ERR_BAD_LAYOUT, o.usage) << count;
    EXPECT_EQ(ERR_BAD_LAYOUT, o.mount) << count;
  }
  VolumeList list;
  VolumeListInit(&list);
  EXPECT_EQ(ERR_OUT_OF_RANGE, VolumeListBuildWhole(&list, image));
  EXPECT_EQ(0u, list.count);
  CloseTestImage(image);
}

}  // namespace
