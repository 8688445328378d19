// Directory data blocks (one directory block = block size << dirBlockLog):
//   header (16 bytes): u32 magic "XD2B" or "XD2D"; three {u16 offset, u16
//           length} hints of the largest free stretches (not used)
//   used entry:   u64 inode number; u8 name length; name bytes; u8 file type
//                 when the volume has the file-type feature; u16 tag;
//                 padded to a multiple of 8
//   unused entry: u16 0xFFFF; u16 length (a multiple of 8); ...; u16 tag
// "XD2B" (a directory of one block) ends with the leaf: u32 hash/address
// pairs, then the tail {u32 leaf count; u32 stale count} in the last 8
// bytes; its entries end where the leaf begins.
#include "fs/xfs/xfs_directory.h"
#include "fs/xfs/xfs_run_reader.h"
#include "fs/xfs/xfs_volume.h"
#include "image/error_code.h"
#include "support/byte_order.h"

namespace {

const uint32_t XFS_DIR_BLOCK_MAGIC = 0x58443242;  // "XD2B"
const uint32_t XFS_DIR_DATA_MAGIC = 0x58443244;   // "XD2D"
const uint32_t XFS_DIR_DATA_HEADER_SIZE = 16;
const uint32_t XFS_DIR_BLOCK_TAIL_SIZE = 8;
const uint32_t XFS_DIR_LEAF_ENTRY_SIZE = 8;
const uint16_t XFS_DIR_FREE_TAG = 0xFFFF;
// The leaf and free-index blocks of a directory start at this byte offset.
const uint64_t XFS_DIR_LEAF_BYTE_OFFSET = uint64_t(1) << 35;

}  // namespace

int XfsParseDirectoryBlock(XfsListing* listing, const uint8_t* block, uint32_t blockSize) {
  uint32_t magic = ReadBe32(block);
  uint32_t end = blockSize;
  if (magic == XFS_DIR_BLOCK_MAGIC) {
    uint32_t leafCount = ReadBe32(block + blockSize - XFS_DIR_BLOCK_TAIL_SIZE);
    uint32_t room = (blockSize - XFS_DIR_DATA_HEADER_SIZE - XFS_DIR_BLOCK_TAIL_SIZE) / XFS_DIR_LEAF_ENTRY_SIZE;
    if (leafCount > room) return ERR_BAD_LAYOUT;
    end = blockSize - XFS_DIR_BLOCK_TAIL_SIZE - leafCount * XFS_DIR_LEAF_ENTRY_SIZE;
  } else if (magic != XFS_DIR_DATA_MAGIC) {
    return ERR_BAD_LAYOUT;
  }
  uint32_t typeSize = listing->volume->hasFileType ? 1 : 0;
  uint32_t pos = XFS_DIR_DATA_HEADER_SIZE;
  while (pos < end) {
    if (end - pos < 8) return ERR_BAD_LAYOUT;
    if (ReadBe16(block + pos) == XFS_DIR_FREE_TAG) {
      uint32_t length = ReadBe16(block + pos + 2);
      if (length < 8 || length % 8 != 0 || length > end - pos) return ERR_BAD_LAYOUT;
      pos += length;
      continue;
    }
    // An entry: inumber (8), name length (1), name, file type, tag (2).
    if (end - pos < 9) return ERR_BAD_LAYOUT;
    uint32_t nameLength = block[pos + 8];
    uint32_t entrySize = (8 + 1 + nameLength + typeSize + 2 + 7) & ~7u;
    if (nameLength == 0 || entrySize > end - pos) return ERR_BAD_LAYOUT;
    int rc = XfsListingAdd(listing, block + pos + 9, nameLength, ReadBe64(block + pos));
    if (rc != 0) return rc;
    pos += entrySize;
  }
  return 0;
}

int XfsParseDirectoryBlocks(XfsListing* listing, const XfsExtent* rows, uint32_t rowCount, uint8_t* blockBuffer) {
  const XfsVolume* volume = listing->volume;
  const uint32_t dirLog = volume->dirBlockLog;
  const uint32_t dirBlockSize = XfsDirBlockSize(volume);
  const uint64_t leafBlock = XFS_DIR_LEAF_BYTE_OFFSET >> volume->blockLog;  // in file-system blocks
  uint64_t next = 0;  // first directory block not parsed yet
  for (uint32_t i = 0; i < rowCount; ++i) {
    const XfsExtent& row = rows[i];
    if (row.fileOffset >= leafBlock) break;  // rows are sorted: the rest is leaf and free index
    uint64_t rowEnd = row.fileOffset + row.blockCount;
    if (rowEnd > leafBlock) rowEnd = leafBlock;
    uint64_t first = row.fileOffset >> dirLog;
    if (first < next) first = next;
    uint64_t last = (rowEnd - 1) >> dirLog;
    for (uint64_t d = first; d <= last; ++d) {
      // A directory block may span several extents: read it by file offset.
      int rc = XfsReadRuns(volume, rows, rowCount, (d << dirLog) << volume->blockLog, dirBlockSize, blockBuffer);
      if (rc == 0) rc = XfsParseDirectoryBlock(listing, blockBuffer, dirBlockSize);
      if (rc != 0) return rc;
    }
    if (last + 1 > next) next = last + 1;
  }
  return 0;
}
