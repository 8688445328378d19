// Writing through a grain map (image/grain_map.h). A held grain is written
// in place. A grain the map does not hold is filled from the parent (or
// zeros), the data laid over it, and stored as a new grain, unless both the
// data and what lies under them are all zeros: then it stays missing. A
// span without a grain table gets one when its first grain is stored. Where
// new tables and grains go, and how the map's entries reach the file, is
// the format's part.
#pragma once
#include <cstdint>

#include "image/grain_map.h"
#include "image/error_code.h"
#include "image/image.h"

struct GrainWriteFormat {
  // Writes `bytes` bytes (whole sectors) where the file's next new
  // structure goes; *sector gets their first sector.
  int (*append)(void* context, GrainMap* m, const void* data, uint32_t bytes, uint32_t* sector);
  // Gives span t (directory entry 0) a table of zero entries, in the file
  // and in m->directory.
  int (*addTable)(void* context, GrainMap* m, uint32_t t);
  // Stores entry g of table t, now `sector`, in the file.
  int (*storeEntry)(void* context, GrainMap* m, uint32_t t, uint32_t g, uint32_t sector);
  void* context;
};

// Writes [offset, offset + count) of the mapped range. parent and
// virtualBase say where a missing grain's bytes come from (null: zeros).
// ERR_OUT_OF_RANGE beyond the range; ERR_BAD_FORMAT for a held grain that
// does not lie in the file; ERR_WRITE_FAILED when writing in place fails;
// ERR_NO_MEMORY; ERR_READ_FAILED for a table that cannot be read; a
// parent's code; ERR_APPEND_FAILED from the format's part. What was
// written before a failure stays.
int GrainMapWrite(GrainMap* m, const GrainWriteFormat* format, ImageHandle* parent, uint64_t virtualBase,
                  uint64_t offset, uint32_t count, const void* data);

// Writes [offset, offset + count) of a disk made of consecutive pieces, as
// GrainMapReadPieces reads it; write(piece, offset, count, data) writes one
// piece's part. The caller has checked the range against the whole disk.
template <typename Piece, typename WriteFn>
int GrainMapWritePieces(Piece* pieces, uint32_t pieceCount, uint64_t offset, uint32_t count, const void* data,
                        WriteFn write) {
  const uint8_t* src = static_cast<const uint8_t*>(data);
  return GrainMapWalkPieces(pieces, pieceCount, offset, count, [&](Piece* p, uint64_t o, uint32_t n, uint32_t at) {
    return write(p, o, n, src + at);
  });
}
