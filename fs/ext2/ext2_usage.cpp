// The usage map: one bit per block of the volume, gathered from every group's
// block bitmap. Opening it is the ext2/3/4 detection test.
#include <cstring>

#include "fs/ext2/ext2_group_desc.h"
#include "fs/ext2/ext2_superblock.h"
#include "fs/ext2/ext2_usage.h"
#include "image/image_geometry.h"
#include "support/bit_map.h"
#include "support/memory.h"

struct Ext2UsageMap {
  uint32_t startSector;
  uint32_t sectorsPerBlock;
  uint64_t blocksCount;
  uint8_t* bitmap;          // owned; bit b - firstDataBlock for block b
  uint32_t firstDataBlock;  // blocks before it (the boot block with 1 KiB blocks) are always used
};

namespace {
// Marks the blocks of [first, first + count) that lie in the group
// [groupFirst, groupEnd). The range is cut to the group before the walk: a
// table range may be far longer than a group, and every group is handed it.
void MarkUsed(uint8_t* bitmap, const Ext2Superblock* sb, uint64_t groupFirst, uint64_t groupEnd, uint64_t first,
              uint64_t count) {
  uint64_t end = count > UINT64_MAX - first ? UINT64_MAX : first + count;
  uint64_t from = first > groupFirst ? first : groupFirst;
  uint64_t to = end < groupEnd ? end : groupEnd;
  for (uint64_t b = from; b < to; ++b) SetBit(uint32_t(b - sb->firstDataBlock), bitmap, true);
}

// A group whose bitmap was never written (BLOCK_UNINIT): its used blocks are
// the superblock backup and descriptor tables, if the group has them, and
// whichever of the bitmaps and inode table the layout put inside it.
int MarkUninitGroup(uint8_t* bitmap, const Ext2Superblock* sb, uint32_t group, const Ext2GroupDescriptor& gd) {
  uint64_t first = sb->firstDataBlock + uint64_t(group) * sb->blocksPerGroup;
  uint64_t end = first + sb->blocksPerGroup;
  if (end > sb->blocksCount) end = sb->blocksCount;
  if (Ext2GroupHasSuperblock(sb, group)) {
    uint64_t tableBlocks = CeilDivU64(uint64_t(sb->groupCount) * sb->descriptorSize, sb->blockSize);
    uint64_t reserved = (sb->featureCompat & EXT2_COMPAT_RESIZE_INODE) ? sb->reservedGdtBlocks : 0;
    MarkUsed(bitmap, sb, first, end, first, 1 + tableBlocks + reserved);
  }
  if (sb->inodeSize < 128 || sb->inodeSize > sb->blockSize || !IsPowerOfTwo(sb->inodeSize)) return ERR_BAD_LAYOUT;
  MarkUsed(bitmap, sb, first, end, gd.blockBitmap, 1);
  MarkUsed(bitmap, sb, first, end, gd.inodeBitmap, 1);
  MarkUsed(bitmap, sb, first, end, gd.inodeTable,
           CeilDivU64(uint64_t(sb->inodesPerGroup) * sb->inodeSize, sb->blockSize));
  return 0;
}

int BuildBitmap(ImageHandle* image, uint32_t startSector, const Ext2Superblock* sb, uint8_t* bitmap,
                uint8_t* groupBits, Ext2DescriptorPiece* descriptors) {
  const bool flagsValid = Ext2HasGroupChecksums(sb);
  const uint64_t dataBlocks = sb->blocksCount - sb->firstDataBlock;
  for (uint32_t g = 0; g < sb->groupCount; ++g) {
    Ext2GroupDescriptor gd;
    int rc = Ext2ReadGroupDescriptorInPiece(image, startSector, sb, g, descriptors, &gd);
    if (rc != 0) return rc;
    uint64_t base = uint64_t(g) * sb->blocksPerGroup;
    uint32_t bits = dataBlocks - base < sb->blocksPerGroup ? uint32_t(dataBlocks - base) : sb->blocksPerGroup;
    if (flagsValid && (gd.flags & EXT2_BG_BLOCK_UNINIT)) {
      rc = MarkUninitGroup(bitmap, sb, g, gd);
      if (rc != 0) return rc;
      continue;
    }
    if (gd.blockBitmap == 0 || gd.blockBitmap >= sb->blocksCount) return ERR_BAD_LAYOUT;
    rc = ImageRead(image, Ext2BlockOffset(startSector, sb->blockSize, gd.blockBitmap), sb->blockSize, groupBits);
    if (rc != 0) return rc;
    uint32_t freeBlocks = 0;
    for (uint32_t i = 0; i < bits; ++i) {
      bool used = TestBit(i, groupBits);
      if (used)
        SetBit(uint32_t(base + i), bitmap, true);
      else
        ++freeBlocks;
    }
    // A group whose inodes are not initialised may be left with a stale count.
    bool checkCount = !(flagsValid && (gd.flags & EXT2_BG_INODE_UNINIT));
    if (checkCount && freeBlocks != gd.freeBlocks) return ERR_BAD_LAYOUT;
  }
  return 0;
}
}  // namespace

Ext2UsageMap* Ext2UsageNew() { return static_cast<Ext2UsageMap*>(MemAlloc(sizeof(Ext2UsageMap))); }

void Ext2UsageInit(Ext2UsageMap* map) { std::memset(map, 0, sizeof(*map)); }

int Ext2UsageOpen(Ext2UsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t /*sectorCount*/) {
  Ext2Superblock sb;
  int rc = Ext2ReadSuperblock(image, startSector, &sb);
  if (rc != 0) return rc;
  // The whole volume must lie in the image: this also bounds the bitmap below.
  uint64_t imageBytes = ImageByteSize(image);
  uint64_t volumeStart = uint64_t(startSector) * 512;
  if (volumeStart > imageBytes || sb.blocksCount * sb.blockSize > imageBytes - volumeStart) return ERR_BAD_LAYOUT;

  uint64_t bitmapBytes = CeilDivU64(sb.blocksCount - sb.firstDataBlock, 8);
  uint8_t* bitmap = static_cast<uint8_t*>(MemAlloc(size_t(bitmapBytes)));
  uint8_t* groupBits = static_cast<uint8_t*>(MemAlloc(sb.blockSize));
  Ext2DescriptorPiece descriptors = {static_cast<uint8_t*>(MemAlloc(EXT2_DESCRIPTOR_PIECE_BYTES)), 0, 0};
  if (!bitmap || !groupBits || !descriptors.bytes) {
    MemFree(bitmap);
    MemFree(groupBits);
    MemFree(descriptors.bytes);
    return ERR_NO_MEMORY;
  }
  std::memset(bitmap, 0, size_t(bitmapBytes));
  rc = BuildBitmap(image, startSector, &sb, bitmap, groupBits, &descriptors);
  MemFree(groupBits);
  MemFree(descriptors.bytes);
  if (rc != 0) {
    MemFree(bitmap);
    return rc;
  }
  map->startSector = startSector;
  map->sectorsPerBlock = sb.blockSize / 512;
  map->blocksCount = sb.blocksCount;
  map->bitmap = bitmap;
  map->firstDataBlock = sb.firstDataBlock;
  return 0;
}

int Ext2UsageIsUsed(Ext2UsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit) {
  if (!map->bitmap) return ERR_BAD_LAYOUT;
  for (uint32_t k = 0; k < sectorCount; ++k) {
    uint64_t block = (uint64_t(firstSector) + k) / map->sectorsPerBlock;
    bool used = block < map->firstDataBlock || block >= map->blocksCount ||
                TestBit(uint32_t(block - map->firstDataBlock), map->bitmap);
    SetBit(firstBit + k, bits, used);
  }
  return 0;
}

void Ext2UsageClose(Ext2UsageMap* map) {
  MemFree(map->bitmap);
  Ext2UsageInit(map);
}
