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
  // Inflated grains held per image: at most VMDK_GRAIN_CACHE_SLOTS grains and
  // VMDK_GRAIN_CACHE_BYTES bytes (one grain when a single grain is larger, up
  // to GRAIN_MAX_SECTORS x 512 = 4 MiB), and never more grains than the
  // largest compressed extent spans. With the usual 64 KiB grains that is 64 grains
  // in 4 MiB, besides the buffer of two grains that holds one compressed grain.
  // (Grain tables are held by each extent's grain map: at most
  // GRAIN_TABLE_CACHE_SLOTS tables of 2 KiB, 8 MiB, and no more than it has.)
  VMDK_GRAIN_CACHE_SLOTS = 64,
  VMDK_GRAIN_CACHE_BYTES = 4 << 20,
};

struct VmdkSparseExtent;

// One inflated grain in the cache.
struct VmdkGrainSlot {
  uint8_t* data;                  // capacity bytes, owned
  const VmdkSparseExtent* owner;  // extent whose grain `data` holds, or null (free)
  uint64_t grainSector;           // that grain's first sector in its extent
  uint64_t lastUse;               // the inflater's use count when it was last read
};

// What the compressed extents of one image share: the zlib stream, the buffer
// of one compressed grain and the cache of inflated grains, in which the grain
// used least recently gives way. Small reads that go back and forth between
// grains (file-system metadata and file data) so inflate each grain once.
struct VmdkInflater {
  z_stream stream;              // set up for each grain, ended after it
  uint8_t* compressed;          // one marker and 2 x capacity bytes, owned
  uint32_t lastPacked;          // bytes of data behind the last marker read
  uint32_t capacity;            // bytes of the largest grain reserved
  uint32_t slotCount;           // slots with a buffer (the first slotCount)
  uint64_t uses;                // grain reads so far: the age of the slots
  VmdkGrainSlot slots[VMDK_GRAIN_CACHE_SLOTS];
};

void VmdkInflaterInit(VmdkInflater* z);
// Makes room for grains of grainBytes (the buffers only grow) and for as many
// cached grains as the bounds above allow for an extent of `grains` grains.
// ERR_NO_MEMORY when not even one grain fits; fewer cached grains than
// wanted when only some of their buffers can be had.
int VmdkInflaterReserve(VmdkInflater* z, uint32_t grainBytes, uint64_t grains);
void VmdkInflaterFree(VmdkInflater* z);

struct VmdkSparseExtent {
  FileHandle file;  // owned; null when closed
  VmdkSparseHeader header;
  uint32_t sectors;        // from the extent line
  uint32_t firstSector;    // where the extent starts in the virtual disk
  GrainMap map;            // directory, table cache, parent
  bool compressed;
  VmdkInflater* inflater;  // the image's, not owned
};

void VmdkSparseExtentInit(VmdkSparseExtent* e);
// Opens the extent in `file`, which it then owns (closed on failure too); a
// compressed extent reserves room for its grains in `inflater`.
// split: the extent belongs to a descriptor file that names several
// extents; otherwise the file carries the descriptor itself. sectors is the
// extent line's size. Every grain table is read and checked (against the
// redundant copy when there is one) and the file's length must match its
// last grain (uncompressed extents). ERR_READ_FAILED, ERR_NO_MEMORY,
// ERR_SIZE_UNKNOWN or ERR_BAD_FORMAT.
int VmdkSparseExtentOpenFile(VmdkSparseExtent* e, FileHandle file, bool split, ImageHandle* parent,
                             VmdkInflater* inflater, uint32_t firstSector, uint32_t sectors);
// Reads [offset, offset + count) of the extent (bytes within the extent).
int VmdkSparseExtentRead(VmdkSparseExtent* e, uint64_t offset, uint32_t count, void* buffer);
void VmdkSparseExtentClose(VmdkSparseExtent* e);
