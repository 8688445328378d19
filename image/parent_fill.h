// The unallocated pieces of sparse and differencing images: they read from the
// parent image at the same virtual offset, or as zeros when there is none.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/chunk_iterator.h"
#include "support/host_file.h"

// Fills [offset, offset + count) of the virtual disk into dst from `parent`
// (ImageRead; its code on failure) or with zeros when parent is null.
int ParentFill(ImageHandle* parent, uint64_t offset, uint32_t count, void* dst);

// The same for the current piece of a ChunkIterator over the virtual disk:
// the piece's virtual offset is ChunkIteratorPosition(it), its length
// it->pieceLength.
int ParentFillPiece(ImageHandle* parent, const ChunkIterator* it, void* dst);

// Gathers the pieces of one image read so that pieces which come from one
// place (the file at consecutive positions, or the parent at consecutive
// virtual offsets) into consecutive bytes of the buffer go out as one
// transfer: consecutive allocated grains, blocks or clusters are one host read.
enum PieceRunKind { PIECE_RUN_NONE, PIECE_RUN_FILE, PIECE_RUN_PARENT };
struct PieceRun {
  FileHandle file;       // not owned
  ImageHandle* parent;   // not owned; null: parent pieces are zeros
  PieceRunKind kind;
  uint64_t position;     // file position or virtual offset of the first byte
  uint32_t length;
  uint8_t* dst;
};

void PieceRunInit(PieceRun* run, FileHandle file, ImageHandle* parent);
// Adds `length` bytes at file `position` (ERR_READ_FAILED when a read fails).
int PieceRunAddFile(PieceRun* run, uint64_t position, uint32_t length, uint8_t* dst);
// Adds `length` bytes of the parent at virtual `offset` (or zeros).
int PieceRunAddParent(PieceRun* run, uint64_t offset, uint32_t length, uint8_t* dst);
// Transfers what is pending; call before anything else writes the buffer and at the end.
int PieceRunFlush(PieceRun* run);
