#include "fs/xfs/xfs_extent.h"

#include <algorithm>

#include "fs/xfs/xfs_volume.h"
#include "image/error_code.h"
#include "support/byte_order.h"

void XfsUnpackExtent(const uint8_t* packed, uint64_t* fileOffset, uint64_t* startBlock, uint32_t* blockCount,
                     bool* unwritten) {
  uint64_t high = ReadBe64(packed);
  uint64_t low = ReadBe64(packed + 8);
  if (unwritten) *unwritten = (high >> 63) != 0;
  if (fileOffset) *fileOffset = (high >> 9) & ((uint64_t(1) << XFS_FILE_OFFSET_BITS) - 1);
  if (startBlock) *startBlock = ((high & 0x1FF) << 43) | (low >> 21);
  if (blockCount) *blockCount = uint32_t(low & 0x1FFFFF);
}

void XfsUnpackExtentList(const uint8_t* packed, uint32_t recordCount, XfsExtent* rows, uint32_t* rowCount) {
  if (rows) {
    for (uint32_t i = 0; i < recordCount; ++i) {
      XfsExtent* row = &rows[*rowCount + i];
      bool unwritten;
      XfsUnpackExtent(packed + uint64_t(i) * XFS_PACKED_EXTENT_SIZE, &row->fileOffset, &row->startBlock,
                      &row->blockCount, &unwritten);
      row->unwritten = unwritten ? 1 : 0;
    }
  }
  *rowCount += recordCount;
}

int XfsPrepareExtents(const XfsVolume* volume, XfsExtent* rows, uint32_t* rowCount) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < *rowCount; ++i) {
    const XfsExtent& row = rows[i];
    if (row.blockCount == 0) continue;
    // An extent never crosses an AG: its last block must decode in the same AG.
    uint64_t first, last;
    if (!XfsLinearBlock(volume, row.startBlock, &first)) return ERR_BAD_LAYOUT;
    if (!XfsLinearBlock(volume, row.startBlock + row.blockCount - 1, &last)) return ERR_BAD_LAYOUT;
    if (last - first != row.blockCount - 1) return ERR_BAD_LAYOUT;
    rows[kept++] = row;
  }
  *rowCount = kept;
  auto byOffset = [](const XfsExtent& a, const XfsExtent& b) { return a.fileOffset < b.fileOffset; };
  if (!std::is_sorted(rows, rows + kept, byOffset)) std::sort(rows, rows + kept, byOffset);
  for (uint32_t i = 0; i + 1 < kept; ++i)
    if (rows[i].fileOffset + rows[i].blockCount > rows[i + 1].fileOffset) return ERR_BAD_LAYOUT;
  // A version 4 volume shares no blocks: each belongs to one extent of one
  // fork at most (unwritten and preallocated ones included). The rows are
  // sorted by start block in place and back again, so no second array is
  // needed; files written in one go are usually in disk order already and
  // skip both sorts. AG-encoded order is disk order, and every row stays in
  // its AG (checked above), so the encoded numbers compare as disk blocks.
  auto byStart = [](const XfsExtent& a, const XfsExtent& b) { return a.startBlock < b.startBlock; };
  bool inDiskOrder = std::is_sorted(rows, rows + kept, byStart);
  if (!inDiskOrder) std::sort(rows, rows + kept, byStart);
  for (uint32_t i = 0; i + 1 < kept; ++i)
    if (rows[i].startBlock + rows[i].blockCount > rows[i + 1].startBlock) return ERR_BAD_LAYOUT;
  if (!inDiskOrder) std::sort(rows, rows + kept, byOffset);  // file offsets are distinct: one order
  return 0;
}
