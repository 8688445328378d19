#include "fs/ext2/ext2_inode.h"

#include <cstring>

#include "support/byte_order.h"

void Ext2ParseInode(const uint8_t* raw, bool largeDirectories, Ext2Inode* out) {
  out->mode = ReadLe16(raw + 0x00);
  out->size = ReadLe32(raw + 0x04);
  out->atime = ReadLe32(raw + 0x08);
  out->ctime = ReadLe32(raw + 0x0C);
  out->mtime = ReadLe32(raw + 0x10);
  out->flags = ReadLe32(raw + 0x20);
  std::memcpy(out->block, raw + 0x28, EXT2_I_BLOCK_SIZE);
  uint16_t type = Ext2InodeType(out);
  if (type == EXT2_S_IFREG || (type == EXT2_S_IFDIR && largeDirectories))
    out->size |= uint64_t(ReadLe32(raw + 0x6C)) << 32;
}

uint32_t Ext2InodeSlot(const Ext2Inode* inode, uint32_t k) { return ReadLe32(inode->block + 4 * k); }
