// A "KDMV" sparse extent as the older, stricter VMDK reader takes it:
// version 1, flags 3, 128-sector grains, no compression, a capacity of at
// most 2^28 sectors, and two grain directories (header offsets 48 and 56)
// that must name identical tables.
#pragma once
#include <cstdint>

#include "image/grain_map.h"
#include "image/vmdk_sparse_header.h"
#include "support/host_file.h"

enum {
  LEGACY_GRAIN_SECTORS = 128,
  LEGACY_MAX_CAPACITY = 268435456,
};

struct LegacySparseExtent {
  FileHandle file;  // owned; null when closed
  VmdkSparseHeader header;
  uint32_t sectors;  // the header's capacity
  GrainMap map;      // through the directory at offset 48; parent and base set by the image
};

bool LegacySparseHeaderIsValid(const VmdkSparseHeader* h);

void LegacySparseExtentInit(LegacySparseExtent* e);
// Opens the extent in `file` (owned from here on, closed on failure too).
// split: the extent is named by a descriptor file and carries no
// descriptor; otherwise it carries one. ERR_READ_FAILED, ERR_BAD_FORMAT,
// ERR_SIZE_UNKNOWN or ERR_NO_MEMORY.
int LegacySparseExtentOpenFile(LegacySparseExtent* e, FileHandle file, bool split);
void LegacySparseExtentClose(LegacySparseExtent* e);

// For the shared disk operations (image/grain_disk.h).
inline void GrainPieceInit(LegacySparseExtent* e) { LegacySparseExtentInit(e); }
inline void GrainPieceClose(LegacySparseExtent* e) { LegacySparseExtentClose(e); }
