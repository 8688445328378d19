// The ext2/3/4 superblock: 1024 bytes at byte 1024 of the volume. Only the
// fields the driver uses are kept, with the layout figures derived from them.
#pragma once
#include <cstdint>

#include "image/image.h"

const uint32_t EXT2_SUPERBLOCK_OFFSET = 1024;
const uint32_t EXT2_SUPERBLOCK_SIZE = 1024;
const uint16_t EXT2_SUPERBLOCK_MAGIC = 0xEF53;
// Blocks of 1, 2 or 4 KiB (log2(block size) - 10 at most 2).
const uint32_t EXT2_MAX_LOG_BLOCK_SIZE = 2;

// s_feature_compat
const uint32_t EXT2_COMPAT_RESIZE_INODE = 0x0010;  // reserved descriptor blocks follow the table
const uint32_t EXT2_COMPAT_SPARSE_SUPER2 = 0x0200; // backups only in the two groups named
// s_feature_incompat
const uint32_t EXT2_INCOMPAT_COMPRESSION = 0x0001;
const uint32_t EXT2_INCOMPAT_FILETYPE = 0x0002;
const uint32_t EXT2_INCOMPAT_RECOVER = 0x0004;      // the journal wants replaying; read as it is
const uint32_t EXT2_INCOMPAT_JOURNAL_DEV = 0x0008;  // an external journal, no files
const uint32_t EXT2_INCOMPAT_META_BG = 0x0010;
const uint32_t EXT2_INCOMPAT_EXTENTS = 0x0040;
const uint32_t EXT2_INCOMPAT_64BIT = 0x0080;
const uint32_t EXT2_INCOMPAT_MMP = 0x0100;
const uint32_t EXT2_INCOMPAT_FLEX_BG = 0x0200;
const uint32_t EXT2_INCOMPAT_EA_INODE = 0x0400;
const uint32_t EXT2_INCOMPAT_DIRDATA = 0x1000;
const uint32_t EXT2_INCOMPAT_CSUM_SEED = 0x2000;
const uint32_t EXT2_INCOMPAT_LARGEDIR = 0x4000;
const uint32_t EXT2_INCOMPAT_INLINE_DATA = 0x8000;
const uint32_t EXT2_INCOMPAT_ENCRYPT = 0x10000;   // only inodes flagged encrypted are cipher text
const uint32_t EXT2_INCOMPAT_CASEFOLD = 0x20000;  // names are stored as given; only the hash differs
// The incompatible features this driver reads; any other bit refuses the volume.
const uint32_t EXT2_INCOMPAT_SUPPORTED = EXT2_INCOMPAT_FILETYPE | EXT2_INCOMPAT_RECOVER | EXT2_INCOMPAT_EXTENTS |
                                         EXT2_INCOMPAT_64BIT | EXT2_INCOMPAT_MMP | EXT2_INCOMPAT_FLEX_BG |
                                         EXT2_INCOMPAT_EA_INODE | EXT2_INCOMPAT_CSUM_SEED |
                                         EXT2_INCOMPAT_LARGEDIR | EXT2_INCOMPAT_ENCRYPT |
                                         EXT2_INCOMPAT_CASEFOLD;
// s_feature_ro_compat
const uint32_t EXT2_RO_COMPAT_SPARSE_SUPER = 0x0001;
const uint32_t EXT2_RO_COMPAT_GDT_CSUM = 0x0010;
const uint32_t EXT2_RO_COMPAT_BIGALLOC = 0x0200;  // bitmaps count clusters, not blocks
const uint32_t EXT2_RO_COMPAT_METADATA_CSUM = 0x0400;

struct Ext2Superblock {
  uint32_t inodesCount;      // 0x00 s_inodes_count
  uint64_t blocksCount;      // 0x04 s_blocks_count_lo, high half at 0x150 with 64bit
  uint32_t firstDataBlock;   // 0x14 s_first_data_block: 1 with 1 KiB blocks, else 0
  uint32_t logBlockSize;     // 0x18 s_log_block_size: log2(block size) - 10
  uint32_t blocksPerGroup;   // 0x20 s_blocks_per_group
  uint32_t inodesPerGroup;   // 0x28 s_inodes_per_group
  uint16_t magic;            // 0x38 s_magic 0xEF53
  uint32_t revLevel;         // 0x4C s_rev_level: 0 is the old fixed layout (128-byte inodes)
  uint16_t rawInodeSize;     // 0x58 s_inode_size (revision 1 and later)
  uint32_t featureCompat;    // 0x5C s_feature_compat
  uint32_t featureIncompat;  // 0x60 s_feature_incompat
  uint32_t featureRoCompat;  // 0x64 s_feature_ro_compat
  uint16_t reservedGdtBlocks;  // 0xCE s_reserved_gdt_blocks (resize_inode)
  uint16_t rawDescSize;      // 0xFE s_desc_size (64bit)
  uint32_t backupGroups[2];  // 0x24C s_backup_bgs (sparse_super2)

  // Derived by Ext2ParseSuperblock.
  uint32_t blockSize;        // bytes
  uint32_t descriptorSize;   // bytes per group descriptor: 32, or s_desc_size with 64bit
  uint32_t groupCount;
  uint32_t inodeSize;        // 128 for revision 0, else s_inode_size
};

// Decodes EXT2_SUPERBLOCK_SIZE bytes and checks that the driver can read the
// volume: magic, block size, group sizes, the descriptor size and the feature
// bits. ERR_BAD_LAYOUT when not; the inode size is left to the caller.
int Ext2ParseSuperblock(const uint8_t* raw, Ext2Superblock* out);
// Reads and decodes the superblock of the volume at `startSector`.
int Ext2ReadSuperblock(ImageHandle* image, uint32_t startSector, Ext2Superblock* out);
// Byte offset of block `block` in the image.
inline uint64_t Ext2BlockOffset(uint32_t startSector, uint32_t blockSize, uint64_t block) {
  return uint64_t(startSector) * 512 + block * blockSize;
}
// Whether the group descriptors carry checksums, which is when their
// BLOCK_UNINIT / INODE_UNINIT flags mean anything.
inline bool Ext2HasGroupChecksums(const Ext2Superblock* sb) {
  return (sb->featureRoCompat & (EXT2_RO_COMPAT_GDT_CSUM | EXT2_RO_COMPAT_METADATA_CSUM)) != 0;
}
// Whether group `group` holds a backup superblock and descriptor table.
bool Ext2GroupHasSuperblock(const Ext2Superblock* sb, uint32_t group);
