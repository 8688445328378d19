/*
 * Walks a byte range as pieces that each stay inside one chunk. Init computes the first piece,
 * Next subtracts it and moves to the start of the next chunk, and HasMore ends the walk when
 * nothing remains. For example, chunk size 512, start 1000 and length 100 give chunk 1, offset
 * 488, 24 bytes, then chunk 2, offset 0, 76 bytes.
 */
#include "support/chunk_iterator.h"

void ChunkIteratorInit(ChunkIterator* it, uint32_t chunkSize, uint64_t start, uint64_t length) {
  it->chunkSize = chunkSize;
  it->chunkIndex = uint32_t(start / chunkSize);
  it->offsetInChunk = uint32_t(start % chunkSize);
  uint32_t room = chunkSize - it->offsetInChunk;
  // Length 0 gives an empty first piece, and HasMore is false at once.
  it->pieceLength = length < room ? uint32_t(length) : room;
  it->start = start;
  it->length = length;
  it->remaining = length;
}

bool ChunkIteratorHasMore(const ChunkIterator* it) { return it->remaining != 0; }

void ChunkIteratorNext(ChunkIterator* it) {
  it->remaining -= it->pieceLength;
  it->chunkIndex++;
  it->offsetInChunk = 0;
  // Every piece after the first starts at offset 0 and takes a whole chunk or what remains.
  it->pieceLength = it->remaining < it->chunkSize ? uint32_t(it->remaining) : it->chunkSize;
}

uint64_t ChunkIteratorPosition(const ChunkIterator* it) {
  return uint64_t(it->chunkIndex) * it->chunkSize + it->offsetInChunk;
}

void ChunkIterator32Init(ChunkIterator32* it, uint32_t chunkSize, uint32_t start, uint32_t length) {
  it->chunkSize = chunkSize;
  it->chunkIndex = start / chunkSize;
  it->offsetInChunk = start % chunkSize;
  uint32_t room = chunkSize - it->offsetInChunk;
  it->pieceLength = length < room ? length : room;
  it->start = start;
  it->length = length;
  it->remaining = length;
}

bool ChunkIterator32HasMore(const ChunkIterator32* it) { return it->remaining != 0; }

void ChunkIterator32Next(ChunkIterator32* it) {
  it->remaining -= it->pieceLength;
  it->chunkIndex++;
  it->offsetInChunk = 0;
  it->pieceLength = it->remaining < it->chunkSize ? it->remaining : it->chunkSize;
}

uint32_t ChunkIterator32Position(const ChunkIterator32* it) {
  return it->chunkIndex * it->chunkSize + it->offsetInChunk;
}
