// Block group descriptors: a table in the block after the superblock's, one
// descriptor of Ext2Superblock::descriptorSize bytes (32, or 64 and more on
// 64bit volumes) per group.
#pragma once
#include <cstdint>

#include "fs/ext2/ext2_superblock.h"
#include "image/image.h"

// bg_flags
const uint16_t EXT2_BG_INODE_UNINIT = 0x0001;  // inode bitmap and table not initialised
const uint16_t EXT2_BG_BLOCK_UNINIT = 0x0002;  // block bitmap not initialised: computed from the layout

struct Ext2GroupDescriptor {
  uint64_t blockBitmap;   // 0x00 bg_block_bitmap_lo, high half at 0x20
  uint64_t inodeBitmap;   // 0x04 bg_inode_bitmap_lo, high half at 0x24
  uint64_t inodeTable;    // 0x08 bg_inode_table_lo, high half at 0x28
  uint32_t freeBlocks;    // 0x0C bg_free_blocks_count_lo (u16), high half at 0x2C (u16)
  uint16_t flags;         // 0x12 bg_flags
};

// Decodes one descriptor; the high halves are read only from descriptors of
// 64 bytes and more.
void Ext2ParseGroupDescriptor(const uint8_t* raw, uint32_t descriptorSize, Ext2GroupDescriptor* out);
// Reads and decodes the descriptor of `group` (which must be below the group count).
int Ext2ReadGroupDescriptor(ImageHandle* image, uint32_t startSector, const Ext2Superblock* sb, uint32_t group,
                            Ext2GroupDescriptor* out);

// A walk over every group reads the table a piece at a time: one host read
// serves many groups where a read per group would cost a call each.
const uint32_t EXT2_DESCRIPTOR_PIECE_BYTES = 64 * 1024;

struct Ext2DescriptorPiece {
  uint8_t* bytes;       // EXT2_DESCRIPTOR_PIECE_BYTES, the caller's
  uint32_t firstGroup;  // the group of the first descriptor held
  uint32_t groups;      // descriptors held; 0 before the first read
};

// The descriptor of `group` (below the group count) from the piece, which is
// refilled from `group` on when it does not hold it.
int Ext2ReadGroupDescriptorInPiece(ImageHandle* image, uint32_t startSector, const Ext2Superblock* sb, uint32_t group,
                                   Ext2DescriptorPiece* piece, Ext2GroupDescriptor* out);
