// The ext2/3 block map, walked as runs of blocks.
#pragma once
#include <cstdint>

#include "fs/block_claims.h"
#include "fs/ext2/ext2_inode.h"

struct Ext2Volume;

// A run of file blocks [logical, logical + count) stored at volume blocks
// [physical, physical + count).
struct Ext2Run {
  uint64_t logical;
  uint64_t physical;
  uint64_t count;
  bool unwritten;  // allocated but never written (ext4): reads as zeros
};

// The block map of an ext2/3 inode: slots 0-11 name data blocks, slot 12 a
// block of pointers, 13 a block of pointer blocks, 14 one level more. One
// buffer per depth keeps the pointer block last read there.
struct Ext2BlockMap {
  uint32_t slots[EXT2_BLOCK_SLOTS];
  uint32_t* level[3];       // owned, allocated on first use
  uint64_t levelBlock[3];   // the block in level[d]; 0 when none
};

// Finds the first mapped block at or after `from` and below `limit`, and the
// blocks after it that follow on disk in the same pointer block. Every block
// number is checked against the volume (ERR_BAD_LAYOUT).
int Ext2BlockMapFind(Ext2Volume* volume, Ext2BlockMap* map, uint64_t from, uint64_t limit, Ext2Run* run,
                     bool* found);
void Ext2BlockMapRelease(Ext2BlockMap* map);

// Adds to `claims` every block the map names for file blocks below `limit`:
// the data blocks and the pointer blocks above them. A pointer outside the
// volume, or a block named twice, is ERR_BAD_LAYOUT, found before the walk
// goes on through the repeated part.
int Ext2BlockMapClaim(Ext2Volume* volume, const uint32_t slots[EXT2_BLOCK_SLOTS], uint64_t limit,
                      BlockClaims* claims);
