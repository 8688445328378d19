#include "fs/ext2/ext2_inode.h"

#include <cstring>

#include "support/byte_order.h"

namespace {
const uint32_t I_EXTRA_ISIZE = 0x80;  // u16: bytes in use past the first 128
const uint32_t I_CTIME_EXTRA = 0x84;  // u32: bits 0-1 epoch, bits 2-31 nanoseconds
const uint32_t I_MTIME_EXTRA = 0x88;
const uint32_t I_ATIME_EXTRA = 0x8C;

// A timestamp: the signed 32-bit seconds, moved on by the epoch bits of its
// _extra word when the inode holds that word. An extra size that runs past
// the inode covers nothing.
int64_t InodeTime(const uint8_t* raw, uint32_t rawSize, uint32_t secondsAt, uint32_t extraAt) {
  int64_t seconds = int32_t(ReadLe32(raw + secondsAt));
  if (rawSize <= EXT2_GOOD_OLD_INODE_SIZE) return seconds;
  uint32_t used = EXT2_GOOD_OLD_INODE_SIZE + ReadLe16(raw + I_EXTRA_ISIZE);
  if (used > rawSize || extraAt + 4 > used) return seconds;
  return seconds + (int64_t(ReadLe32(raw + extraAt) & 3) << 32);
}
}  // namespace

void Ext2ParseInode(const uint8_t* raw, uint32_t rawSize, bool largeDirectories, Ext2Inode* out) {
  out->mode = ReadLe16(raw + 0x00);
  out->size = ReadLe32(raw + 0x04);
  out->atime = InodeTime(raw, rawSize, 0x08, I_ATIME_EXTRA);
  out->ctime = InodeTime(raw, rawSize, 0x0C, I_CTIME_EXTRA);
  out->mtime = InodeTime(raw, rawSize, 0x10, I_MTIME_EXTRA);
  out->flags = ReadLe32(raw + 0x20);
  std::memcpy(out->block, raw + 0x28, EXT2_I_BLOCK_SIZE);
  uint16_t type = Ext2InodeType(out);
  if (type == EXT2_S_IFREG || (type == EXT2_S_IFDIR && largeDirectories))
    out->size |= uint64_t(ReadLe32(raw + 0x6C)) << 32;
}

uint32_t Ext2InodeSlot(const Ext2Inode* inode, uint32_t k) { return ReadLe32(inode->block + 4 * k); }
