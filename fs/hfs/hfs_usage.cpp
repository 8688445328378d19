// The usage map: the allocation file (one bit per allocation block, most
// significant bit first) read whole at open. Opening it is the HFS+ detection
// test of the volume list.
#include "fs/hfs/hfs_usage.h"

#include "fs/hfs/hfs_internal.h"
#include "support/bit_map.h"
#include "support/memory.h"

struct HfsUsageMap {
  HfsVolumeHead head;
  uint8_t* allocation;       // owned: the allocation file's content
  uint32_t allocationBytes;
};

HfsUsageMap* HfsUsageNew() { return static_cast<HfsUsageMap*>(MemAlloc(sizeof(HfsUsageMap))); }

void HfsUsageInit(HfsUsageMap* map) {
  HfsVolumeHeadClear(&map->head);
  map->allocation = nullptr;
  map->allocationBytes = 0;
}

int HfsUsageOpen(HfsUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t /*sectorCount*/) {
  int status = HfsReadVolumeHeader(&map->head, image, startSector);
  if (status != 0) return status;
  const HfsForkData* fork = &map->head.header.allocationFile;
  HfsExtent* rows = nullptr;
  uint32_t rowCount = 0;
  status = HfsCollectForkExtentsAlloc(&map->head, image, fork, HFS_ALLOCATION_FILE_ID, &rows, &rowCount);
  uint64_t bytes = uint64_t(fork->totalBlocks) * map->head.blockSize;
  // The bitmap of 2^32 blocks takes 512 MiB; anything larger is not a bitmap.
  if (status == 0 && (rowCount == 0 || bytes > 0x20000000u)) status = ERR_BAD_FORMAT;
  uint8_t* content = nullptr;
  if (status == 0) {
    content = static_cast<uint8_t*>(MemAlloc(size_t(bytes)));
    if (!content) status = ERR_NO_MEMORY;
  }
  if (status == 0) status = HfsReadForkBytes(&map->head, image, rows, rowCount, 0, uint32_t(bytes), content);
  MemFree(rows);
  if (status != 0) {
    MemFree(content);
    HfsUsageClose(map);
    return status;
  }
  map->allocation = content;
  map->allocationBytes = uint32_t(bytes);
  return 0;
}

int HfsUsageIsUsed(HfsUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit) {
  uint32_t perBlock = map->head.sectorsPerBlock;
  uint64_t bitmapBlocks = uint64_t(map->allocationBytes) * 8;
  for (uint32_t i = 0; i < sectorCount; ++i) {
    // Blocks past the volume (or the bitmap), and every sector of a map that
    // is not open, count as used.
    bool used = true;
    if (perBlock != 0) {
      uint64_t block = (uint64_t(firstSector) + i) / perBlock;
      if (block < map->head.totalBlocks && block < bitmapBlocks)
        used = TestBitMsbFirst(uint32_t(block), map->allocation);
    }
    SetBit(firstBit + i, bits, used);
  }
  return 0;
}

void HfsUsageClose(HfsUsageMap* map) {
  MemFree(map->allocation);
  HfsUsageInit(map);
}
