// Turns a fork's extent rows into bytes. HFS+ forks have no holes: every
// block of a row is on disk, at partition start x 512 + start block x block size.
#include "fs/hfs/hfs_internal.h"

uint64_t HfsForkRowsBytes(const HfsVolumeHead* head, const HfsExtent* rows, uint32_t rowCount) {
  if (rowCount == 0) return 0;
  const HfsExtent& last = rows[rowCount - 1];
  return (uint64_t(last.firstForkBlock) + last.blockCount) * head->blockSize;
}

namespace {
// The last row whose first fork block is not above `block`.
uint32_t FindRow(const HfsExtent* rows, uint32_t rowCount, uint64_t block) {
  uint32_t lo = 0, hi = rowCount;  // answer in [lo, hi)
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (rows[mid].firstForkBlock <= block)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}
}  // namespace

int HfsReadForkBytes(const HfsVolumeHead* head, ImageHandle* image, const HfsExtent* rows, uint32_t rowCount,
                     uint64_t offset, uint32_t length, void* buffer) {
  if (rowCount == 0) return ERR_OUT_OF_RANGE;
  uint64_t forkBytes = HfsForkRowsBytes(head, rows, rowCount);
  if (offset > forkBytes || length > forkBytes - offset) return ERR_OUT_OF_RANGE;
  if (length == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t row = FindRow(rows, rowCount, offset / head->blockSize);
  uint64_t inRow = offset - uint64_t(rows[row].firstForkBlock) * head->blockSize;
  while (length > 0 && row < rowCount) {
    uint64_t rowBytes = uint64_t(rows[row].blockCount) * head->blockSize;
    uint64_t avail = rowBytes - inRow;
    uint32_t chunk = avail < length ? uint32_t(avail) : length;
    uint64_t at = uint64_t(head->partitionStart) * 512 + uint64_t(rows[row].startBlock) * head->blockSize + inRow;
    int status = ImageRead(image, at, chunk, out);
    if (status != 0) return status;
    out += chunk;
    length -= chunk;
    ++row;
    inRow = 0;
  }
  return length == 0 ? 0 : ERR_OUT_OF_RANGE;
}

int HfsReadCatalogFile(const HfsVolume* volume, uint64_t offset, uint32_t length, void* buffer) {
  return HfsReadForkBytes(&volume->head, volume->image, volume->catalogRows, volume->catalogRowCount, offset, length,
                          buffer);
}

int HfsReadExtentsFile(const HfsVolumeHead* head, ImageHandle* image, uint64_t offset, uint32_t length, void* buffer) {
  return HfsReadForkBytes(head, image, head->extentsRows, head->extentsRowCount, offset, length, buffer);
}

// The sequential reader: one image read per row stretch, no metadata re-read.
int HfsFileRead(HfsVolume* volume, HfsFile* file, uint32_t count, void* buffer) {
  const HfsVolumeHead* head = &volume->head;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Rows that cover fewer bytes than asked for end the read; never step past them.
    if (file->currentRow >= file->rowCount) return ERR_OUT_OF_RANGE;
    const HfsExtent& row = file->rows[file->currentRow];
    uint64_t rowBytes = uint64_t(row.blockCount) * head->sectorsPerBlock * 512;
    uint64_t avail = rowBytes - file->offsetInRow;
    uint32_t chunk = avail < count ? uint32_t(avail) : count;
    uint64_t at = (uint64_t(row.startBlock) * head->sectorsPerBlock + head->partitionStart) * 512 + file->offsetInRow;
    int status = ImageRead(volume->image, at, chunk, out);
    if (status != 0) return status;
    out += chunk;
    count -= chunk;
    file->offsetInRow += chunk;
    if (file->offsetInRow == rowBytes) {
      ++file->currentRow;
      file->offsetInRow = 0;
    }
  }
  return 0;
}
