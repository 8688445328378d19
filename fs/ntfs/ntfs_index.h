// Directory indexes ($I30): $INDEX_ROOT, index records (INDX) in
// $INDEX_ALLOCATION, index entries, and the in-order walk that produces the
// listing records.
#pragma once
#include <cstdint>

#include "fs/ntfs/ntfs.h"

// $INDEX_ROOT value:
//   +0x00 u32 indexed attribute type (0x30 for directories)
//   +0x04 u32 collation rule   +0x08 u32 bytes per index record
//   +0x0C u8 clusters per index record   +0x10 index node header
// Index node header (offsets from the header itself):
//   +0x00 u32 offset of the first entry  +0x04 u32 end of the entries
//   +0x08 u32 allocated end              +0x0C u8 flags (1: sub-nodes exist)
// Index record (INDX), index record size bytes:
//   +0x00 "INDX"  +0x04 u16 update sequence offset  +0x06 u16 count
//   +0x10 u64 VCN of this record  +0x18 index node header
// Index entry:
//   +0x00 u64 MFT reference  +0x08 u16 entry length  +0x0A u16 key length
//   +0x0C u8 flags (1: sub-node, 2: last entry, no key)  +0x10 key
//   with flag 1: the last 8 bytes hold the sub-node's VCN
const uint32_t NTFS_INDEX_ROOT_NODE = 0x10;
const uint32_t NTFS_INDX_NODE = 0x18;
const uint32_t NTFS_NODE_HEADER_SIZE = 0x10;
const uint8_t NTFS_INDEX_ENTRY_SUBNODE = 0x01;
const uint8_t NTFS_INDEX_ENTRY_LAST = 0x02;
const uint8_t NTFS_INDEX_LARGE = 0x01;
// Deepest sub-node chain followed before the index counts as damaged.
const uint32_t NTFS_MAX_INDEX_DEPTH = 32;

struct NtfsIndexWalk {
  const NtfsVolume* volume;
  // $INDEX_ALLOCATION (may be absent: no runs, recordCount 0)
  const NtfsRun* allocRuns;
  uint32_t allocRunCount;
  uint64_t recordCount;       // whole index records in the allocation
  const uint8_t* bitmap;      // $BITMAP: bit n set when index record n is in use
  uint64_t bitmapBits;
  uint8_t* visited;           // one bit per index record, guards against loops
  uint8_t* recordBuffers;     // NTFS_MAX_INDEX_DEPTH index records, allocated on demand
  NtfsDirectoryEntry* entries;  // fill pass, or null
  uint64_t capacity;            // records `entries` holds
  uint64_t* count;
};

// Validates an index record read for `vcn` (magic, fixups, own VCN) in place.
bool NtfsIndexRecordValid(uint8_t* record, uint32_t size, uint64_t vcn);

// Walks one node in order. `node` points at its node header; `limit` is the
// number of bytes from there to the end of the buffer that holds it. Entries
// past the buffer, missing last entries, keys too short for their names, and
// sub-nodes that are absent, unused or already visited give ERR_DECODE_FAILED;
// a fill pass that finds more than `capacity` entries gives ERR_BAD_LAYOUT.
int NtfsWalkIndexNode(NtfsIndexWalk* walk, const uint8_t* node, uint32_t limit, uint32_t depth);
