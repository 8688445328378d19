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
};

void XfsExtentWalkInit(XfsExtentWalk* walk, const XfsVolume* volume, XfsExtent* rows);

// Rows of an extents-format fork: core's extent count records from the
// fork's start. ERR_BAD_LAYOUT when they do not fit into the fork.
int XfsCollectExtentsForkExtents(XfsExtentWalk* walk, const XfsInodeCore* core, const uint8_t* fork,
                                 uint32_t forkSize);
// Rows of a B+tree-format fork, in key order.
int XfsCollectBtreeForkExtents(XfsExtentWalk* walk, const uint8_t* fork, uint32_t forkSize);
// Rows below one "BMAP" block that must be at `level`.
int XfsCollectBmapBlockExtents(XfsExtentWalk* walk, uint64_t agBlock, uint32_t level);

// Count pass, allocation and fill pass over an extents or B+tree fork, then
// XfsPrepareExtents. *rows is MemAlloc'ed (null when there are none); the
// caller frees it. Any other fork format gives ERR_BAD_LAYOUT.
int XfsLoadExtents(const XfsVolume* volume, const XfsInodeCore* core, const uint8_t* fork, uint32_t forkSize,
                   XfsExtent** rows, uint32_t* rowCount);
