/*
 * Collects the extents of a file's data fork into rows. An extents-format fork is unpacked
 * straight from the inode; a B+tree fork is walked from its in-inode root down through "BMAP"
 * blocks, recursing per child pointer and appending only leaf records, in key order.
 * XfsLoadExtents runs the same walk twice: a count pass with null rows, then a fill pass into an
 * array of exactly that size, then XfsPrepareExtents. XfsExtentWalk carries the counters and
 * limits shared by every level of the recursion.
 */
#include "fs/xfs/xfs_bmap_btree.h"

#include "fs/xfs/xfs_inode.h"
#include "fs/xfs/xfs_volume.h"
#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/memory.h"

// The sibling links are decoded but the walk moves only through child pointers.
void XfsBtreeBlockToHost(const uint8_t* raw, XfsBtreeBlockHeader* out) {
  out->magic = ReadBe32(raw + 0x00);
  out->level = ReadBe16(raw + 0x04);
  out->recordCount = ReadBe16(raw + 0x06);
  out->leftSibling = ReadBe64(raw + 0x08);
  out->rightSibling = ReadBe64(raw + 0x10);
}

void XfsDirFreeToHost(const uint8_t* raw, XfsBtreeRootHeader* out) {
  out->level = ReadBe16(raw);
  out->recordCount = ReadBe16(raw + 2);
}

void XfsExtentWalkInit(XfsExtentWalk* walk, const XfsVolume* volume, XfsExtent* rows) {
  walk->volume = volume;
  walk->rows = rows;
  walk->rowCount = 0;
  // Non-empty, non-overlapping extents cannot outnumber the volume's blocks.
  walk->rowLimit = uint32_t(volume->dataBlocks);
  walk->visits = 0;
  // A tree cannot hold more blocks than the volume, so this caps reads from looping trees.
  walk->visitLimit = volume->dataBlocks;
  walk->nextOffset = 0;
  walk->mappedBlocks = 0;
  // Default cap; XfsLoadExtents narrows it to XfsMappableBlocks.
  walk->blockLimit = volume->dataBlocks;
}

// With 4096-byte blocks, size 10000 gives 2 + 1 = 3 blocks, and a block count of 5 gives 8. The
// test is written as a subtraction so the sum cannot overflow; when it fails the volume size stays
// the limit.
uint64_t XfsMappableBlocks(const XfsVolume* volume, const XfsInodeCore* core) {
  uint64_t sizeBlocks = (core->size >> volume->blockLog) + ((core->size & (volume->blockSize - 1)) != 0);
  uint64_t limit = volume->dataBlocks;
  if (sizeBlocks < limit && core->blockCount < limit - sizeBlocks) limit = sizeBlocks + core->blockCount;
  return limit;
}

namespace {

int AppendRecords(XfsExtentWalk* walk, const uint8_t* packed, uint32_t count) {
  // rowCount never passes rowLimit, so the subtraction cannot wrap; in the count pass rows is null
  // and only rowCount grows.
  if (count > walk->rowLimit - walk->rowCount) return ERR_BAD_LAYOUT;
  XfsUnpackExtentList(packed, count, walk->rows, &walk->rowCount);
  return 0;
}

// A B+tree leaf's records, checked against the ones before them in the walk.
int AppendLeafRecords(XfsExtentWalk* walk, const uint8_t* packed, uint32_t count) {
  // Every record is checked before any is appended, so a failing leaf adds no rows.
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t fileOffset;
    uint32_t blockCount;
    XfsUnpackExtent(packed + uint64_t(i) * XFS_PACKED_EXTENT_SIZE, &fileOffset, nullptr, &blockCount, nullptr);
    // A record at offset 10 with 4 blocks sets nextOffset to 14, so a following record at 12
    // fails; a block reached again repeats earlier offsets and fails the same way.
    if (blockCount == 0 || fileOffset < walk->nextOffset) return ERR_BAD_LAYOUT;
    walk->nextOffset = fileOffset + blockCount;
    walk->mappedBlocks += blockCount;
    if (walk->mappedBlocks > walk->blockLimit) return ERR_BAD_LAYOUT;
  }
  return AppendRecords(walk, packed, count);
}

// Follows the child pointers of a node (the root or a "BMAP" block): the
// pointer array starts after room for maxRecords keys.
int WalkChildren(XfsExtentWalk* walk, const uint8_t* records, uint32_t maxRecords, uint32_t count,
                 uint32_t childLevel) {
  // Pointers follow room for maxRecords keys, not count keys: a 68-byte fork gives maxRecords (68
  // - 4) / 16 = 4, so pointers start 32 bytes after the keys.
  const uint8_t* pointers = records + uint64_t(maxRecords) * 8;
  for (uint32_t i = 0; i < count; ++i) {
    // Each child is expected one level lower, so recursion depth is bounded by the root level, at
    // most 16.
    int rc = XfsCollectBmapBlockExtents(walk, ReadBe64(pointers + uint64_t(i) * 8), childLevel);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int XfsCollectExtentsForkExtents(XfsExtentWalk* walk, const XfsInodeCore* core, const uint8_t* fork,
                                 uint32_t forkSize) {
  // Each packed record takes XFS_PACKED_EXTENT_SIZE bytes, and all of them must lie inside the
  // fork.
  if (core->extentCount > forkSize / XFS_PACKED_EXTENT_SIZE) return ERR_BAD_LAYOUT;
  return AppendRecords(walk, fork, core->extentCount);
}

int XfsCollectBtreeForkExtents(XfsExtentWalk* walk, const uint8_t* fork, uint32_t forkSize) {
  if (forkSize < XFS_BMAP_ROOT_HEADER_SIZE) return ERR_BAD_LAYOUT;
  XfsBtreeRootHeader root;
  XfsDirFreeToHost(fork, &root);
  // Each key/pointer pair takes 16 bytes of the fork after the 4-byte root header.
  uint32_t maxRecords = (forkSize - XFS_BMAP_ROOT_HEADER_SIZE) / 16;
  // A root of level 0 would leave no blocks below it, so it is rejected.
  if (root.level == 0 || root.level > XFS_BMAP_MAX_LEVEL || root.recordCount > maxRecords) return ERR_BAD_LAYOUT;
  return WalkChildren(walk, fork + XFS_BMAP_ROOT_HEADER_SIZE, maxRecords, root.recordCount, root.level - 1u);
}

int XfsCollectBmapBlockExtents(XfsExtentWalk* walk, uint64_t agBlock, uint32_t level) {
  const XfsVolume* volume = walk->volume;
  uint64_t linear;
  // XfsLinearBlock turns the AG-encoded number into a volume block or rejects it.
  if (!XfsLinearBlock(volume, agBlock, &linear)) return ERR_BAD_LAYOUT;
  // Counted before the read, so a looping tree stops after visitLimit reads.
  if (++walk->visits > walk->visitLimit) return ERR_BAD_LAYOUT;
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(volume->blockSize));
  if (!block) return ERR_NO_MEMORY;
  int rc = XfsReadVolume(volume, linear * volume->blockSize, volume->blockSize, block);
  if (rc == 0) {
    XfsBtreeBlockHeader header;
    XfsBtreeBlockToHost(block, &header);
    // Leaves and nodes both hold at most this many 16-byte records or
    // key/pointer pairs; the level must step down by one per block.
    uint32_t maxRecords = (volume->blockSize - XFS_BMAP_HEADER_SIZE) / 16;
    const uint8_t* records = block + XFS_BMAP_HEADER_SIZE;
    // A block must match the expected level exactly and hold at least one record.
    if (header.magic != XFS_BMAP_MAGIC || header.level != level || header.recordCount > maxRecords ||
        header.recordCount == 0)
      rc = ERR_BAD_LAYOUT;
    else if (level == 0)
      rc = AppendLeafRecords(walk, records, header.recordCount);
    else
      rc = WalkChildren(walk, records, maxRecords, header.recordCount, level - 1);
  }
  // The buffer is freed only after its children return, so one block per tree level is held at a
  // time.
  MemFree(block);
  return rc;
}

int XfsLoadExtents(const XfsVolume* volume, const XfsInodeCore* core, const uint8_t* fork, uint32_t forkSize,
                   XfsExtent** rows, uint32_t* rowCount) {
  *rows = nullptr;
  *rowCount = 0;
  // Any other fork format is rejected before any pass.
  if (core->format != XFS_FORK_EXTENTS && core->format != XFS_FORK_BTREE) return ERR_BAD_LAYOUT;
  XfsExtent* array = nullptr;
  XfsExtentWalk walk;
  uint32_t counted = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // The walk is reset for each pass; in pass 0 array is still null, so only rows are counted.
    XfsExtentWalkInit(&walk, volume, array);
    walk.blockLimit = XfsMappableBlocks(volume, core);
    if (pass == 1) walk.rowLimit = counted;  // the fill pass never writes past the array
    int rc = core->format == XFS_FORK_EXTENTS ? XfsCollectExtentsForkExtents(&walk, core, fork, forkSize)
                                              : XfsCollectBtreeForkExtents(&walk, fork, forkSize);
    if (rc == 0 && pass == 0) {
      counted = walk.rowCount;
      // No extents: success with *rows null and *rowCount 0.
      if (counted == 0) return 0;
      // The byte count is formed in 64 bits.
      array = static_cast<XfsExtent*>(MemAlloc(sizeof(XfsExtent) * uint64_t(walk.rowCount)));
      if (!array) rc = ERR_NO_MEMORY;
    }
    if (rc != 0) {
      MemFree(array);
      return rc;
    }
  }
  uint32_t count = walk.rowCount;
  // XfsPrepareExtents gets the count by pointer and may change it, so the final count is taken
  // from it.
  int rc = XfsPrepareExtents(volume, array, &count);
  if (rc != 0) {
    MemFree(array);
    return rc;
  }
  *rows = array;
  *rowCount = count;
  return 0;
}
