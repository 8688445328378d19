// ext4 extent trees. A node is a 12-byte header and 12-byte entries; the root
// node is i_block (60 bytes), every other node fills one block.
#pragma once
#include <cstdint>

#include "fs/ext2/ext2_runs.h"

const uint16_t EXT2_EXTENT_MAGIC = 0xF30A;
const uint32_t EXT2_EXTENT_HEADER_SIZE = 12;
const uint32_t EXT2_EXTENT_ENTRY_SIZE = 12;
// The deepest tree the format allows (the root's depth field).
const uint16_t EXT2_EXTENT_MAX_DEPTH = 5;
// A leaf length above this marks an unwritten extent of (length - this) blocks.
const uint16_t EXT2_EXTENT_INIT_MAX_LENGTH = 32768;

struct Ext2ExtentHeader {
  uint16_t magic;    // +0 0xF30A
  uint16_t entries;  // +2 entries in use
  uint16_t max;      // +4 entries the node has room for
  uint16_t depth;    // +6 0 for a leaf, else levels of index nodes below
};

// Index entry (depth > 0)
struct Ext2ExtentIndex {
  uint32_t logical;  // +0 ei_block: first file block below this entry
  uint64_t child;    // +4 ei_leaf_lo (u32), +8 ei_leaf_hi (u16): block of the child node
};

// Leaf entry (depth 0)
struct Ext2ExtentLeaf {
  uint32_t logical;   // +0 ee_block: first file block
  uint16_t length;    // +4 ee_len: blocks, above 32768 an unwritten extent
  uint64_t physical;  // +6 ee_start_hi (u16), +8 ee_start_lo (u32)
};

// Decodes a node header and checks it against the node's size: magic, and
// 12 + 12 x entries and 12 + 12 x max within the node, entries <= max.
int Ext2ParseExtentHeader(const uint8_t* node, uint32_t nodeSize, Ext2ExtentHeader* out);
void Ext2ParseExtentIndex(const uint8_t* entry, Ext2ExtentIndex* out);
void Ext2ParseExtentLeaf(const uint8_t* entry, Ext2ExtentLeaf* out);

// Walks the tree rooted in i_block and gathers its leaf extents, in logical
// order, cut at `limit` file blocks, into an owned array (MemFree). Checks
// every node (depth, counts, child blocks in the volume, children one level
// down), every extent (non-zero length, blocks inside the volume) and that
// extents do not overlap or go backwards. With `nodes`, the block of every
// node read below the root is added to it (see BlockClaimsAdd). ERR_BAD_LAYOUT
// or ERR_NO_MEMORY.
int Ext2CollectExtents(Ext2Volume* volume, const uint8_t* root, uint64_t limit, Ext2Run** runs, uint32_t* count,
                       BlockClaims* nodes);
