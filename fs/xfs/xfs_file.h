// Sequential reader of XFS regular files and symbolic links. The extent map
// is collected once at open; each read maps its range through it.
#pragma once
#include <cstdint>

#include "fs/xfs/xfs_extent.h"

struct XfsVolume;

struct XfsFile {
  XfsExtent* extents;      // owned, sorted by file offset; null for an inline link
  uint32_t rowCount;
  uint64_t position;       // bytes already read
  uint64_t size;           // file size from the inode
  uint8_t* blockBuffer;    // owned: the text of an inline symbolic link
};

XfsFile* XfsFileNew();
void XfsFileInit(const XfsVolume* volume, XfsFile* file);
// Prepares reading a regular file (extents or B+tree data fork) or a
// symbolic link (inline or extents, at most 1024 bytes). ERR_BAD_LAYOUT for
// any other inode or a damaged fork; ERR_BAD_FORMAT for a regular file whose
// size lies past the last block an extent can address (2^54 blocks, and never
// past 2^63 - 1 bytes). Nothing stays allocated on failure.
int XfsFileOpen(const XfsVolume* volume, XfsFile* file, uint64_t inode);
// Copies the next `count` bytes. Holes and unwritten extents read as zeros.
// ERR_OUT_OF_RANGE (nothing copied) for a read past the file size.
int XfsFileRead(const XfsVolume* volume, XfsFile* file, uint32_t count, void* buffer);
// Steps the read position over the bytes ahead that map no data (gaps between
// extents, unwritten extents, the part past the last extent) without reading
// them: *skipped gets their count, *stored the bytes of data that follow before
// the next hole or the end of the file (0 at the end).
void XfsFileSkipHole(const XfsVolume* volume, XfsFile* file, uint64_t* skipped, uint64_t* stored);
// Frees the extent rows and the buffer and zeroes the file; the caller frees
// the record with MemFree.
void XfsFileClose(const XfsVolume* volume, XfsFile* file);

const uint64_t XFS_SYMLINK_MAX_SIZE = 1024;
