// Run sources over both mapping forms, and the shared reader that turns runs
// into bytes with holes as zeros.
#include <cstring>

#include "fs/ext2/ext2_extent.h"
#include "fs/ext2/ext2_internal.h"
#include "fs/ext2/ext2_runs.h"
#include "support/memory.h"

int Ext2RunSourceOpen(Ext2Volume* volume, Ext2RunSource* source, const Ext2Inode* inode, uint64_t limit) {
  std::memset(source, 0, sizeof(*source));
  source->limit = limit;
  // Encrypted blocks hold cipher text, never shown as names or content.
  if (inode->flags & EXT2_INODE_FLAG_ENCRYPT) return ERR_UNSUPPORTED;
  // Inline data lives in an extended attribute and cannot be read as blocks.
  if (inode->flags & EXT2_INODE_FLAG_INLINE_DATA) return ERR_BAD_LAYOUT;
  if (inode->flags & EXT2_INODE_FLAG_EXTENTS) {
    source->kind = EXT2_MAP_EXTENTS;
    return Ext2CollectExtents(volume, inode->block, limit, &source->extents, &source->extentCount);
  }
  source->kind = EXT2_MAP_BLOCKS;
  for (uint32_t k = 0; k < EXT2_BLOCK_SLOTS; ++k) source->blockMap.slots[k] = Ext2InodeSlot(inode, k);
  return 0;
}

int Ext2RunSourceNext(Ext2Volume* volume, Ext2RunSource* source, Ext2Run* run, bool* found) {
  if (source->kind == EXT2_MAP_EXTENTS) {
    *found = source->extentIndex < source->extentCount;
    if (*found) *run = source->extents[source->extentIndex++];
    return 0;
  }
  int rc = Ext2BlockMapFind(volume, &source->blockMap, source->next, source->limit, run, found);
  if (rc == 0 && *found) source->next = run->logical + run->count;
  return rc;
}

void Ext2RunSourceClose(Ext2RunSource* source) {
  MemFree(source->extents);
  Ext2BlockMapRelease(&source->blockMap);
  std::memset(source, 0, sizeof(*source));
}

int Ext2RunReaderOpen(Ext2Volume* volume, Ext2RunReader* reader, const Ext2Inode* inode, uint64_t size) {
  std::memset(reader, 0, sizeof(*reader));
  reader->size = size;
  if (size == 0) {
    // Nothing to read: no map is looked at.
    reader->runsEnded = true;
    return 0;
  }
  int rc = Ext2RunSourceOpen(volume, &reader->source, inode, Ext2BlocksFor(volume, size));
  if (rc == 0) {
    reader->block = static_cast<uint8_t*>(MemAlloc(volume->blockSize));
    if (!reader->block) rc = ERR_NO_MEMORY;
  }
  if (rc != 0) Ext2RunReaderClose(reader);
  return rc;
}

int Ext2RunReaderRead(Ext2Volume* volume, Ext2RunReader* reader, uint32_t count, uint8_t* buffer) {
  if (count > reader->size - reader->position) return ERR_OUT_OF_RANGE;
  const uint32_t blockSize = volume->blockSize;
  while (count > 0) {
    uint64_t logical = reader->position / blockSize;
    uint32_t offset = uint32_t(reader->position % blockSize);
    // Move to the run that holds or follows this block.
    while (!reader->runsEnded && (!reader->haveRun || logical >= reader->run.logical + reader->run.count)) {
      bool found = false;
      int rc = Ext2RunSourceNext(volume, &reader->source, &reader->run, &found);
      if (rc != 0) return rc;
      reader->haveRun = found;
      reader->runsEnded = !found;
    }
    const Ext2Run& run = reader->run;
    uint32_t piece;
    if (!reader->haveRun || logical < run.logical || run.unwritten) {
      // A hole (before the next run or after the last) or an unwritten run: zeros.
      uint32_t zeros = count;
      if (reader->haveRun) {
        uint64_t endBlock = logical < run.logical ? run.logical : run.logical + run.count;
        uint64_t available = endBlock * blockSize - reader->position;
        if (available < zeros) zeros = uint32_t(available);
      }
      std::memset(buffer, 0, zeros);
      piece = zeros;
    } else {
      uint64_t physical = run.physical + (logical - run.logical);
      uint64_t blocksLeft = run.logical + run.count - logical;
      if (offset == 0 && count >= blockSize) {
        // Whole blocks go straight into the caller's buffer.
        uint64_t blocks = count / blockSize;
        if (blocks > blocksLeft) blocks = blocksLeft;
        int rc = Ext2ReadBlocks(volume, physical, uint32_t(blocks), buffer);
        if (rc != 0) return rc;
        piece = uint32_t(blocks) * blockSize;
      } else {
        if (!reader->buffered || reader->bufferedBlock != physical) {
          reader->buffered = false;
          int rc = Ext2ReadBlock(volume, physical, reader->block);
          if (rc != 0) return rc;
          reader->buffered = true;
          reader->bufferedBlock = physical;
        }
        piece = blockSize - offset;
        if (piece > count) piece = count;
        std::memcpy(buffer, reader->block + offset, piece);
      }
    }
    buffer += piece;
    count -= piece;
    reader->position += piece;
  }
  return 0;
}

void Ext2RunReaderClose(Ext2RunReader* reader) {
  Ext2RunSourceClose(&reader->source);
  MemFree(reader->block);
  std::memset(reader, 0, sizeof(*reader));
}
