// A file's data as runs of blocks, from either form of block mapping (block
// maps of ext2/3, extent trees of ext4), and the one reader that turns runs
// into bytes: blocks no run covers (holes) and unwritten runs read as zeros.
#pragma once
#include <cstdint>

#include "fs/ext2/ext2_block_map.h"
#include "fs/ext2/ext2_inode.h"

enum : uint8_t {
  EXT2_MAP_BLOCKS = 1,   // block map
  EXT2_MAP_EXTENTS = 0,  // extent tree, gathered into a run list at open
};

// The runs of one inode in increasing logical order, cut at `limit` blocks.
struct Ext2RunSource {
  uint8_t kind;           // EXT2_MAP_BLOCKS or EXT2_MAP_EXTENTS
  uint64_t limit;         // blocks of the file (size rounded up)
  uint64_t next;          // where the next search of the block map starts
  Ext2BlockMap blockMap;
  Ext2Run* extents;       // owned
  uint32_t extentCount;
  uint32_t extentIndex;   // the next extent to hand out
};

// Prepares the runs of an inode; with the extent flag the whole tree is read
// and checked here (ERR_BAD_LAYOUT for a damaged node, ERR_NO_MEMORY). With
// `claims`, every block the map names below the limit (data and map blocks)
// is claimed in it first, and a block named twice, within the map or by what
// was claimed before, is ERR_BAD_LAYOUT. The source is to be closed either way.
int Ext2RunSourceOpen(Ext2Volume* volume, Ext2RunSource* source, const Ext2Inode* inode, uint64_t limit,
                      BlockClaims* claims);
// The next run; *found is false when no run is left below the limit.
int Ext2RunSourceNext(Ext2Volume* volume, Ext2RunSource* source, Ext2Run* run, bool* found);
void Ext2RunSourceClose(Ext2RunSource* source);

// Sequential reader over a run source.
struct Ext2RunReader {
  Ext2RunSource source;
  Ext2Run run;             // the run at or after the read position
  bool haveRun;
  bool runsEnded;          // no run left: the rest of the file is a hole
  uint64_t position;       // bytes delivered
  uint64_t size;           // bytes in the file
};

int Ext2RunReaderOpen(Ext2Volume* volume, Ext2RunReader* reader, const Ext2Inode* inode, uint64_t size);
// Copies the next `count` bytes; asking beyond the size is ERR_OUT_OF_RANGE.
int Ext2RunReaderRead(Ext2Volume* volume, Ext2RunReader* reader, uint32_t count, uint8_t* buffer);
// Steps over the holes at the read position (no run, or unwritten runs)
// without reading them: *skipped gets their bytes, *stored the bytes of data
// that follow up to the next hole or the end (0 at the end).
int Ext2RunReaderSkipHole(Ext2Volume* volume, Ext2RunReader* reader, uint64_t* skipped, uint64_t* stored);
void Ext2RunReaderClose(Ext2RunReader* reader);
