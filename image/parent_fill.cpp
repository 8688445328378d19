#include "image/parent_fill.h"

#include <cstring>

int ParentFill(ImageHandle* parent, uint64_t offset, uint32_t count, void* dst) {
  if (parent) return ImageRead(parent, offset, count, dst);
  if (count) memset(dst, 0, count);
  return 0;
}

int ParentFillPiece(ImageHandle* parent, const ChunkIterator* it, void* dst) {
  return ParentFill(parent, ChunkIteratorPosition(it), it->pieceLength, dst);
}
