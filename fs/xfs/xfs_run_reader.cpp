/*
 * Maps byte ranges of a file onto the volume through its extent rows, which must be sorted by
 * fileOffset without overlap. XfsReadRuns works piece by piece: a binary search finds the row that
 * may cover the current block, the piece runs to that row's end (or, in a gap, to the next row's
 * start), capped at the bytes still wanted, and is then either read with one XfsReadVolume call or
 * zero-filled. XfsRunStretch does the same lookup but only reports whether the position is data or
 * hole and how far that lasts.
 */
#include "fs/xfs/xfs_run_reader.h"

#include <cstring>

#include "fs/file_stretch.h"
#include "fs/xfs/xfs_volume.h"
#include "image/error_code.h"

namespace {

// Index of the first row that starts after file block `block`.
uint32_t FirstRowAfter(const XfsExtent* rows, uint32_t rowCount, uint64_t block) {
  // Upper-bound search: with rows at fileOffset 0, 10 and 20, block 15 returns 2, so row 1 is the
  // only row that can hold the block.
  uint32_t lo = 0, hi = rowCount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (rows[mid].fileOffset <= block)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Bytes from `inBlock` of the first of `blocks` blocks to their end, capped
// at `cap` so that no product overflows.
uint32_t BytesAhead(uint64_t blocks, uint32_t blockLog, uint32_t inBlock, uint32_t cap) {
  // At or above 2^(33 - blockLog) blocks the byte count is at least 2^33, beyond any 32-bit cap
  // even after subtracting inBlock, so the shift is skipped. Example: blockLog 12, 3 blocks,
  // inBlock 100 gives 12288 - 100 = 12188 before the cap.
  if (blocks >= (uint64_t(1) << (32 - blockLog + 1))) return cap;
  uint64_t bytes = (blocks << blockLog) - inBlock;
  return bytes < cap ? uint32_t(bytes) : cap;
}

}  // namespace

int XfsReadRuns(const XfsVolume* volume, const XfsExtent* rows, uint32_t rowCount, uint64_t position, uint32_t count,
                void* buffer) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t blockLog = volume->blockLog;
  while (count > 0) {
    uint64_t block = position >> blockLog;
    uint32_t inBlock = uint32_t(position & (volume->blockSize - 1));
    uint32_t next = FirstRowAfter(rows, rowCount, block);
    uint32_t piece;
    // fileOffset <= block holds for row next - 1, so the subtraction cannot wrap; the row covers
    // the block only if the distance is below its length.
    if (next > 0 && block - rows[next - 1].fileOffset < rows[next - 1].blockCount) {
      const XfsExtent& row = rows[next - 1];
      uint64_t intoRow = block - row.fileOffset;
      piece = BytesAhead(row.blockCount - intoRow, blockLog, inBlock, count);
      if (row.unwritten) {
        std::memset(out, 0, piece);
      } else {
        uint64_t first;
        // startBlock is AG-encoded; only the linear number can be offset by intoRow.
        if (!XfsLinearBlock(volume, row.startBlock, &first)) return ERR_BAD_LAYOUT;
        int rc = XfsReadVolume(volume, ((first + intoRow) << blockLog) + inBlock, piece, out);
        if (rc != 0) return rc;
      }
    } else {
      // A hole up to the next row, or to the end of the request.
      piece = next < rowCount ? BytesAhead(rows[next].fileOffset - block, blockLog, inBlock, count) : count;
      std::memset(out, 0, piece);
    }
    // Each pass consumes at least one byte, so the loop ends once count reaches 0.
    out += piece;
    position += piece;
    count -= piece;
  }
  return 0;
}

void XfsRunStretch(const XfsVolume* volume, const XfsExtent* rows, uint32_t rowCount, uint64_t position, uint64_t size,
                   bool* hole, uint64_t* length) {
  uint64_t block = position >> volume->blockLog;
  uint32_t next = FirstRowAfter(rows, rowCount, block);
  // Same coverage test as in XfsReadRuns; an unwritten row counts as a hole but still ends at the
  // row's last block.
  if (next > 0 && block - rows[next - 1].fileOffset < rows[next - 1].blockCount) {
    const XfsExtent& row = rows[next - 1];
    *hole = row.unwritten != 0;
    *length = BytesToBlock(position, size, volume->blockSize, row.fileOffset + row.blockCount);
  } else {
    *hole = true;
    *length = next < rowCount ? BytesToBlock(position, size, volume->blockSize, rows[next].fileOffset)
                              : size - position;
  }
}
