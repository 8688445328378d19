// Packed extent records (16 bytes, two big-endian u64 words) and the
// unpacked rows the readers keep: file offset, start and length in blocks.
#pragma once
#include <cstdint>

struct XfsVolume;

const uint32_t XFS_PACKED_EXTENT_SIZE = 16;
// Width of an extent's file offset, in blocks.
const uint32_t XFS_FILE_OFFSET_BITS = 54;

struct XfsExtent {
  uint64_t fileOffset;  // in blocks
  uint64_t startBlock;  // AG-encoded
  uint32_t blockCount;
  uint8_t unwritten;    // preallocated, reads as zeros
};

// Bit 127: unwritten flag; bits 73-126: file offset (54 bits); bits 21-72:
// start block (52 bits, AG-encoded); bits 0-20: block count (21 bits).
// Every output may be null.
void XfsUnpackExtent(const uint8_t* packed, uint64_t* fileOffset, uint64_t* startBlock, uint32_t* blockCount,
                     bool* unwritten);

// Unpacks recordCount records into rows[*rowCount...] when rows is given,
// and adds recordCount to *rowCount in any case.
void XfsUnpackExtentList(const uint8_t* packed, uint32_t recordCount, XfsExtent* rows, uint32_t* rowCount);

// Makes a collected row list safe to read by file offset: drops empty rows,
// sorts by file offset, and fails with ERR_BAD_LAYOUT when a row lies outside
// its AG or the volume, two rows cover the same part of the file, or two rows
// name the same block on disk.
int XfsPrepareExtents(const XfsVolume* volume, XfsExtent* rows, uint32_t* rowCount);
