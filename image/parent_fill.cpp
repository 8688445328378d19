/*
 * Gathers read pieces into runs and sends each run out as one transfer. ParentFill reads from the
 * parent image, or zeros the bytes when there is none. PieceRunAdd* extends the pending run when a
 * piece continues it, and otherwise flushes it first. Callers must call PieceRunFlush at the end.
 */
#include "image/parent_fill.h"

#include <cstring>

#include "image/error_code.h"

int ParentFill(ImageHandle* parent, uint64_t offset, uint32_t count, void* dst) {
  if (parent) return ImageRead(parent, offset, count, dst);
  if (count) memset(dst, 0, count);
  return 0;
}

int ParentFillPiece(ImageHandle* parent, const ChunkIterator* it, void* dst) {
  return ParentFill(parent, ChunkIteratorPosition(it), it->pieceLength, dst);
}

void PieceRunInit(PieceRun* run, FileHandle file, ImageHandle* parent) {
  run->file = file;
  run->parent = parent;
  run->kind = PIECE_RUN_NONE;
  run->position = 0;
  run->length = 0;
  run->dst = nullptr;
}

int PieceRunFlush(PieceRun* run) {
  int rc = 0;
  if (run->kind == PIECE_RUN_FILE) {
    if (!ReadAt(run->file, run->position, run->length, run->dst)) rc = ERR_READ_FAILED;
  } else if (run->kind == PIECE_RUN_PARENT) {
    rc = ParentFill(run->parent, run->position, run->length, run->dst);
  }
  // Resetting the kind lets the next piece start a new run.
  run->kind = PIECE_RUN_NONE;
  run->length = 0;
  return rc;
}

namespace {
// A piece joins only with the same kind, the next position and the next buffer byte: file bytes
// 4096+512 into dst, then 4608+512 into dst+512, become one 1024-byte read.
int AddPiece(PieceRun* run, PieceRunKind kind, uint64_t position, uint32_t length, uint8_t* dst) {
  // Only a single image read's pieces are gathered: the sum stays within its u32 count.
  if (run->kind == kind && run->position + run->length == position && run->dst + run->length == dst) {
    run->length += length;
    return 0;
  }
  // The new piece is recorded even when this flush fails.
  int rc = PieceRunFlush(run);
  run->kind = kind;
  run->position = position;
  run->length = length;
  run->dst = dst;
  return rc;
}
}  // namespace

int PieceRunAddFile(PieceRun* run, uint64_t position, uint32_t length, uint8_t* dst) {
  return AddPiece(run, PIECE_RUN_FILE, position, length, dst);
}

int PieceRunAddParent(PieceRun* run, uint64_t offset, uint32_t length, uint8_t* dst) {
  return AddPiece(run, PIECE_RUN_PARENT, offset, length, dst);
}
