/*
 * Lists the entries of a directory inode and claims its blocks. XfsReadDirectory reads the inode's
 * data fork and rejects any non-directory. It hands the fork either to the short-form parser or,
 * once XfsLoadExtents has turned it into extent rows, to the block parser along with a buffer of
 * one directory block. Every parsed entry reaches XfsListingAdd, which counts it and, in a fill
 * pass, copies it into the next record. XfsClaimDirectory loads the same extents and claims the
 * blocks of each, without reading them.
 */
#include "fs/xfs/xfs_directory.h"

#include <cstring>

#include "fs/xfs/xfs_bmap_btree.h"
#include "fs/xfs/xfs_inode.h"
#include "fs/xfs/xfs_run_reader.h"
#include "fs/xfs/xfs_volume.h"
#include "image/error_code.h"
#include "support/memory.h"

int XfsListingAdd(XfsListing* listing, const uint8_t* name, uint32_t nameLength, uint64_t inode) {
  if (listing->records) {
    // An entry beyond capacity means the fill found more entries than the count pass did, so it
    // fails instead of writing past the array.
    if (*listing->count >= listing->capacity) return ERR_BAD_LAYOUT;
    XfsDirectoryEntry* record = &listing->records[*listing->count];
    XfsInodeCore core;
    // The entry's own inode supplies mode, size and times, so one unreadable entry inode fails the
    // whole listing.
    int rc = XfsReadInodeCore(listing->volume, inode, &core);
    if (rc != 0) return rc;
    // Both parsers read nameLength from a single byte, so it is at most 255 and fits the 256-byte
    // nameBytes.
    std::memcpy(record->nameBytes, name, nameLength);
    record->name = MakeTextView(record->nameBytes, nameLength);
    record->inode = inode;
    record->mode = core.mode;
    record->size = core.size;
    // Only the seconds of each timestamp are kept.
    record->changeTime = core.changeTime.seconds;
    record->modifyTime = core.modifyTime.seconds;
    record->accessTime = core.accessTime.seconds;
  }
  // The count grows in both passes, so a pass with null records returns the number of records to
  // allocate.
  ++*listing->count;
  return 0;
}

int XfsReadDirectory(const XfsVolume* volume, uint64_t inode, XfsDirectoryEntry* records, uint64_t capacity,
                     uint64_t* count) {
  *count = 0;
  XfsInodeCore core;
  uint8_t* fork;
  uint32_t forkSize;
  int rc = XfsReadDataFork(volume, inode, &core, &fork, &forkSize);
  if (rc != 0) return rc;
  // The listing holds the caller's count pointer, so the parsers add to *count directly.
  XfsListing listing = {volume, records, capacity, count};
  if ((core.mode & XFS_MODE_TYPE_MASK) != XFS_MODE_DIRECTORY) {
    rc = ERR_BAD_LAYOUT;
  } else if (core.format == XFS_FORK_LOCAL) {
    rc = XfsParseShortFormDirectory(&listing, fork, forkSize);
  } else {
    XfsExtent* rows;
    uint32_t rowCount;
    rc = XfsLoadExtents(volume, &core, fork, forkSize, &rows, &rowCount);
    if (rc == 0) {
      // One directory-block buffer is reused for every data block the parser reads.
      uint8_t* block = static_cast<uint8_t*>(MemAlloc(XfsDirBlockSize(volume)));
      rc = block ? XfsParseDirectoryBlocks(&listing, rows, rowCount, block) : ERR_NO_MEMORY;
      MemFree(block);
      MemFree(rows);
    }
  }
  MemFree(fork);
  return rc;
}

int XfsClaimDirectory(const XfsVolume* volume, uint64_t inode, BlockClaims* claims) {
  XfsInodeCore core;
  uint8_t* fork;
  uint32_t forkSize;
  int rc = XfsReadDataFork(volume, inode, &core, &fork, &forkSize);
  if (rc != 0) return rc;
  if ((core.mode & XFS_MODE_TYPE_MASK) != XFS_MODE_DIRECTORY) {
    rc = ERR_BAD_LAYOUT;
  } else if (core.format != XFS_FORK_LOCAL) {
    // Every extent of the fork: the data blocks and the leaf and free-index
    // blocks above them, all the directory's own on a sound volume.
    XfsExtent* rows;
    uint32_t rowCount;
    rc = XfsLoadExtents(volume, &core, fork, forkSize, &rows, &rowCount);
    // The loop stops at the first failed claim.
    for (uint32_t i = 0; rc == 0 && i < rowCount; ++i) rc = BlockClaimsAdd(claims, rows[i].startBlock, rows[i].blockCount);
    MemFree(rows);
  }
  MemFree(fork);
  return rc;
}
