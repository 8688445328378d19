// Block-map B+trees of data forks in B+tree format: the root in the inode's
// literal area and the long-form "BMAP" blocks below it. Leaves hold packed
// extent records, nodes hold u64 keys (file offsets) then u64 child
// pointers (AG-encoded blocks).
#pragma once
#include <cstdint>

#include "fs/xfs/xfs_extent.h"

struct XfsVolume;
struct XfsInodeCore;

const uint32_t XFS_BMAP_MAGIC = 0x424D4150;  // "BMAP"
const uint32_t XFS_BMAP_HEADER_SIZE = 24;
const uint32_t XFS_BMAP_ROOT_HEADER_SIZE = 4;
// Deeper trees than this cannot map a 2^54-block file; deeper means damage.
const uint32_t XFS_BMAP_MAX_LEVEL = 16;

struct XfsBtreeBlockHeader {
  uint32_t magic;        // 0x00 "BMAP"
  uint16_t level;        // 0x04 0 for a leaf
  uint16_t recordCount;  // 0x06
  uint64_t leftSibling;  // 0x08 (not followed)
  uint64_t rightSibling; // 0x10 (not followed)
};

// The in-inode root: {u16 level; u16 record count}.
struct XfsBtreeRootHeader {
  uint16_t level;
  uint16_t recordCount;
};

void XfsBtreeBlockToHost(const uint8_t* raw, XfsBtreeBlockHeader* out);
void XfsDirFreeToHost(const uint8_t* raw, XfsBtreeRootHeader* out);

// State of one extent collection over a data fork. With rows null only
// rowCount grows (the count pass).
struct XfsExtentWalk {
  const XfsVolume* volume;
  XfsExtent* rows;
  uint32_t rowCount;
  uint32_t rowLimit;    // more rows than this means a damaged tree
  uint64_t visits;      // B+tree blocks read so far
  uint64_t visitLimit;  // guard against trees that point back into themselves
  // B+tree leaves only: their records rise through the whole tree, each at
  // least one block long and clear of the one before, so the next record
  // starts at nextOffset or later; the blocks they map add up to
  // mappedBlocks, which may not pass blockLimit.
  uint64_t nextOffset;
  uint64_t mappedBlocks;
  uint64_t blockLimit;
};

void XfsExtentWalkInit(XfsExtentWalk* walk, const XfsVolume* volume, XfsExtent* rows);

// Rows of an extents-format fork: core's extent count records from the
// fork's start. ERR_BAD_LAYOUT when they do not fit into the fork.
int XfsCollectExtentsForkExtents(XfsExtentWalk* walk, const XfsInodeCore* core, const uint8_t* fork,
                                 uint32_t forkSize);
// Rows of a B+tree-format fork, in key order. Every block below the in-inode
// root holds records, and the records rise through the whole walk, so a block
// reached a second time fails at its first record: each block is read once.
// ERR_BAD_LAYOUT for an empty block, an empty record, a record that does not
// start after the one before, or more mapped blocks than walk->blockLimit.
int XfsCollectBtreeForkExtents(XfsExtentWalk* walk, const uint8_t* fork, uint32_t forkSize);
// Rows below one "BMAP" block that must be at `level`.
int XfsCollectBmapBlockExtents(XfsExtentWalk* walk, uint64_t agBlock, uint32_t level);

// The most blocks a file's data fork can map: those below its size, rounded
// up, and those it owns past it (preallocation), which the inode's block count
// includes; never more than the volume has.
uint64_t XfsMappableBlocks(const XfsVolume* volume, const XfsInodeCore* core);

// Count pass, allocation and fill pass over an extents or B+tree fork, then
// XfsPrepareExtents. *rows is MemAlloc'ed (null when there are none); the
// caller frees it. Any other fork format gives ERR_BAD_LAYOUT.
int XfsLoadExtents(const XfsVolume* volume, const XfsInodeCore* core, const uint8_t* fork, uint32_t forkSize,
                   XfsExtent** rows, uint32_t* rowCount);
