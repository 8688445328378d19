// The write side of the shared disk record (image/grain_disk.h): making an
// opened disk's own files writable, and walking a write over its pieces.
#pragma once
#include <cstdint>

#include "image/grain_disk.h"
#include "image/write/file_write.h"
#include "image/write/grain_map_write.h"

// Reopens every piece's file for writing; the parent stays read-only.
// ERR_OPEN_FAILED when a file cannot be reopened (the pieces reopened
// before stay writable).
template <typename Piece>
int GrainDiskWriteEnable(GrainDisk<Piece>* d) {
  for (uint32_t i = 0; i < d->pieceCount; ++i) {
    Piece* p = &d->pieces[i];
    if (!p->file || !FileReopenForWrite(&p->file)) return ERR_OPEN_FAILED;
    p->map.file = p->file;
  }
  return 0;
}

// A type write: the range checked against the disk, then each piece's part
// written with write(piece, offset, count, data).
template <typename Piece, typename WriteFn>
int GrainDiskWrite(GrainDisk<Piece>* d, uint64_t offset, uint32_t count, const void* data, WriteFn write) {
  if (!RangeInside(offset, count, GeometryByteSize(&d->geometry))) return ERR_OUT_OF_RANGE;
  return GrainMapWritePieces(d->pieces, d->pieceCount, offset, count, data, write);
}

// Defines one of a family's type writes, all of which walk the same way.
#define GRAIN_DISK_TYPE_WRITE(Name, Record, walk)                                 \
  int Name(Record* r, uint64_t offset, uint32_t count, const void* data) {       \
    return walk(r, offset, count, data);                                          \
  }
