/*
 * Reads an inode's fixed core and its data fork from the volume. XfsReadInodeCore finds the
 * inode's byte offset, reads XFS_INODE_CORE_SIZE bytes, converts the big-endian fields to host
 * order, and checks the magic and version. XfsReadDataFork builds on it: it sizes the data fork
 * with XfsDataForkSize and reads that many bytes from the literal area into a buffer the caller
 * frees.
 */
#include "fs/xfs/xfs_inode.h"

#include "fs/xfs/xfs_volume.h"
#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/memory.h"

// Decodes an 8-byte big-endian pair of seconds then nanoseconds.
void XfsDirLeafEntryToHost(const uint8_t* raw, XfsTimestamp* out) {
  out->seconds = ReadBe32(raw);
  out->nanoseconds = ReadBe32(raw + 4);
}

void XfsInodeCoreToHost(const uint8_t* raw, XfsInodeCore* out) {
  out->magic = ReadBe16(raw + 0x00);
  out->mode = ReadBe16(raw + 0x02);
  out->version = raw[0x04];
  out->format = raw[0x05];
  out->oldLinkCount = ReadBe16(raw + 0x06);
  out->uid = ReadBe32(raw + 0x08);
  out->gid = ReadBe32(raw + 0x0C);
  out->linkCount = ReadBe32(raw + 0x10);
  out->projectLow = ReadBe16(raw + 0x14);
  out->projectHigh = ReadBe16(raw + 0x16);
  out->flushCounter = ReadBe16(raw + 0x1E);
  XfsDirLeafEntryToHost(raw + 0x20, &out->accessTime);
  XfsDirLeafEntryToHost(raw + 0x28, &out->modifyTime);
  XfsDirLeafEntryToHost(raw + 0x30, &out->changeTime);
  out->size = ReadBe64(raw + 0x38);
  out->blockCount = ReadBe64(raw + 0x40);
  out->extentSizeHint = ReadBe32(raw + 0x48);
  out->extentCount = ReadBe32(raw + 0x4C);
  out->attrExtentCount = ReadBe16(raw + 0x50);
  out->attrForkOffset = raw[0x52];
  out->attrFormat = raw[0x53];
  out->eventMask = ReadBe32(raw + 0x54);
  out->state = ReadBe16(raw + 0x58);
  out->flags = ReadBe16(raw + 0x5A);
  out->generation = ReadBe32(raw + 0x5C);
}

int XfsReadInodeCore(const XfsVolume* volume, uint64_t inode, XfsInodeCore* core) {
  uint64_t offset;
  if (!XfsInodeByteOffset(volume, inode, &offset)) return ERR_BAD_LAYOUT;
  uint8_t raw[XFS_INODE_CORE_SIZE];
  int rc = XfsReadVolume(volume, offset, sizeof raw, raw);
  if (rc != 0) return rc;
  XfsInodeCoreToHost(raw, core);
  if (core->magic != XFS_INODE_MAGIC) return ERR_BAD_LAYOUT;
  // Only core versions 1 and 2 are accepted.
  if (core->version != 1 && core->version != 2) return ERR_BAD_LAYOUT;
  return 0;
}

uint32_t XfsDataForkSize(const XfsVolume* volume, const XfsInodeCore* core) {
  // The literal area after the core holds both forks. A non-zero attrForkOffset, in 8-byte units,
  // marks where the attribute fork starts and so where the data fork ends. For example, offset 15
  // gives a 120-byte data fork. An offset past the literal area yields 0, which XfsReadDataFork
  // rejects.
  uint32_t literal = volume->inodeSize - XFS_INODE_LITERAL_OFFSET;
  if (core->attrForkOffset == 0) return literal;
  uint32_t size = uint32_t(core->attrForkOffset) * 8;
  return size <= literal ? size : 0;
}

int XfsReadDataFork(const XfsVolume* volume, uint64_t inode, XfsInodeCore* core, uint8_t** fork, uint32_t* forkSize) {
  *fork = nullptr;
  *forkSize = 0;
  int rc = XfsReadInodeCore(volume, inode, core);
  if (rc != 0) return rc;
  uint32_t size = XfsDataForkSize(volume, core);
  if (size == 0) return ERR_BAD_LAYOUT;
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(size));
  if (!buffer) return ERR_NO_MEMORY;
  uint64_t offset;
  // The result is ignored because the same lookup already succeeded inside XfsReadInodeCore.
  XfsInodeByteOffset(volume, inode, &offset);  // checked by XfsReadInodeCore
  rc = XfsReadVolume(volume, offset + XFS_INODE_LITERAL_OFFSET, size, buffer);
  // On a failed read the buffer is freed and *fork stays null, so the caller has nothing to free.
  if (rc != 0) {
    MemFree(buffer);
    return rc;
  }
  *fork = buffer;
  *forkSize = size;
  return 0;
}
