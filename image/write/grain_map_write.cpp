#include "image/write/grain_map_write.h"

#include <cstring>

#include "image/parent_fill.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

struct WriteState {
  GrainMap* m;
  const GrainWriteFormat* format;
  ImageHandle* parent;
  uint64_t virtualBase;
  uint8_t* grain;  // owned; a whole grain, allocated on first need
};

// A missing grain: its present bytes (from the parent, or zeros) with the
// data laid over them, stored as a new grain unless all of it is zero.
int StoreNewGrain(WriteState* w, uint32_t t, uint32_t g, uint32_t offsetInGrain, uint32_t length,
                  const uint8_t* src) {
  GrainMap* m = w->m;
  if (!w->grain && !(w->grain = static_cast<uint8_t*>(MemAlloc(m->grainBytes)))) return ERR_NO_MEMORY;
  // Only the part of the grain inside the mapped range is read from the
  // parent: the last grain may reach past the end of the disk.
  uint64_t grainStart = (uint64_t(t) * GRAIN_TABLE_ENTRIES + g) * m->grainBytes;
  uint64_t rangeEnd = uint64_t(m->sectors) * SECTOR_SIZE;
  uint32_t present = rangeEnd - grainStart < m->grainBytes ? uint32_t(rangeEnd - grainStart) : m->grainBytes;
  memset(w->grain + present, 0, m->grainBytes - present);
  int rc = ParentFill(w->parent, w->virtualBase + grainStart, present, w->grain);
  if (rc != 0) return rc;
  if (IsAllZero(w->grain + offsetInGrain, length) && IsAllZero(src, length)) return 0;
  memcpy(w->grain + offsetInGrain, src, length);

  const GrainWriteFormat* f = w->format;
  if (m->directory[t] == 0 && (rc = f->addTable(f->context, m, t)) != 0) return rc;
  const uint32_t* cached;
  if ((rc = GrainMapTable(m, t, &cached)) != 0) return rc;
  uint32_t sector;
  if ((rc = f->append(f->context, m, w->grain, m->grainBytes, &sector)) != 0) return rc;
  if ((rc = f->storeEntry(f->context, m, t, g, sector)) != 0) return rc;
  // The cached table is the map's own memory: keep it in step with the file.
  const_cast<uint32_t*>(cached)[g] = sector;
  return 0;
}

int WriteGrainPiece(WriteState* w, uint32_t t, uint32_t g, uint32_t offsetInGrain, uint32_t length,
                    const uint8_t* src) {
  GrainMap* m = w->m;
  uint32_t entry = 0;
  if (m->directory[t] != 0) {
    const uint32_t* table;
    int rc = GrainMapTable(m, t, &table);
    if (rc != 0) return rc;
    entry = table[g];
  }
  if (entry == 0) return StoreNewGrain(w, t, g, offsetInGrain, length, src);
  if (!GrainInFile(entry, m->grainBytes, m->fileSize)) return ERR_BAD_FORMAT;
  uint64_t position = uint64_t(entry) * SECTOR_SIZE + offsetInGrain;
  return WriteAt(m->file, position, length, src) ? 0 : ERR_WRITE_FAILED;
}

}  // namespace

int GrainMapWrite(GrainMap* m, const GrainWriteFormat* format, ImageHandle* parent, uint64_t virtualBase,
                  uint64_t offset, uint32_t count, const void* data) {
  uint64_t size = uint64_t(m->sectors) * SECTOR_SIZE;
  if (offset > size || count > size - offset) return ERR_OUT_OF_RANGE;
  WriteState w = {m, format, parent, virtualBase, nullptr};
  const uint8_t* src = static_cast<const uint8_t*>(data);
  int rc = 0;
  ChunkIterator span;
  for (ChunkIteratorInit(&span, m->spanBytes, offset, count); rc == 0 && ChunkIteratorHasMore(&span);
       ChunkIteratorNext(&span)) {
    if (span.chunkIndex >= m->directoryEntries) {
      rc = ERR_OUT_OF_RANGE;
      break;
    }
    ChunkIterator32 it;
    for (ChunkIterator32Init(&it, m->grainBytes, span.offsetInChunk, span.pieceLength);
         rc == 0 && ChunkIterator32HasMore(&it); ChunkIterator32Next(&it)) {
      rc = WriteGrainPiece(&w, uint32_t(span.chunkIndex), it.chunkIndex, it.offsetInChunk, it.pieceLength, src);
      src += it.pieceLength;
    }
  }
  MemFree(w.grain);
  return rc;
}
