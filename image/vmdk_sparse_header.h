// The header at the start of every "KDMV" sparse extent file (little-endian;
// sector numbers count 512-byte sectors from the start of the file):
//    0  4  magic 0x564D444B ("KDMV" in file order)
//    4  4  version
//    8  4  flags; bit 16: every grain is stored compressed
//   12  8  capacity in sectors
//   20  8  grain size in sectors
//   28  8  descriptor offset (1: embedded at sector 1, 0: none)
//   36  8  descriptor size in sectors
//   44  4  grain table entries (512)
//   48  8  redundant grain directory offset (0: no copy)
//   56  8  grain directory offset
//   64  8  overhead: sectors of the file before any grain
//   72  1  unclean shutdown
//   73  4  line-end check bytes 0A 20 0D 0A
//   77  2  compression algorithm (0 none, 1 deflate)
//   79  1  first padding byte
#pragma once
#include <cstdint>

enum {
  VMDK_SPARSE_MAGIC = 0x564D444B,
  VMDK_SPARSE_HEADER_READ_SIZE = 80,
  VMDK_SPARSE_HEADER_SECTORS = 1,
  VMDK_GRAIN_TABLE_ENTRIES = 512,
  VMDK_FLAG_COMPRESSED = 1u << 16,
};

struct VmdkSparseHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t flags;
  uint64_t capacity;
  uint64_t grainSize;
  uint64_t descriptorOffset;
  uint64_t descriptorSize;
  uint32_t grainTableEntries;
  uint64_t redundantDirectoryOffset;
  uint64_t directoryOffset;
  uint64_t overhead;
  uint8_t uncleanShutdown;
  uint8_t lineEndBytes[4];
  uint16_t compressAlgorithm;
  uint8_t firstPadding;
};

// Parses the first VMDK_SPARSE_HEADER_READ_SIZE bytes of a file.
void VmdkSparseHeaderParse(const uint8_t* bytes, VmdkSparseHeader* out);

// The checks shared by every reader of this header: magic, the descriptor
// offset and size pair (low 32 bits: offset 1 with 1 to 64 sectors, or 0
// with 0), 512 grain table entries, and bytes 72 to 79 equal to
// 00 0A 20 0D 0A followed by compression 0 or 1 and a zero padding byte.
bool VmdkSparseHeaderCommonChecks(const VmdkSparseHeader* h);

// The descriptor reader's check: the common ones and version 1 or 3. Grain
// size and flags are not looked at here.
bool VmdkSparseHeaderIsValid(const VmdkSparseHeader* h);
