// Directory listing of XFS version 2 directories: short form (inline in the
// inode), and block, leaf and node directories whose data blocks ("XD2B",
// "XD2D") are reached through an extents or B+tree data fork.
#pragma once
#include <cstdint>

#include "fs/block_claims.h"
#include "fs/xfs/xfs_extent.h"
#include "support/text_view.h"

struct XfsVolume;

// One listed entry; the caller allocates the array. `name` points at the
// record's own nameBytes, so records are read in place.
struct XfsDirectoryEntry {
  uint16_t mode;            // from the entry's inode: 0x4000 dir, 0x8000 file, 0xA000 link
  TextView name;
  char nameBytes[256];      // as stored, not terminated
  uint64_t inode;
  uint64_t size;
  uint32_t changeTime;      // seconds since 1970, UTC
  uint32_t modifyTime;
  uint32_t accessTime;
};

// Lists the directory `inode`: with a null array only counts, then fills an
// array of `capacity` records (the counted number). *count is set to 0 first.
// Short-form directories do not store "." and ".."; block, leaf and node
// directories list the two entries their first data block holds.
// ERR_BAD_LAYOUT for an inode that is not a directory, a damaged block, or a
// fill that finds more than `capacity` entries (the directory changed since it
// was counted; no record is written past the array).
int XfsReadDirectory(const XfsVolume* volume, uint64_t inode, XfsDirectoryEntry* records, uint64_t capacity,
                     uint64_t* count);
// Claims in `claims` every block the extents of directory `inode` name (by
// AG-encoded number; none for a short-form directory), without reading its
// blocks. A block claimed before is ERR_BAD_LAYOUT; otherwise the errors of
// XfsReadDirectory before its first entry.
int XfsClaimDirectory(const XfsVolume* volume, uint64_t inode, BlockClaims* claims);

// --- The parsers behind it ---------------------------------------------------

struct XfsListing {
  const XfsVolume* volume;
  XfsDirectoryEntry* records;  // null in the count pass
  uint64_t capacity;           // records the array holds (fill pass)
  uint64_t* count;
};

// Adds one entry: fills the record (reading the entry's inode core for mode,
// size and times) when records are given, and counts it. ERR_BAD_LAYOUT when
// the array is already full.
int XfsListingAdd(XfsListing* listing, const uint8_t* name, uint32_t nameLength, uint64_t inode);

// A short-form directory held in the data fork.
int XfsParseShortFormDirectory(XfsListing* listing, const uint8_t* fork, uint32_t forkSize);
// One directory data block ("XD2B" or "XD2D") of blockSize bytes.
int XfsParseDirectoryBlock(XfsListing* listing, const uint8_t* block, uint32_t blockSize);
// Every data block below the leaf section that the rows map, each once, read
// into blockBuffer (one directory block).
int XfsParseDirectoryBlocks(XfsListing* listing, const XfsExtent* rows, uint32_t rowCount, uint8_t* blockBuffer);
