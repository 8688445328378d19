// Writes of the "COWD" types 5 to 8. New grain tables and grains go at the
// header's free sector, which then advances (and is written back at byte
// 28); directory entries lie at byte 2048. A child's new grains start from
// the parent's bytes, and the parent is never written.
#pragma once
#include <cstdint>

#include "image/cowd_image.h"

// Makes the files of an opened disk writable. ERR_OPEN_FAILED.
int CowdImageWriteEnable(CowdImage* r);

// One piece: [offset, offset + count) of its own range. The child form
// fills new grains from `parent` at `base` + their offset in the piece.
// A free sector that lies before the end of the directory or inside the
// file is ERR_BAD_FORMAT (a new structure there would overwrite the file).
int CowdPieceWrite(CowdPiece* p, uint64_t offset, uint32_t count, const void* data);
int CowdChildPieceWrite(CowdPiece* p, ImageHandle* parent, uint64_t base, uint64_t offset, uint32_t count,
                        const void* data);

// The type writes: ERR_OUT_OF_RANGE beyond the disk, then each piece's part.
int CowdSetImageWrite(CowdImage* r, uint64_t offset, uint32_t count, const void* data);
int CowdSetChildImageWrite(CowdImage* r, uint64_t offset, uint32_t count, const void* data);
int CowdImageWrite(CowdImage* r, uint64_t offset, uint32_t count, const void* data);
int CowdChildImageWrite(CowdImage* r, uint64_t offset, uint32_t count, const void* data);
