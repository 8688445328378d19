// A file read as stretches: stored data, or a hole where its file system maps
// no data (a gap in the map, an unwritten extent, a sparse run), which reads
// as zeros and which a copy can leave out.
#pragma once
#include <cstdint>

// Bytes from `position` up to the start of block `endBlock` (blocks of
// `blockSize` bytes, endBlock past the block holding position), but never past
// the file's `size` (position is below size). No product overflows, whatever
// the block numbers.
inline uint64_t BytesToBlock(uint64_t position, uint64_t size, uint32_t blockSize, uint64_t endBlock) {
  uint64_t block = position / blockSize;
  uint64_t blockStart = block * blockSize;
  uint64_t toEnd = size - blockStart;  // from this block's start to the end of the file
  uint64_t blocks = endBlock - block;
  if (blocks > (toEnd - 1) / blockSize) return size - position;  // the stretch reaches the end
  return blocks * blockSize - (position - blockStart);
}
