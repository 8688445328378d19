// The unallocated pieces of sparse and differencing images: they read from the
// parent image at the same virtual offset, or as zeros when there is none.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/chunk_iterator.h"

// Fills [offset, offset + count) of the virtual disk into dst from `parent`
// (ImageRead; its code on failure) or with zeros when parent is null.
int ParentFill(ImageHandle* parent, uint64_t offset, uint32_t count, void* dst);

// The same for the current piece of a ChunkIterator over the virtual disk:
// the piece's virtual offset is ChunkIteratorPosition(it), its length
// it->pieceLength.
int ParentFillPiece(ImageHandle* parent, const ChunkIterator* it, void* dst);
