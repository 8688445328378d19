// The sequential file reader.
#include <cstring>

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_internal.h"
#include "support/memory.h"

namespace {
// A symbolic link keeps a target shorter than i_block (60 bytes) in i_block itself.
bool IsFastLink(const Ext2Inode* inode) {
  return Ext2InodeType(inode) == EXT2_S_IFLNK && inode->size < EXT2_I_BLOCK_SIZE &&
         !(inode->flags & EXT2_INODE_FLAG_INLINE_DATA);
}

// The largest size a file's map can address. A block map has 12 direct slots
// and a single, a double and a triple indirect tree of n = block size / 4
// pointers per block, and may fill its last block. An extent's logical block
// is a 32-bit number, so the last byte an extent tree maps is
// 2^32 x block size - 1 (e2fsck calls a larger size wrong).
uint64_t MaxFileBytes(const Ext2Volume* volume, bool extents) {
  if (extents) return (uint64_t(volume->blockSize) << 32) - 1;
  uint64_t n = volume->pointersPerBlock;
  return (12 + n + n * n + n * n * n) * volume->blockSize;
}
}  // namespace

Ext2File* Ext2FileNew() { return static_cast<Ext2File*>(MemAlloc(sizeof(Ext2File))); }

void Ext2FileInit(Ext2Volume* /*volume*/, Ext2File* file) { std::memset(file, 0, sizeof(*file)); }

int Ext2FileOpen(Ext2Volume* volume, Ext2File* file, uint32_t inode) {
  Ext2FileInit(volume, file);
  Ext2Inode node;
  int rc = Ext2ReadInode(volume, inode, &node);
  if (rc != 0) return rc;
  // The content (even a fast link's target or an empty file) is not readable.
  if (node.flags & EXT2_INODE_FLAG_ENCRYPT) return ERR_UNSUPPORTED;
  if (IsFastLink(&node)) {
    file->mode = EXT2_FILE_FAST_LINK;
    std::memcpy(file->linkText, node.block, EXT2_I_BLOCK_SIZE);
    file->reader.size = node.size;
    return 0;
  }
  uint16_t type = Ext2InodeType(&node);
  // Device numbers, not blocks, sit in the i_block of special files: no content.
  uint64_t size = (type == EXT2_S_IFREG || type == EXT2_S_IFDIR || type == EXT2_S_IFLNK) ? node.size : 0;
  file->mode = (node.flags & EXT2_INODE_FLAG_EXTENTS) ? EXT2_FILE_EXTENTS : EXT2_FILE_BLOCK_MAP;
  // A size beyond what the map can address is damage, not a file of holes.
  if (size > MaxFileBytes(volume, file->mode == EXT2_FILE_EXTENTS)) {
    Ext2FileInit(volume, file);
    return ERR_BAD_FORMAT;
  }
  rc = Ext2RunReaderOpen(volume, &file->reader, &node, size);
  if (rc != 0) Ext2FileInit(volume, file);
  return rc;
}

int Ext2FileRead(Ext2Volume* volume, Ext2File* file, uint32_t count, void* buffer) {
  Ext2RunReader* reader = &file->reader;
  if (file->mode != EXT2_FILE_FAST_LINK)
    return Ext2RunReaderRead(volume, reader, count, static_cast<uint8_t*>(buffer));
  if (count > reader->size - reader->position) return ERR_OUT_OF_RANGE;
  std::memcpy(buffer, file->linkText + reader->position, count);
  reader->position += count;
  return 0;
}

int Ext2FileSkipHole(Ext2Volume* volume, Ext2File* file, uint64_t* skipped, uint64_t* stored) {
  Ext2RunReader* reader = &file->reader;
  if (file->mode != EXT2_FILE_FAST_LINK) return Ext2RunReaderSkipHole(volume, reader, skipped, stored);
  *skipped = 0;
  *stored = reader->size - reader->position;
  return 0;
}

uint64_t Ext2FileSize(const Ext2File* file) { return file->reader.size; }

void Ext2FileClose(Ext2Volume* /*volume*/, Ext2File* file) {
  Ext2RunReaderClose(&file->reader);
  std::memset(file, 0, sizeof(*file));
}
