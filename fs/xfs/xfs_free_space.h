// The by-block free-space B+tree of an AG ("ABTB" blocks, short form):
//   header (16 bytes): u32 magic "ABTB"; u16 level (0 = leaf); u16 record
//           count; u32 left sibling; u32 right sibling (AG blocks, not followed)
//   leaf:   records {u32 start block in the AG; u32 block count} from byte 16
//   node:   keys shaped like records from byte 16, then u32 child blocks (in
//           the AG) from byte 16 + 8 * floor((block size - 16) / 12)
#pragma once
#include <cstdint>

struct ImageHandle;

const uint32_t XFS_ABTB_MAGIC = 0x41425442;  // "ABTB"
const uint32_t XFS_ABTB_HEADER_SIZE = 16;
const uint32_t XFS_ABTB_MAX_LEVEL = 16;

struct XfsFreeTreeHeader {
  uint32_t magic;
  uint16_t level;
  uint16_t recordCount;
  uint32_t leftSibling;
  uint32_t rightSibling;
};

void XfsFreeTreeHeaderToHost(const uint8_t* raw, XfsFreeTreeHeader* out);

// One AG's walk: where its blocks are and the bitmap to clear.
struct XfsFreeWalk {
  ImageHandle* image;
  uint32_t partitionStart;  // 512-byte sectors
  uint64_t agByteOffset;    // the AG's first byte within the volume
  uint64_t agFirstBlock;    // linear number of the AG's first block
  uint32_t agBlocks;        // blocks in a full AG
  uint32_t blockSize;
  uint8_t* bitmap;          // one bit per volume block, set = used
  uint64_t bitCount;        // bits in the bitmap
  uint32_t visits;          // blocks read so far in this AG
  uint64_t nextFree;        // records must start here or later (AG blocks)
};

// Clears the bits of every free extent recorded below the "ABTB" block at
// `agBlock`, which must be at `level`. Bits outside the AG and the bitmap are
// never touched. The tree keeps its records in rising block order, each free
// extent at least one block long and apart from the others, and every block
// below the root holds records; so across the whole walk each record must
// start at or after the end of the one before, a block reached twice fails at
// its first record, and the bits cleared never exceed the AG's size.
// walk->nextFree starts at 0. ERR_BAD_LAYOUT for a wrong magic or level, a
// record count past its block, an empty block below the root, an empty or
// backward or overlapping record, a pointer outside the AG or a walk longer
// than the AG.
int XfsClearFreeBlocks(XfsFreeWalk* walk, uint32_t agBlock, uint32_t level, bool isRoot);

// Clears bits [first, first + count) of a bitmap of bitCount bits, clamped to it.
void XfsClearBitRange(uint8_t* bitmap, uint64_t bitCount, uint64_t first, uint64_t count);
