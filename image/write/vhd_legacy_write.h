// Writes into the older fixed-layout dynamic (IMG_LEGACY_VHD_DYNAMIC) and
// differencing (IMG_LEGACY_VHD_DIFF) VHD files. Nothing of the program calls
// them; the records are opened for writing here and read back through the
// readers of image/vhd_legacy.h.
#pragma once
#include <cstdint>

#include "image/vhd_legacy.h"

// Opens an existing file for reading and writing with the reader's checks
// (ERR_OPEN_FAILED when it cannot be opened). On failure the record is closed.
int LegacyVhdDynamicImageOpenForWrite(LegacyVhdDynamicImage* r, const char* path);
int LegacyVhdDiffImageOpenForWrite(LegacyVhdDiffImage* r, const char* path);

// Writes count bytes of data at the virtual offset: ERR_OUT_OF_RANGE past the
// disk (nothing written), then one per-block write per 2 MiB block touched;
// the first failure is returned.
int LegacyVhdDynamicImageWrite(LegacyVhdDynamicImage* r, uint64_t offset, uint32_t count, const void* data);
int LegacyVhdDiffImageWrite(LegacyVhdDiffImage* r, uint64_t offset, uint32_t count, const void* data);

// One piece [offsetInBlock, + length) of block blockIndex. An unallocated
// block is appended where the footer stood (bitmap sector, 2 MiB of zeros,
// the footer again) and entered in the table, unless the data is all zeros
// (for the differencing disk: and so is the parent's range). Then each
// sector piece is written and its bitmap bit set; the differencing writer
// merges a partial piece of a sector not yet stored into the parent's sector.
// Errors: ERR_OUT_OF_RANGE (a piece outside the block or the table),
// ERR_BAD_FORMAT (a file whose footer does not end it on a 511-byte tail),
// ERR_NO_MEMORY, ERR_SIZE_UNKNOWN, ERR_APPEND_FAILED (appending the block or
// its table entry), ERR_WRITE_FAILED (a data sector or the bitmap's
// write-back), ERR_READ_FAILED (the bitmap's read), or the parent's read error.
int LegacyVhdDynamicWriteBlock(LegacyVhdDynamicImage* r, uint32_t blockIndex, uint32_t offsetInBlock,
                               uint32_t length, const uint8_t* data);
int LegacyVhdDiffWriteBlock(LegacyVhdDiffImage* r, uint32_t blockIndex, uint32_t offsetInBlock, uint32_t length,
                            const uint8_t* data);
