// Opening a file's data fork for sequential reading (HfsFileRead is in
// hfs_fork_reader.cpp).
#include "fs/hfs/hfs_internal.h"
#include "fs/run_merge.h"
#include "support/memory.h"

HfsFile* HfsFileNew() { return static_cast<HfsFile*>(MemAlloc(sizeof(HfsFile))); }

void HfsFileInit(HfsVolume* /*volume*/, HfsFile* file) {
  file->rows = nullptr;
  file->rowCount = 0;
  file->currentRow = 0;
  file->offsetInRow = 0;
  file->logicalSize = 0;
}

int HfsFileOpen(HfsVolume* volume, HfsFile* file, uint32_t catalogNodeId) {
  HfsFileRecord record;
  int status = HfsCatalogFindFile(volume, catalogNodeId, &record);
  if (status != 0) return status;
  if (HfsFileIsHardLink(&record)) {
    // A hard link's data is its indirect node's.
    HfsFileRecord target;
    status = HfsResolveHardLink(volume, &record, &target);
    if (status != 0) return status;
    record = target;
  }
  // A compressed file's bytes are not in its data fork; reading that fork
  // would give an empty or wrong file.
  if (record.permissions.ownerFlags & HFS_OWNER_FLAG_COMPRESSED) return ERR_UNSUPPORTED;
  // No fork holds more than the volume: a larger size is damage, even when
  // its extents name the same blocks again and again.
  if (record.dataFork.logicalSize > uint64_t(volume->head.totalBlocks) * volume->head.blockSize) return ERR_BAD_FORMAT;

  HfsExtent* rows = nullptr;
  uint32_t rowCount = 0;
  status = HfsCollectForkExtentsAlloc(&volume->head, volume->image, &record.dataFork, record.fileId, &rows, &rowCount);
  if (status != 0) return status;
  // Rows that end before the logical size would cut the file short.
  if (record.dataFork.logicalSize > HfsForkRowsBytes(&volume->head, rows, rowCount)) {
    MemFree(rows);
    return ERR_BAD_FORMAT;
  }
  // Rows that continue each other on disk are one stretch.
  rowCount = MergeContinuingRows(rows, rowCount, [](HfsExtent* last, const HfsExtent& row) {
    if (uint64_t(last->startBlock) + last->blockCount != row.startBlock ||
        uint64_t(last->blockCount) + row.blockCount > UINT32_MAX)
      return false;
    last->blockCount += row.blockCount;
    return true;
  });
  file->rows = rows;
  file->rowCount = rowCount;
  file->currentRow = 0;
  file->offsetInRow = 0;
  file->logicalSize = record.dataFork.logicalSize;
  return 0;
}

void HfsFileClose(HfsVolume* volume, HfsFile* file) {
  MemFree(file->rows);
  HfsFileInit(volume, file);
}
