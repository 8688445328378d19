/*
 * Reads a two-level sparse map. GrainMapInit, GrainMapSetup and GrainMapLoadDirectory must run in
 * that order before GrainMapTable or GrainMapRead. A read is cut into 512-grain spans, then into
 * grains. Each piece is queued in a PieceRun: unheld pieces read from the parent at their virtual
 * offset, plain grains read from the file, and other grains go through the readGrain callback.
 */
#include "image/grain_map.h"

#include <cstring>

#include "image/parent_fill.h"
#include "image/u32_table.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

uint32_t* SlotEntries(const GrainMap* m, uint32_t slot) {
  return m->tables + size_t(slot) * GRAIN_TABLE_ENTRIES;
}

// Example: virtualBase 1048576, sector 128 and offset 10 give 1048576 + 65536 + 10.
uint64_t VirtualOffset(const GrainMap* m, uint64_t sector, uint32_t offset) {
  return m->virtualBase + sector * SECTOR_SIZE + offset;
}

int ReadSpan(GrainMap* m, uint32_t t, uint32_t offsetInSpan, uint32_t length, uint8_t* dst, PieceRun* run) {
  // First map sector of span t; with grainSectors 128, t = 2 gives 2 x 512 x 128 = 131072.
  uint64_t spanSector = uint64_t(t) * GRAIN_TABLE_ENTRIES * m->grainSectors;
  // A directory entry of 0 sends the whole piece of the span to the parent in one part, and no
  // table is loaded.
  if (m->directory[t] == 0)
    return PieceRunAddParent(run, VirtualOffset(m, spanSector, offsetInSpan), length, dst);
  const uint32_t* table;
  int rc = GrainMapTable(m, t, &table);
  if (rc != 0) return rc;
  ChunkIterator32 it;
  for (ChunkIterator32Init(&it, m->grainBytes, offsetInSpan, length); ChunkIterator32HasMore(&it);
       ChunkIterator32Next(&it)) {
    uint64_t grainSector = spanSector + uint64_t(it.chunkIndex) * m->grainSectors;
    uint32_t entry = table[it.chunkIndex];
    if (entry == 0) {
      rc = PieceRunAddParent(run, VirtualOffset(m, grainSector, it.offsetInChunk), it.pieceLength, dst);
    } else if (!m->readGrain) {
      // The piece must lie in the file (a grain may not reach past its end).
      if (!GrainInFile(entry, uint64_t(it.offsetInChunk) + it.pieceLength, m->fileSize)) return ERR_READ_FAILED;
      // A plain entry is the grain's first file sector, so the piece starts at entry x 512 plus
      // its offset in the grain.
      rc = PieceRunAddFile(run, uint64_t(entry) * SECTOR_SIZE + it.offsetInChunk, it.pieceLength, dst);
    } else {
      // The queued run is read out first, so it is never joined across the bytes the callback
      // fills.
      rc = PieceRunFlush(run);
      if (rc == 0) rc = m->readGrain(m->readGrainContext, entry, grainSector, it.offsetInChunk, it.pieceLength, dst);
    }
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  return 0;
}

}  // namespace

bool GrainInFile(uint64_t sector, uint64_t bytes, uint64_t fileSize) {
  // The sector is tested first so that sector x 512 cannot exceed fileSize. With fileSize 4096,
  // sector 8 holds 0 bytes, refuses 1 byte, and sector 9 is refused outright.
  if (sector > fileSize / SECTOR_SIZE) return false;
  return bytes <= fileSize - sector * SECTOR_SIZE;
}

void GrainMapInit(GrainMap* m) {
  memset(m, 0, sizeof *m);
  m->file = nullptr;
  m->directory = nullptr;
  m->tables = nullptr;
  m->slotTable = nullptr;
  m->parent = nullptr;
  m->readGrain = nullptr;
  m->readGrainContext = nullptr;
}

void GrainMapSetup(GrainMap* m, FileHandle file, uint64_t fileSize, uint32_t grainSectors, uint32_t sectors) {
  m->file = file;
  m->fileSize = fileSize;
  m->grainSectors = grainSectors;
  // Example: grainSectors 128 gives grainBytes 65536 and spanBytes 33554432. With 200000 sectors
  // that is ceil(200000 / 65536) = 4 directory entries.
  m->grainBytes = grainSectors * SECTOR_SIZE;
  m->spanBytes = m->grainBytes * GRAIN_TABLE_ENTRIES;
  m->sectors = sectors;
  m->directoryEntries = CeilDiv32(sectors, grainSectors * GRAIN_TABLE_ENTRIES);
}

int GrainMapReadDirectoryCopy(const GrainMap* m, uint64_t sector, uint32_t** out) {
  // The bound is checked before allocating; on a failed read the array is freed and *out is left
  // unchanged.
  if (!GrainInFile(sector, uint64_t(m->directoryEntries) * 4, m->fileSize)) return ERR_READ_FAILED;
  uint32_t* d = U32TableAlloc(m->directoryEntries);
  if (!d) return ERR_NO_MEMORY;
  if (!ReadU32Table(m->file, sector * SECTOR_SIZE, m->directoryEntries, d)) {
    MemFree(d);
    return ERR_READ_FAILED;
  }
  *out = d;
  return 0;
}

int GrainMapLoadDirectory(GrainMap* m, uint64_t sector) {
  int rc = GrainMapReadDirectoryCopy(m, sector, &m->directory);
  if (rc != 0) return rc;
  // A directory of 10 entries gets 10 slots; the cache never holds more than 4096.
  return GrainMapSetCacheSlots(m, m->directoryEntries < uint32_t(GRAIN_TABLE_CACHE_SLOTS)
                                      ? m->directoryEntries
                                      : uint32_t(GRAIN_TABLE_CACHE_SLOTS));
}

int GrainMapSetCacheSlots(GrainMap* m, uint32_t slots) {
  // Both new arrays exist before the old ones are freed, which is how ERR_NO_MEMORY keeps the old
  // cache.
  uint32_t* tables = U32TableAlloc(uint64_t(slots) * GRAIN_TABLE_ENTRIES);
  uint32_t* slotTable = U32TableAlloc(slots);
  if (!tables || !slotTable) {
    MemFree(tables);
    MemFree(slotTable);
    return ERR_NO_MEMORY;
  }
  MemFree(m->tables);
  MemFree(m->slotTable);
  m->tables = tables;
  m->slotTable = slotTable;
  m->cacheSlots = slots;
  for (uint32_t s = 0; s < slots; ++s) slotTable[s] = GRAIN_NO_TABLE;
  return 0;
}

int GrainMapTable(GrainMap* m, uint32_t t, const uint32_t** out) {
  if (t >= m->directoryEntries || m->cacheSlots == 0) return ERR_OUT_OF_RANGE;
  // Direct-mapped: with 4096 slots, tables 5 and 4101 share slot 5 and evict each other.
  uint32_t slot = t % m->cacheSlots;
  uint32_t* table = SlotEntries(m, slot);
  if (m->slotTable[slot] != t) {
    // Dropped first, so a failed load never leaves another table standing in.
    m->slotTable[slot] = GRAIN_NO_TABLE;
    uint32_t sector = m->directory[t];
    if (!GrainInFile(sector, GRAIN_TABLE_BYTES, m->fileSize)) return ERR_READ_FAILED;
    if (!ReadU32Table(m->file, uint64_t(sector) * SECTOR_SIZE, GRAIN_TABLE_ENTRIES, table))
      return ERR_READ_FAILED;
    m->slotTable[slot] = t;
  }
  *out = table;
  return 0;
}

int GrainMapRead(GrainMap* m, uint64_t offset, uint32_t count, void* buffer) {
  uint64_t size = uint64_t(m->sectors) * SECTOR_SIZE;
  // Written as two comparisons so that offset + count cannot overflow.
  if (offset > size || count > size - offset) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  PieceRun run;
  PieceRunInit(&run, m->file, m->parent);
  ChunkIterator it;
  for (ChunkIteratorInit(&it, m->spanBytes, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    if (it.chunkIndex >= m->directoryEntries) return ERR_OUT_OF_RANGE;
    int rc = ReadSpan(m, it.chunkIndex, it.offsetInChunk, it.pieceLength, dst, &run);
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  // Reads whatever run is still queued after the last span.
  return PieceRunFlush(&run);
}

void GrainMapFree(GrainMap* m) {
  MemFree(m->directory);
  MemFree(m->tables);
  MemFree(m->slotTable);
  // The file is not closed; the map is cleared for reuse.
  GrainMapInit(m);
}
