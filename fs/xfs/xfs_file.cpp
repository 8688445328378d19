/*
 * Opens regular files and symbolic links for sequential reading. XfsFileOpen reads the inode's
 * data fork. It then either loads the extent rows, merging rows that continue each other, or, for
 * an inline link, copies the link text into blockBuffer. XfsFileRead and XfsFileSkipHole advance
 * position through blockBuffer when it is set, and otherwise through the rows via XfsReadRuns and
 * XfsRunStretch. XfsFileClose frees both and zeroes the record, and XfsFileOpen calls it itself on
 * failure.
 */
#include "fs/xfs/xfs_file.h"

#include <cstring>

#include "fs/run_merge.h"
#include "fs/xfs/xfs_bmap_btree.h"
#include "fs/xfs/xfs_inode.h"
#include "fs/xfs/xfs_run_reader.h"
#include "fs/xfs/xfs_volume.h"
#include "image/error_code.h"
#include "support/memory.h"

XfsFile* XfsFileNew() { return static_cast<XfsFile*>(MemAlloc(sizeof(XfsFile))); }

// XfsFileInit must run before XfsFileOpen, because a failed open frees extents and blockBuffer and
// so needs them null or owned.
void XfsFileInit(const XfsVolume*, XfsFile* file) { std::memset(file, 0, sizeof *file); }

namespace {

// A link in extents format keeps only its rows, with blockBuffer null, and is read like a file. A
// local link's text is copied because the fork is freed once open finishes.
int OpenSymlink(const XfsVolume* volume, XfsFile* file, const XfsInodeCore* core, const uint8_t* fork,
                uint32_t forkSize) {
  // Checking the size first bounds it to 1024, so the uint32_t casts below keep its value.
  if (core->size > XFS_SYMLINK_MAX_SIZE) return ERR_BAD_LAYOUT;
  if (core->format == XFS_FORK_EXTENTS) return XfsLoadExtents(volume, core, fork, forkSize, &file->extents, &file->rowCount);
  if (core->format != XFS_FORK_LOCAL || core->size > forkSize) return ERR_BAD_LAYOUT;
  file->blockBuffer = static_cast<uint8_t*>(MemAlloc(uint32_t(core->size)));
  if (!file->blockBuffer) return ERR_NO_MEMORY;
  MemCopy(file->blockBuffer, fork, uint32_t(core->size));
  return 0;
}

// Joins row onto last only when it continues last both in the file and on disk, has the same
// unwritten state, and the sum fits 32 bits. For example, {offset 0, start 100, count 4} and {4,
// 104, 2} become {0, 100, 6}.
bool JoinRow(XfsExtent* last, const XfsExtent& row) {
  if (last->unwritten != row.unwritten || last->fileOffset + last->blockCount != row.fileOffset ||
      last->startBlock + last->blockCount != row.startBlock || uint64_t(last->blockCount) + row.blockCount > UINT32_MAX)
    return false;
  last->blockCount += row.blockCount;
  return true;
}

// The largest size a regular file can have: its extents' file offsets are
// 54-bit block numbers, and the size itself is a signed 64-bit field.
uint64_t MaxFileSize(const XfsVolume* volume) {
  const uint64_t largest = (uint64_t(1) << 63) - 1;
  // With 4096-byte blocks, 54 + 12 = 66, so the cap is 2^63 - 1. A sum of 62 would give 2^62
  // bytes.
  if (XFS_FILE_OFFSET_BITS + volume->blockLog >= 63) return largest;
  return uint64_t(1) << (XFS_FILE_OFFSET_BITS + volume->blockLog);
}

}  // namespace

int XfsFileOpen(const XfsVolume* volume, XfsFile* file, uint64_t inode) {
  XfsInodeCore core;
  uint8_t* fork;
  uint32_t forkSize;
  int rc = XfsReadDataFork(volume, inode, &core, &fork, &forkSize);
  if (rc != 0) return rc;
  switch (core.mode & XFS_MODE_TYPE_MASK) {
    case XFS_MODE_REGULAR:
      // A size past every block the extents can reach is damage, not a hole.
      if (core.size > MaxFileSize(volume)) {
        rc = ERR_BAD_FORMAT;
        break;
      }
      rc = XfsLoadExtents(volume, &core, fork, forkSize, &file->extents, &file->rowCount);
      // The merged count replaces rowCount, so later reads walk fewer rows.
      if (rc == 0) file->rowCount = MergeContinuingRows(file->extents, file->rowCount, JoinRow);
      break;
    case XFS_MODE_SYMLINK:
      rc = OpenSymlink(volume, file, &core, fork, forkSize);
      break;
    default:
      rc = ERR_BAD_LAYOUT;
  }
  MemFree(fork);
  if (rc != 0) {
    XfsFileClose(volume, file);
    return rc;
  }
  // Position and size are set only after a successful open.
  file->position = 0;
  file->size = core.size;
  return 0;
}

int XfsFileRead(const XfsVolume* volume, XfsFile* file, uint32_t count, void* buffer) {
  // Comparing count with the bytes left, rather than adding it to position, cannot overflow.
  if (count > file->size - file->position) return ERR_OUT_OF_RANGE;
  if (file->blockBuffer) {
    MemCopy(buffer, file->blockBuffer + file->position, count);
  } else {
    int rc = XfsReadRuns(volume, file->extents, file->rowCount, file->position, count, buffer);
    if (rc != 0) return rc;
  }
  file->position += count;
  return 0;
}

void XfsFileSkipHole(const XfsVolume* volume, XfsFile* file, uint64_t* skipped, uint64_t* stored) {
  *skipped = 0;
  *stored = 0;
  // An inline link maps no holes, so everything from position to the end is stored text.
  if (file->blockBuffer) {  // an inline link: all text
    *stored = file->size - file->position;
    return;
  }
  while (file->position < file->size) {
    bool hole = false;
    uint64_t length = 0;
    // Measures the stretch from position up to the file size and tells whether it is a hole.
    XfsRunStretch(volume, file->extents, file->rowCount, file->position, file->size, &hole, &length);
    if (!hole) {
      *stored = length;
      return;
    }
    // Steps over the hole and looks again. Reaching the end leaves *stored at 0.
    file->position += length;
    *skipped += length;
  }
}

void XfsFileClose(const XfsVolume*, XfsFile* file) {
  MemFree(file->extents);
  MemFree(file->blockBuffer);
  std::memset(file, 0, sizeof *file);
}
