/*
 * Walks a directory index B-tree in key order and turns each keyed entry into a listing record.
 * NtfsWalkIndexNode scans one node and, for an entry with a sub-node, calls WalkSubNode first.
 * WalkSubNode maps the entry's VCN to an index record, reads it into a per-depth buffer, validates
 * it and walks it one level deeper. The visited bits, record buffers and count are shared across
 * the whole recursion. EmitEntry only counts when `entries` is null and fills up to `capacity`
 * otherwise.
 */
#include "fs/ntfs/ntfs_index.h"

#include <cstring>

#include "fs/ntfs/ntfs_filename.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/bit_map.h"
#include "support/memory.h"

// A record whose stored VCN differs from the one requested was read from the wrong place and is
// rejected.
bool NtfsIndexRecordValid(uint8_t* record, uint32_t size, uint64_t vcn) {
  if (std::memcmp(record, "INDX", 4) != 0) return false;
  if (!NtfsApplyFixups(record, size, ReadLe16(record + 4), ReadLe16(record + 6))) return false;
  return ReadLe64(record + 0x10) == vcn;
}

namespace {
// The count advances in both modes. The 48-bit reference is split into 32 low bits and 16 high
// bits, which NtfsRecordNumber joins again.
int EmitEntry(NtfsIndexWalk* walk, const NtfsFileNameKey& key, uint64_t reference) {
  if (walk->entries) {
    if (*walk->count >= walk->capacity) return ERR_BAD_LAYOUT;
    NtfsDirectoryEntry* d = &walk->entries[*walk->count];
    std::memset(d, 0, sizeof(*d));
    d->attributes = key.attributes;
    d->nameSpace = key.nameSpace;
    uint32_t bytes = 2u * key.nameLength;
    MemCopy(d->nameBuffer, key.name, bytes);
    d->name = MakeTextView(d->nameBuffer, bytes);
    d->size = key.realSize;
    d->creationTime = key.creationTime;
    d->modificationTime = key.modificationTime;
    d->accessTime = key.accessTime;
    d->recordLow = uint32_t(reference);
    d->recordHigh = uint32_t(reference >> 32) & 0xFFFF;
  }
  ++*walk->count;
  return 0;
}

// Reads, checks and walks the index record that a sub-node pointer names.
int WalkSubNode(NtfsIndexWalk* walk, uint64_t vcn, uint32_t depth) {
  const NtfsVolume* v = walk->volume;
  if (depth >= NTFS_MAX_INDEX_DEPTH) return ERR_DECODE_FAILED;
  if (walk->recordCount == 0) return ERR_DECODE_FAILED;
  // VCN -> byte offset -> index record number, all checked against the allocation.
  uint64_t maxVcn = walk->recordCount * (v->indexRecordSize / v->indexVcnSize);
  if (vcn >= maxVcn) return ERR_DECODE_FAILED;
  uint64_t offset = vcn * v->indexVcnSize;
  if (offset % v->indexRecordSize != 0) return ERR_DECODE_FAILED;
  uint64_t n = offset / v->indexRecordSize;
  if (n >= walk->bitmapBits || !TestBit(uint32_t(n), walk->bitmap)) return ERR_DECODE_FAILED;
  // The record is marked before descending, so a sub-node that points back up the tree fails
  // instead of recursing.
  if (TestBit(uint32_t(n), walk->visited)) return ERR_DECODE_FAILED;
  SetBit(uint32_t(n), walk->visited, true);
  if (!walk->recordBuffers) {
    walk->recordBuffers = static_cast<uint8_t*>(MemAlloc(size_t(v->indexRecordSize) * NTFS_MAX_INDEX_DEPTH));
    if (!walk->recordBuffers) return ERR_NO_MEMORY;
  }
  // Each depth has its own slot because the nodes still being scanned above keep their records in
  // lower slots.
  uint8_t* record = walk->recordBuffers + size_t(v->indexRecordSize) * depth;
  int rc = NtfsRunsReadAt(v, walk->allocRuns, walk->allocRunCount, offset, v->indexRecordSize, record);
  if (rc != 0) return rc;
  if (!NtfsIndexRecordValid(record, v->indexRecordSize, vcn)) return ERR_DECODE_FAILED;
  return NtfsWalkIndexNode(walk, record + NTFS_INDX_NODE, v->indexRecordSize - NTFS_INDX_NODE, depth + 1);
}
}  // namespace

int NtfsWalkIndexNode(NtfsIndexWalk* walk, const uint8_t* node, uint32_t limit, uint32_t depth) {
  if (limit < NTFS_NODE_HEADER_SIZE) return ERR_DECODE_FAILED;
  uint32_t first = ReadLe32(node);
  uint32_t end = ReadLe32(node + 4);
  if (end > limit || first < NTFS_NODE_HEADER_SIZE || first > end) return ERR_DECODE_FAILED;
  uint32_t pos = first;
  for (;;) {
    if (end - pos < 0x10) return ERR_DECODE_FAILED;  // ran off the node without a last entry
    const uint8_t* e = node + pos;
    uint32_t length = ReadLe16(e + 8);
    uint32_t keyLength = ReadLe16(e + 0x0A);
    uint8_t flags = e[0x0C];
    if (length < 0x10 || length > end - pos) return ERR_DECODE_FAILED;
    uint32_t keyRoom = length - 0x10;
    // The child is walked first because its keys sort before this entry's key, which keeps the
    // listing in order. The child's VCN sits in the entry's last 8 bytes, outside the key room.
    if (flags & NTFS_INDEX_ENTRY_SUBNODE) {
      if (keyRoom < 8) return ERR_DECODE_FAILED;
      keyRoom -= 8;
      int rc = WalkSubNode(walk, ReadLe64(e + length - 8), depth);
      if (rc != 0) return rc;
    }
    // The last entry carries no key and ends this node once its sub-node, if any, is done.
    if (flags & NTFS_INDEX_ENTRY_LAST) return 0;
    if (keyLength > keyRoom) return ERR_DECODE_FAILED;
    NtfsFileNameKey key;
    if (!NtfsParseFileName(e + 0x10, keyLength, &key)) return ERR_DECODE_FAILED;
    int rc = EmitEntry(walk, key, NtfsReferenceNumber(ReadLe64(e)));
    if (rc != 0) return rc;
    pos += length;
  }
}
