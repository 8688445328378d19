#include "fs/ext2/ext2_superblock.h"

#include "support/byte_order.h"
#include "support/memory.h"

namespace {
bool IsPowerOf(uint32_t value, uint32_t base) {
  while (value > 1 && value % base == 0) value /= base;
  return value == 1;
}
}  // namespace

int Ext2ParseSuperblock(const uint8_t* raw, Ext2Superblock* out) {
  Ext2Superblock sb = {};
  sb.inodesCount = ReadLe32(raw + 0x00);
  sb.blocksCount = ReadLe32(raw + 0x04);
  sb.firstDataBlock = ReadLe32(raw + 0x14);
  sb.logBlockSize = ReadLe32(raw + 0x18);
  sb.blocksPerGroup = ReadLe32(raw + 0x20);
  sb.inodesPerGroup = ReadLe32(raw + 0x28);
  sb.magic = ReadLe16(raw + 0x38);
  sb.revLevel = ReadLe32(raw + 0x4C);
  if (sb.revLevel >= 1) {
    // The dynamic-revision fields; a revision-0 volume leaves them undefined.
    sb.rawInodeSize = ReadLe16(raw + 0x58);
    sb.featureCompat = ReadLe32(raw + 0x5C);
    sb.featureIncompat = ReadLe32(raw + 0x60);
    sb.featureRoCompat = ReadLe32(raw + 0x64);
    sb.reservedGdtBlocks = ReadLe16(raw + 0xCE);
    sb.rawDescSize = ReadLe16(raw + 0xFE);
    sb.backupGroups[0] = ReadLe32(raw + 0x24C);
    sb.backupGroups[1] = ReadLe32(raw + 0x250);
  }
  if (sb.magic != EXT2_SUPERBLOCK_MAGIC || sb.logBlockSize > EXT2_MAX_LOG_BLOCK_SIZE) return ERR_BAD_LAYOUT;
  // Features that change how blocks, directories or file data are laid out.
  if (sb.featureIncompat & ~EXT2_INCOMPAT_SUPPORTED) return ERR_BAD_LAYOUT;
  if (sb.featureRoCompat & EXT2_RO_COMPAT_BIGALLOC) return ERR_BAD_LAYOUT;

  sb.blockSize = 1024u << sb.logBlockSize;
  if (sb.featureIncompat & EXT2_INCOMPAT_64BIT) {
    sb.blocksCount |= uint64_t(ReadLe32(raw + 0x150)) << 32;
    sb.descriptorSize = sb.rawDescSize;
    if (sb.descriptorSize < 64 || sb.descriptorSize > 1024 || !IsPowerOfTwo(sb.descriptorSize))
      return ERR_BAD_LAYOUT;
  } else {
    sb.descriptorSize = 32;
  }
  sb.inodeSize = sb.revLevel == 0 ? 128 : sb.rawInodeSize;

  // Block 0 holds the superblock on volumes of 2 KiB blocks and more; with
  // 1 KiB blocks the superblock is block 1 and the groups start there.
  if (sb.firstDataBlock != (sb.blockSize == 1024 ? 1u : 0u)) return ERR_BAD_LAYOUT;
  // Any volume this program can hold has fewer than 2^32 blocks.
  if (sb.blocksCount <= sb.firstDataBlock || sb.blocksCount > 0xFFFFFFFFull) return ERR_BAD_LAYOUT;
  // One bitmap block per group for blocks and for inodes.
  if (sb.blocksPerGroup == 0 || sb.blocksPerGroup > 8 * sb.blockSize) return ERR_BAD_LAYOUT;
  if (sb.inodesPerGroup == 0 || sb.inodesPerGroup > 8 * sb.blockSize || sb.inodesCount == 0) return ERR_BAD_LAYOUT;
  sb.groupCount = uint32_t(CeilDivU64(sb.blocksCount - sb.firstDataBlock, sb.blocksPerGroup));
  // The descriptor table follows the superblock's block and must fit the volume.
  uint64_t tableBlocks = CeilDivU64(uint64_t(sb.groupCount) * sb.descriptorSize, sb.blockSize);
  if (sb.firstDataBlock + 1 + tableBlocks > sb.blocksCount) return ERR_BAD_LAYOUT;
  *out = sb;
  return 0;
}

int Ext2ReadSuperblock(ImageHandle* image, uint32_t startSector, Ext2Superblock* out) {
  uint8_t raw[EXT2_SUPERBLOCK_SIZE];
  int rc = ImageRead(image, uint64_t(startSector) * 512 + EXT2_SUPERBLOCK_OFFSET, EXT2_SUPERBLOCK_SIZE, raw);
  if (rc != 0) return rc;
  return Ext2ParseSuperblock(raw, out);
}

bool Ext2GroupHasSuperblock(const Ext2Superblock* sb, uint32_t group) {
  if (group == 0) return true;
  if (sb->featureCompat & EXT2_COMPAT_SPARSE_SUPER2)
    return group == sb->backupGroups[0] || group == sb->backupGroups[1];
  if (!(sb->featureRoCompat & EXT2_RO_COMPAT_SPARSE_SUPER)) return true;
  return group == 1 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}
