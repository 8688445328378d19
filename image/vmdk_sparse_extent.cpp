#include "image/vmdk_sparse_extent.h"

#include <cstring>

#include "image/parent_fill.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

enum {
  SECTOR_SIZE = 512,
  TABLE_BYTES = VMDK_GRAIN_TABLE_ENTRIES * 4,
};

// Reads `entries` u32 values at byte `position`.
bool ReadEntries(FileHandle f, uint64_t position, uint32_t entries, uint32_t* out) {
  if (!ReadAt(f, position, entries * 4, out)) return false;
  for (uint32_t i = 0; i < entries; ++i) out[i] = Le32ToHost(out[i]);
  return true;
}

// True when `bytes` bytes at sector `sector` lie inside a file of fileSize
// bytes; written so that nothing wraps.
bool InFile(uint64_t sector, uint64_t bytes, uint64_t fileSize) {
  if (sector > fileSize / SECTOR_SIZE) return false;
  uint64_t position = sector * SECTOR_SIZE;
  return bytes <= fileSize - position;
}

uint32_t* AllocEntries(uint64_t count) {
  return static_cast<uint32_t*>(MemAlloc(size_t(count) * 4));
}

int Fail(VmdkSparseExtent* e, int rc) {
  VmdkSparseExtentClose(e);
  return rc;
}

// Reads every grain table from the last down to the first, checks it
// against its redundant copy, and keeps the largest grain sector seen. The
// cache slots end up holding the lowest tables.
int ValidateTables(VmdkSparseExtent* e, const uint32_t* redundant, uint32_t* scratch, uint32_t* largest) {
  *largest = 0;
  for (uint32_t t = e->directoryEntries; t-- > 0;) {
    uint32_t slot = t % e->tableSlots;
    uint32_t* table = e->tables + size_t(slot) * VMDK_GRAIN_TABLE_ENTRIES;
    e->slotTable[slot] = VMDK_NO_TABLE;
    uint32_t sector = e->directory[t];
    if (sector == 0 || !InFile(sector, TABLE_BYTES, e->fileSize)) return ERR_BAD_FORMAT;
    if (!ReadEntries(e->file, uint64_t(sector) * SECTOR_SIZE, VMDK_GRAIN_TABLE_ENTRIES, table))
      return ERR_BAD_FORMAT;
    e->slotTable[slot] = t;
    if (redundant) {
      uint32_t copy = redundant[t];
      if (copy == 0 || !InFile(copy, TABLE_BYTES, e->fileSize)) return ERR_BAD_FORMAT;
      if (!ReadEntries(e->file, uint64_t(copy) * SECTOR_SIZE, VMDK_GRAIN_TABLE_ENTRIES, scratch))
        return ERR_BAD_FORMAT;
      if (memcmp(table, scratch, TABLE_BYTES) != 0) return ERR_BAD_FORMAT;
    }
    for (uint32_t g = 0; g < VMDK_GRAIN_TABLE_ENTRIES; ++g)
      if (table[g] > *largest) *largest = table[g];
  }
  return 0;
}

// Reads the directory at `sector` (entries u32) into a new array. A
// directory that reaches beyond the file fails as its read would.
int LoadDirectory(const VmdkSparseExtent* e, uint64_t sector, uint32_t** out) {
  uint64_t bytes = uint64_t(e->directoryEntries) * 4;
  if (!InFile(sector, bytes, e->fileSize)) return ERR_READ_FAILED;
  uint32_t* d = AllocEntries(e->directoryEntries);
  if (!d) return ERR_NO_MEMORY;
  if (!ReadEntries(e->file, sector * SECTOR_SIZE, e->directoryEntries, d)) {
    MemFree(d);
    return ERR_READ_FAILED;
  }
  *out = d;
  return 0;
}

// The grain table of span t, from the cache or the file.
int LoadTable(VmdkSparseExtent* e, uint32_t t, const uint32_t** out) {
  uint32_t slot = t % e->tableSlots;
  uint32_t* table = e->tables + size_t(slot) * VMDK_GRAIN_TABLE_ENTRIES;
  if (e->slotTable[slot] != t) {
    e->slotTable[slot] = VMDK_NO_TABLE;
    uint32_t sector = e->directory[t];
    if (!InFile(sector, TABLE_BYTES, e->fileSize)) return ERR_BAD_FORMAT;
    if (!ReadEntries(e->file, uint64_t(sector) * SECTOR_SIZE, VMDK_GRAIN_TABLE_ENTRIES, table))
      return ERR_READ_FAILED;
    e->slotTable[slot] = t;
  }
  *out = table;
  return 0;
}

// Inflates the compressed grain at file sector `entry`, whose first sector
// in the extent is `grainSector`, into grainBuffer (kept until another
// grain is needed).
int InflateGrain(VmdkSparseExtent* e, uint32_t entry, uint64_t grainSector) {
  if (e->cachedGrain == grainSector) return 0;
  e->cachedGrain = VMDK_NO_GRAIN;
  if (!InFile(entry, VMDK_GRAIN_MARKER_SIZE, e->fileSize)) return ERR_BAD_FORMAT;
  uint64_t position = uint64_t(entry) * SECTOR_SIZE;
  uint8_t marker[VMDK_GRAIN_MARKER_SIZE];
  if (!ReadAt(e->file, position, sizeof marker, marker)) return ERR_READ_FAILED;
  uint32_t length = ReadLe32(marker + 8);
  if (ReadLe64(marker) != grainSector || length > 2 * uint64_t(e->grainBytes)) return ERR_BAD_FORMAT;
  if (length > e->fileSize - position - VMDK_GRAIN_MARKER_SIZE) return ERR_BAD_FORMAT;
  if (!ReadAt(e->file, position + VMDK_GRAIN_MARKER_SIZE, length, e->compressedBuffer)) return ERR_READ_FAILED;

  z_stream* z = e->inflater;
  z->next_in = e->compressedBuffer;
  z->avail_in = length;
  z->next_out = e->grainBuffer;
  z->avail_out = e->grainBytes;
  if (inflateInit(z) != Z_OK) return ERR_READ_FAILED;
  int result = inflate(z, Z_FINISH);
  uint32_t produced = e->grainBytes - z->avail_out;
  inflateEnd(z);
  if ((result != Z_STREAM_END && result != Z_BUF_ERROR) || produced != e->grainBytes) return ERR_READ_FAILED;
  e->cachedGrain = grainSector;
  return 0;
}

// Consecutive pieces that read from one place (the file at consecutive
// positions, or the parent at consecutive virtual offsets) go out as one
// transfer.
enum RunKind { RUN_NONE, RUN_FILE, RUN_PARENT };
struct Run {
  RunKind kind;
  uint64_t position;
  uint32_t length;
  uint8_t* dst;
};

int FlushRun(VmdkSparseExtent* e, Run* run) {
  int rc = 0;
  if (run->kind == RUN_FILE) {
    if (!ReadAt(e->file, run->position, run->length, run->dst)) rc = ERR_READ_FAILED;
  } else if (run->kind == RUN_PARENT) {
    rc = ParentFill(e->parent, run->position, run->length, run->dst);
  }
  run->kind = RUN_NONE;
  run->length = 0;
  return rc;
}

int AddToRun(VmdkSparseExtent* e, Run* run, RunKind kind, uint64_t position, uint32_t length, uint8_t* dst) {
  if (run->kind == kind && run->position + run->length == position && run->dst + run->length == dst) {
    run->length += length;  // bounded by the caller's u32 count
    return 0;
  }
  int rc = FlushRun(e, run);
  run->kind = kind;
  run->position = position;
  run->length = length;
  run->dst = dst;
  return rc;
}

// The virtual-disk byte offset of extent sector `sector` plus `offset`.
uint64_t VirtualOffset(const VmdkSparseExtent* e, uint64_t sector, uint32_t offset) {
  return (sector + e->firstSector) * SECTOR_SIZE + offset;
}

int ReadSpan(VmdkSparseExtent* e, uint32_t t, uint32_t offsetInSpan, uint32_t length, uint8_t* dst, Run* run) {
  uint64_t spanSector = uint64_t(t) * VMDK_GRAIN_TABLE_ENTRIES * e->grainSectors;
  if (e->directory[t] == 0)
    return AddToRun(e, run, RUN_PARENT, VirtualOffset(e, spanSector, offsetInSpan), length, dst);
  const uint32_t* table;
  int rc = LoadTable(e, t, &table);
  if (rc != 0) return rc;
  ChunkIterator32 it;
  for (ChunkIterator32Init(&it, e->grainBytes, offsetInSpan, length); ChunkIterator32HasMore(&it);
       ChunkIterator32Next(&it)) {
    uint64_t grainSector = spanSector + uint64_t(it.chunkIndex) * e->grainSectors;
    uint32_t entry = table[it.chunkIndex];
    if (entry == 0) {
      rc = AddToRun(e, run, RUN_PARENT, VirtualOffset(e, grainSector, it.offsetInChunk), it.pieceLength, dst);
    } else if (!e->compressed) {
      if (!InFile(entry, e->grainBytes, e->fileSize)) return ERR_BAD_FORMAT;
      rc = AddToRun(e, run, RUN_FILE, uint64_t(entry) * SECTOR_SIZE + it.offsetInChunk, it.pieceLength, dst);
    } else {
      rc = FlushRun(e, run);
      if (rc == 0) rc = InflateGrain(e, entry, grainSector);
      if (rc == 0) memcpy(dst, e->grainBuffer + it.offsetInChunk, it.pieceLength);
    }
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  return 0;
}

}  // namespace

void VmdkSparseExtentInit(VmdkSparseExtent* e) {
  memset(e, 0, sizeof *e);
  e->file = nullptr;
  e->directory = nullptr;
  e->tables = nullptr;
  e->slotTable = nullptr;
  e->parent = nullptr;
  e->inflater = nullptr;
  e->compressedBuffer = nullptr;
  e->grainBuffer = nullptr;
  e->cachedGrain = VMDK_NO_GRAIN;
}

int VmdkSparseExtentOpenFile(VmdkSparseExtent* e, FileHandle file, bool split, ImageHandle* parent,
                             z_stream* inflater, uint32_t firstSector, uint32_t sectors) {
  e->file = file;
  uint8_t raw[VMDK_SPARSE_HEADER_READ_SIZE];
  if (!ReadAt(file, 0, sizeof raw, raw)) return Fail(e, ERR_READ_FAILED);
  VmdkSparseHeaderParse(raw, &e->header);
  const VmdkSparseHeader* h = &e->header;
  if (!VmdkSparseHeaderIsValid(h)) return Fail(e, ERR_BAD_FORMAT);
  // The single extent of a monolithic layout carries the descriptor. The
  // extents of a split layout may have a descriptor area of their own
  // (qemu writes an empty one); it is not read.
  if (!split && uint32_t(h->descriptorOffset) != 1) return Fail(e, ERR_BAD_FORMAT);
  if (h->directoryOffset == 0) return Fail(e, ERR_BAD_FORMAT);
  if (h->grainSize == 0 || h->grainSize > VMDK_MAX_GRAIN_SECTORS) return Fail(e, ERR_BAD_FORMAT);

  e->sectors = sectors;
  e->compressed = (h->flags & VMDK_FLAG_COMPRESSED) != 0;
  e->inflater = inflater;
  e->grainSectors = uint32_t(h->grainSize);
  e->grainBytes = e->grainSectors * SECTOR_SIZE;
  e->spanBytes = e->grainBytes * VMDK_GRAIN_TABLE_ENTRIES;
  e->directoryEntries = CeilDiv32(sectors, e->grainSectors * VMDK_GRAIN_TABLE_ENTRIES);
  if (!GetFileSize64(file, &e->fileSize)) return Fail(e, ERR_SIZE_UNKNOWN);

  int rc = LoadDirectory(e, h->directoryOffset, &e->directory);
  if (rc != 0) return Fail(e, rc);
  uint32_t* redundant = nullptr;
  uint32_t* scratch = nullptr;
  if (h->redundantDirectoryOffset != 0) {
    rc = LoadDirectory(e, h->redundantDirectoryOffset, &redundant);
    if (rc != 0) return Fail(e, rc);
  }
  e->tableSlots = e->directoryEntries < uint32_t(VMDK_TABLE_CACHE_SLOTS) ? e->directoryEntries : uint32_t(VMDK_TABLE_CACHE_SLOTS);
  e->tables = AllocEntries(uint64_t(e->tableSlots) * VMDK_GRAIN_TABLE_ENTRIES);
  e->slotTable = AllocEntries(e->tableSlots);
  if (redundant) scratch = AllocEntries(VMDK_GRAIN_TABLE_ENTRIES);
  uint32_t largest = 0;
  if (!e->tables || !e->slotTable || (redundant && !scratch)) {
    rc = ERR_NO_MEMORY;
  } else {
    for (uint32_t s = 0; s < e->tableSlots; ++s) e->slotTable[s] = VMDK_NO_TABLE;
    rc = ValidateTables(e, redundant, scratch, &largest);
  }
  MemFree(redundant);
  MemFree(scratch);
  if (rc != 0) return Fail(e, rc);

  // An uncompressed extent ends right after its last grain, or after its
  // metadata when it holds no grain.
  if (!e->compressed) {
    uint64_t fileSectors = largest ? uint64_t(largest) + e->grainSectors : uint32_t(h->overhead);
    if (fileSectors * SECTOR_SIZE != e->fileSize) return Fail(e, ERR_BAD_FORMAT);
  }
  e->parent = parent;
  e->firstSector = firstSector;
  if (e->compressed) {
    e->compressedBuffer = static_cast<uint8_t*>(MemAlloc(size_t(e->grainBytes) * 2));
    e->grainBuffer = static_cast<uint8_t*>(MemAlloc(e->grainBytes));
    if (!e->compressedBuffer || !e->grainBuffer) return Fail(e, ERR_NO_MEMORY);
  }
  e->cachedGrain = VMDK_NO_GRAIN;
  return 0;
}

int VmdkSparseExtentRead(VmdkSparseExtent* e, uint64_t offset, uint32_t count, void* buffer) {
  if (offset > uint64_t(e->sectors) * SECTOR_SIZE || count > uint64_t(e->sectors) * SECTOR_SIZE - offset)
    return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  Run run = {RUN_NONE, 0, 0, nullptr};
  ChunkIterator it;
  for (ChunkIteratorInit(&it, e->spanBytes, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    if (it.chunkIndex >= e->directoryEntries) return ERR_OUT_OF_RANGE;
    int rc = ReadSpan(e, it.chunkIndex, it.offsetInChunk, it.pieceLength, dst, &run);
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  return FlushRun(e, &run);
}

void VmdkSparseExtentClose(VmdkSparseExtent* e) {
  if (e->file) FileClose(e->file);
  MemFree(e->directory);
  MemFree(e->tables);
  MemFree(e->slotTable);
  MemFree(e->compressedBuffer);
  MemFree(e->grainBuffer);
  VmdkSparseExtentInit(e);
}
