// The volume blocks one inode's map names, gathered to find a block named
// twice. On a sound volume the data blocks of an inode and the blocks of its
// map (pointer blocks, extent tree nodes) are all distinct; a map that names
// a block again claims blocks without end from a few blocks of the image.
#pragma once
#include <cstdint>

struct Ext2Claim {
  uint64_t first;  // volume block
  uint64_t count;
};

// Rows in the order they were named, sorted and folded at every check. A
// check runs whenever the rows have doubled since the last one, so a repeat
// is found before the rows grow to twice what they held when it was named.
struct Ext2Claims {
  Ext2Claim* rows;  // owned
  uint64_t count;
  uint64_t capacity;
  uint64_t checkAt;  // rows at which the next check runs
};

// Adds blocks [first, first + count). ERR_BAD_LAYOUT when they meet blocks
// already claimed (found at once for the last row, else at the next check),
// ERR_NO_MEMORY.
int Ext2ClaimsAdd(Ext2Claims* claims, uint64_t first, uint64_t count);
// Sorts the rows by block, refuses any overlap (ERR_BAD_LAYOUT) and folds
// rows that touch into one.
int Ext2ClaimsCheck(Ext2Claims* claims);
void Ext2ClaimsFree(Ext2Claims* claims);
