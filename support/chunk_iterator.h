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
