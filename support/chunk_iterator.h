// Splits a byte range into pieces that never cross a multiple of the chunk size.
#pragma once
#include <cstdint>

struct ChunkIterator {
  uint32_t chunkIndex;     // chunk holding the current piece
  uint32_t offsetInChunk;  // offset of the piece within its chunk
  uint32_t pieceLength;    // bytes in the current piece
  uint32_t chunkSize;
  uint64_t start;
  uint64_t length;
  uint64_t remaining;      // bytes not yet passed, current piece included
};

struct ChunkIterator32 {
  uint32_t chunkIndex;
  uint32_t offsetInChunk;
  uint32_t pieceLength;
  uint32_t chunkSize;
  uint32_t start;
  uint32_t length;
  uint32_t remaining;
};

// chunkSize must be at least 1.
void ChunkIteratorInit(ChunkIterator* it, uint32_t chunkSize, uint64_t start, uint64_t length);
bool ChunkIteratorHasMore(const ChunkIterator* it);
void ChunkIteratorNext(ChunkIterator* it);
uint64_t ChunkIteratorPosition(const ChunkIterator* it);

void ChunkIterator32Init(ChunkIterator32* it, uint32_t chunkSize, uint32_t start, uint32_t length);
bool ChunkIterator32HasMore(const ChunkIterator32* it);
void ChunkIterator32Next(ChunkIterator32* it);
uint32_t ChunkIterator32Position(const ChunkIterator32* it);

// Bit maps: TestBit/SetBit least significant bit first; TestBitMsbFirst for HFS+.
inline bool TestBit(uint32_t n, const uint8_t* bytes) { return (bytes[n >> 3] >> (n & 7)) & 1; }
inline bool TestBitMsbFirst(uint32_t n, const uint8_t* bytes) { return (bytes[n >> 3] >> (7 - (n & 7))) & 1; }
inline void SetBit(uint32_t n, uint8_t* bytes, bool value) {
  if (value)
    bytes[n >> 3] |= uint8_t(1u << (n & 7));
  else
    bytes[n >> 3] &= uint8_t(~(1u << (n & 7)));
}
