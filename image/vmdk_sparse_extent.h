// One "KDMV" sparse extent of a VMDK image: grain directory, grain tables
// and grains (stored as they are, or zlib-compressed behind a marker).
//
// Grain directory: u32 entries at the header's directory sector, one per
// grain table; entry t is the sector of table t. Grain table: 512 u32
// entries; entry g is the sector of grain g of the table, 0 for a grain the
// extent does not hold. A table covers 512 x grain size sectors (its span).
// Compressed grain (header flag bit 16): at the grain's sector a 12-byte
// marker {u64 sector of the grain within the extent, u32 byte length}, then
// that many bytes of a zlib stream that inflates to one whole grain.
#pragma once
#include <cstdint>

#include <zlib.h>

#include "image/grain_map.h"
#include "image/image.h"
#include "image/vmdk_sparse_header.h"
#include "support/host_file.h"

enum {
  VMDK_GRAIN_MARKER_SIZE = 12,
};

struct VmdkSparseExtent {
  FileHandle file;  // owned; null when closed
  VmdkSparseHeader header;
  uint32_t sectors;           // from the extent line
  uint32_t firstSector;       // where the extent starts in the virtual disk
  GrainMap map;               // directory, table cache, parent
  bool compressed;
  z_stream* inflater;         // the image's stream, not owned
  uint8_t* compressedBuffer;  // 2 x grain bytes, owned (compressed extents)
  uint8_t* grainBuffer;       // one grain, owned (compressed extents)
  uint64_t cachedGrain;       // first sector of the grain in grainBuffer, or VMDK_NO_GRAIN
};

const uint64_t VMDK_NO_GRAIN = ~uint64_t(0);

void VmdkSparseExtentInit(VmdkSparseExtent* e);
// Opens the extent in `file`, which it then owns (closed on failure too).
// split: the extent belongs to a descriptor file that names several
// extents; otherwise the file carries the descriptor itself. sectors is the
// extent line's size. Every grain table is read and checked (against the
// redundant copy when there is one) and the file's length must match its
// last grain (uncompressed extents). ERR_READ_FAILED, ERR_NO_MEMORY,
// ERR_SIZE_UNKNOWN or ERR_BAD_FORMAT.
int VmdkSparseExtentOpenFile(VmdkSparseExtent* e, FileHandle file, bool split, ImageHandle* parent,
                             z_stream* inflater, uint32_t firstSector, uint32_t sectors);
// Reads [offset, offset + count) of the extent (bytes within the extent).
int VmdkSparseExtentRead(VmdkSparseExtent* e, uint64_t offset, uint32_t count, void* buffer);
void VmdkSparseExtentClose(VmdkSparseExtent* e);
