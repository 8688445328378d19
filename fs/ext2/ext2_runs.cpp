// Run sources over both mapping forms, and the shared reader that turns runs
// into bytes with holes as zeros.
#include <cstring>

#include "fs/ext2/ext2_extent.h"
#include "fs/ext2/ext2_internal.h"
#include "fs/ext2/ext2_runs.h"
#include "fs/file_stretch.h"
#include "fs/run_merge.h"
#include "support/memory.h"

namespace {
// Extents end at 32,768 blocks.
bool JoinRun(Ext2Run* last, const Ext2Run& run) {
  if (last->unwritten != run.unwritten || last->logical + last->count != run.logical ||
      last->physical + last->count != run.physical)
    return false;
  last->count += run.count;
  return true;
}
}  // namespace

int Ext2RunSourceOpen(Ext2Volume* volume, Ext2RunSource* source, const Ext2Inode* inode, uint64_t limit,
                      BlockClaims* claims) {
  std::memset(source, 0, sizeof(*source));
  source->limit = limit;
  // Encrypted blocks hold cipher text, never shown as names or content.
  if (inode->flags & EXT2_INODE_FLAG_ENCRYPT) return ERR_UNSUPPORTED;
  // Inline data lives in an extended attribute and cannot be read as blocks.
  if (inode->flags & EXT2_INODE_FLAG_INLINE_DATA) return ERR_BAD_LAYOUT;
  if (!(inode->flags & EXT2_INODE_FLAG_EXTENTS)) {
    source->kind = EXT2_MAP_BLOCKS;
    for (uint32_t k = 0; k < EXT2_BLOCK_SLOTS; ++k) source->blockMap.slots[k] = Ext2InodeSlot(inode, k);
    return claims ? Ext2BlockMapClaim(volume, source->blockMap.slots, limit, claims) : 0;
  }
  source->kind = EXT2_MAP_EXTENTS;
  int rc = Ext2CollectExtents(volume, inode->block, limit, &source->extents, &source->extentCount, claims);
  if (rc == 0) source->extentCount = MergeContinuingRows(source->extents, source->extentCount, JoinRun);
  // The data runs, after the node blocks the tree walk claimed.
  for (uint32_t i = 0; rc == 0 && claims && i < source->extentCount; ++i)
    rc = BlockClaimsAdd(claims, source->extents[i].physical, source->extents[i].count);
  return rc;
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
  // A file that names a block twice reads that block's bytes twice.
  int rc = Ext2RunSourceOpen(volume, &reader->source, inode, Ext2BlocksFor(volume, size), nullptr);
  if (rc != 0) Ext2RunReaderClose(reader);
  return rc;
}

namespace {
// Moves to the run that holds or follows file block `logical`.
int ReachRun(Ext2Volume* volume, Ext2RunReader* reader, uint64_t logical) {
  while (!reader->runsEnded && (!reader->haveRun || logical >= reader->run.logical + reader->run.count)) {
    bool found = false;
    int rc = Ext2RunSourceNext(volume, &reader->source, &reader->run, &found);
    if (rc != 0) return rc;
    reader->haveRun = found;
    reader->runsEnded = !found;
  }
  return 0;
}

// The stretch at the read position (which is below the size): a hole before
// the next run, after the last one or in an unwritten run, or stored data to
// the end of its run.
int Stretch(Ext2Volume* volume, Ext2RunReader* reader, bool* hole, uint64_t* length) {
  const uint64_t logical = reader->position / volume->blockSize;
  int rc = ReachRun(volume, reader, logical);
  if (rc != 0) return rc;
  const Ext2Run& run = reader->run;
  if (!reader->haveRun) {
    *hole = true;
    *length = reader->size - reader->position;
    return 0;
  }
  *hole = logical < run.logical || run.unwritten;
  uint64_t endBlock = logical < run.logical ? run.logical : run.logical + run.count;
  *length = BytesToBlock(reader->position, reader->size, volume->blockSize, endBlock);
  return 0;
}
}  // namespace

int Ext2RunReaderSkipHole(Ext2Volume* volume, Ext2RunReader* reader, uint64_t* skipped, uint64_t* stored) {
  *skipped = 0;
  *stored = 0;
  while (reader->position < reader->size) {
    bool hole = false;
    uint64_t length = 0;
    int rc = Stretch(volume, reader, &hole, &length);
    if (rc != 0) return rc;
    if (!hole) {
      *stored = length;
      return 0;
    }
    reader->position += length;
    *skipped += length;
  }
  return 0;
}

int Ext2RunReaderRead(Ext2Volume* volume, Ext2RunReader* reader, uint32_t count, uint8_t* buffer) {
  if (count > reader->size - reader->position) return ERR_OUT_OF_RANGE;
  const uint32_t blockSize = volume->blockSize;
  while (count > 0) {
    bool hole = false;
    uint64_t length = 0;
    int rc = Stretch(volume, reader, &hole, &length);
    if (rc != 0) return rc;
    uint32_t piece = length < count ? uint32_t(length) : count;
    if (hole) {
      std::memset(buffer, 0, piece);
    } else {
      // The rest of the run, or what is asked for, as one image read from the
      // byte it starts at.
      uint64_t logical = reader->position / blockSize;
      uint32_t offset = uint32_t(reader->position % blockSize);
      uint64_t physical = reader->run.physical + (logical - reader->run.logical);
      uint64_t blocks = (uint64_t(offset) + piece + blockSize - 1) / blockSize;
      if (!Ext2BlockInVolume(volume, physical, blocks)) return ERR_BAD_LAYOUT;
      rc = ImageRead(volume->image, Ext2BlockOffset(volume->startSector, blockSize, physical) + offset, piece, buffer);
      if (rc != 0) return rc;
    }
    buffer += piece;
    count -= piece;
    reader->position += piece;
  }
  return 0;
}

void Ext2RunReaderClose(Ext2RunReader* reader) {
  Ext2RunSourceClose(&reader->source);
  std::memset(reader, 0, sizeof(*reader));
}
