// Block and inode access shared by the listing and the reader.
#pragma once
#include <cstdint>

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_inode.h"

// Reads `count` whole blocks from `block` on; blocks past the volume are ERR_BAD_LAYOUT.
int Ext2ReadBlocks(Ext2Volume* volume, uint64_t block, uint32_t count, void* buffer);
inline int Ext2ReadBlock(Ext2Volume* volume, uint64_t block, void* buffer) {
  return Ext2ReadBlocks(volume, block, 1, buffer);
}
// Whether `block` may be named by a pointer or an extent: inside the volume
// and not block 0 (a zero pointer is a hole, never data).
inline bool Ext2BlockInVolume(const Ext2Volume* volume, uint64_t block, uint64_t count) {
  uint64_t total = volume->superblock.blocksCount;
  return block != 0 && block < total && count <= total - block;
}
// Reads and decodes inode `number` (1 to the inode count); ERR_BAD_LAYOUT
// for a number or inode table outside the volume.
int Ext2ReadInode(Ext2Volume* volume, uint32_t number, Ext2Inode* out);
// Blocks that hold `size` bytes.
inline uint64_t Ext2BlocksFor(const Ext2Volume* volume, uint64_t size) {
  return size / volume->blockSize + (size % volume->blockSize != 0);
}
