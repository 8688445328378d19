// The on-disk inode: a fixed part of 128 bytes that every inode size shares,
// and on larger inodes the fields that i_extra_isize covers.
#pragma once
#include <cstdint>

const uint32_t EXT2_GOOD_OLD_INODE_SIZE = 128;
// The largest inode the driver mounts, read whole.
const uint32_t EXT2_INODE_MAX_READ_SIZE = 256;
const uint32_t EXT2_ROOT_INODE = 2;
// i_block: fifteen 32-bit slots, 60 bytes.
const uint32_t EXT2_BLOCK_SLOTS = 15;
const uint32_t EXT2_I_BLOCK_SIZE = 60;

// i_mode file types (mode & EXT2_S_IFMT)
const uint16_t EXT2_S_IFMT = 0xF000;
const uint16_t EXT2_S_IFREG = 0x8000;
const uint16_t EXT2_S_IFDIR = 0x4000;
const uint16_t EXT2_S_IFLNK = 0xA000;

// i_flags
const uint32_t EXT2_INODE_FLAG_ENCRYPT = 0x00000800;      // names or content are cipher text
const uint32_t EXT2_INODE_FLAG_EXTENTS = 0x00080000;      // i_block holds an extent tree root
const uint32_t EXT2_INODE_FLAG_INLINE_DATA = 0x10000000;  // data in i_block and an attribute

struct Ext2Inode {
  uint16_t mode;       // 0x00 i_mode
  uint64_t size;       // 0x04 i_size_lo, high half at 0x6C (see Ext2ParseInode)
  // Unix seconds: the signed 32-bit field, plus (extra & 3) << 32 where the
  // inode's extra size covers the field's _extra word (its low two bits extend
  // the epoch past 2038, as the kernel writes them).
  int64_t atime;       // 0x08 i_atime, extra at 0x8C
  int64_t ctime;       // 0x0C i_ctime, extra at 0x84
  int64_t mtime;       // 0x10 i_mtime, extra at 0x88
  uint32_t flags;      // 0x20 i_flags
  uint8_t block[EXT2_I_BLOCK_SIZE];  // 0x28 i_block: block map, extent root or fast-link text
};

// Decodes an inode of `rawSize` bytes (the volume's inode size, 128 or 256).
// i_size_high counts for regular files, and for directories when the volume
// has the largedir feature (older volumes kept another field there).
void Ext2ParseInode(const uint8_t* raw, uint32_t rawSize, bool largeDirectories, Ext2Inode* out);
// Slot k (0 to 14) of i_block as a 32-bit block number.
uint32_t Ext2InodeSlot(const Ext2Inode* inode, uint32_t k);
inline uint16_t Ext2InodeType(const Ext2Inode* inode) { return uint16_t(inode->mode & EXT2_S_IFMT); }
