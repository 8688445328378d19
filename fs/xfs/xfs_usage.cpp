// Usage map: one bit per data block, set unless a by-block free-space B+tree
// records the block as free. Opening it is how the volume list detects XFS.
#include <cstring>

#include "fs/xfs/xfs_ag_headers.h"
#include "fs/xfs/xfs_free_space.h"
#include "fs/xfs/xfs_superblock.h"
#include "fs/xfs/xfs_usage.h"
#include "image/error_code.h"
#include "image/image.h"
#include "support/bit_map.h"
#include "support/memory.h"

XfsUsageMap* XfsUsageNew() { return static_cast<XfsUsageMap*>(MemAlloc(sizeof(XfsUsageMap))); }

void XfsUsageInit(XfsUsageMap* map) { std::memset(map, 0, sizeof *map); }

namespace {

int ClearAgFreeBlocks(ImageHandle* image, uint32_t startSector, const XfsSuperblock* sb, uint32_t ag,
                      uint8_t* bitmap) {
  XfsAgFreeHeader agf;
  int rc = XfsReadAgHeaders(image, startSector, sb, ag, &agf, nullptr);
  if (rc != 0) return rc;
  if (agf.byBlockLevels == 0 || agf.byBlockLevels > XFS_ABTB_MAX_LEVEL) return ERR_BAD_LAYOUT;
  XfsFreeWalk walk;
  walk.image = image;
  walk.partitionStart = startSector;
  walk.agByteOffset = XfsAgByteOffset(sb, ag);
  walk.agFirstBlock = uint64_t(ag) * sb->agBlocks;
  // The last AG may be shorter than the others.
  uint64_t left = sb->dataBlocks - walk.agFirstBlock;
  walk.agBlocks = left < sb->agBlocks ? uint32_t(left) : sb->agBlocks;
  walk.blockSize = sb->blockSize;
  walk.bitmap = bitmap;
  walk.bitCount = sb->dataBlocks;
  walk.visits = 0;
  walk.nextFree = 0;
  return XfsClearFreeBlocks(&walk, agf.byBlockRoot, agf.byBlockLevels - 1, true);
}

}  // namespace

int XfsUsageOpen(XfsUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t /*sectorCount*/) {
  XfsSuperblock sb;
  int rc = XfsReadSuperblock(image, startSector, &sb);
  if (rc != 0) return rc;
  // Every AG's headers must be there before the bitmap is allocated, so a
  // damaged block count cannot make a large allocation on a small image.
  for (uint32_t ag = 0; ag < sb.agCount; ++ag) {
    XfsAgFreeHeader agf;
    rc = XfsReadAgHeaders(image, startSector, &sb, ag, &agf, nullptr);
    if (rc != 0) return rc;
    uint8_t freeList[512];
    uint64_t listOffset = uint64_t(startSector) * 512 + XfsAgByteOffset(&sb, ag) + 3ull * sb.sectorSize;
    rc = ImageRead(image, listOffset, sizeof freeList, freeList);
    if (rc != 0) return rc;
  }
  uint64_t bitmapBytes = (sb.dataBlocks + 7) / 8;
  uint8_t* bitmap = static_cast<uint8_t*>(MemAlloc(bitmapBytes));
  if (!bitmap) return ERR_NO_MEMORY;
  std::memset(bitmap, 0xFF, bitmapBytes);
  for (uint32_t ag = 0; ag < sb.agCount; ++ag) {
    rc = ClearAgFreeBlocks(image, startSector, &sb, ag, bitmap);
    if (rc != 0) {
      MemFree(bitmap);
      return rc;
    }
  }
  map->partitionStart = startSector;
  map->sectorsPerBlock = sb.blockSize / 512;
  map->blockCount = uint32_t(sb.dataBlocks);
  map->bitmap = bitmap;
  return 0;
}

int XfsUsageIsUsed(XfsUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit) {
  for (uint32_t i = 0; i < sectorCount; ++i) {
    uint64_t block = map->sectorsPerBlock ? (uint64_t(firstSector) + i) / map->sectorsPerBlock : ~uint64_t(0);
    bool used = block >= map->blockCount || TestBit(uint32_t(block), map->bitmap);
    SetBit(firstBit + i, bits, used);
  }
  return 0;
}

void XfsUsageClose(XfsUsageMap* map) {
  MemFree(map->bitmap);
  std::memset(map, 0, sizeof *map);
}
