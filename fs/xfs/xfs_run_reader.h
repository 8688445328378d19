// Turns a file's extent rows into bytes: the one place where file offsets
// are mapped to disk. Blocks no row maps (holes) and blocks of unwritten
// extents read as zeros.
#pragma once
#include <cstdint>

#include "fs/xfs/xfs_extent.h"

struct XfsVolume;

// Reads `count` bytes at byte `position` of the file into buffer. rows must
// have passed XfsPrepareExtents (sorted, inside the volume, no overlap).
// Each stretch that is contiguous on disk costs one image read.
int XfsReadRuns(const XfsVolume* volume, const XfsExtent* rows, uint32_t rowCount, uint64_t position, uint32_t count,
                void* buffer);
// The stretch at byte `position` of a file of `size` bytes (position below
// size): *hole is true for a gap between rows, past the last row or in an
// unwritten row; *length counts the bytes up to where that changes or the
// file ends.
void XfsRunStretch(const XfsVolume* volume, const XfsExtent* rows, uint32_t rowCount, uint64_t position, uint64_t size,
                   bool* hole, uint64_t* length);
