/*
 * Supplies the COWD layout's callbacks to the shared grain map writer. Append places new bytes at
 * the header's free sector and advances it, AddTable appends a zeroed table and points the
 * directory at it, and StoreEntry sets one table entry. PieceWrite bundles them per call, and
 * WriteDisk routes each piece to the plain or child form by whether the image has a parent.
 */
#include "image/write/cowd_write.h"

#include "image/write/grain_disk_write.h"
#include "support/memory.h"

namespace {

enum {
  FREE_SECTOR_FIELD = 28,
  DIRECTORY_BYTE = COWD_DIRECTORY_SECTOR * SECTOR_SIZE,
};

const uint8_t ZERO_TABLE[GRAIN_TABLE_BYTES] = {};

// New structures go at the free sector. It must lie behind the directory
// and at or past the end of the file, so that nothing already there is
// overwritten.
int Append(void* context, GrainMap* m, const void* data, uint32_t bytes, uint32_t* sector) {
  CowdPiece* p = static_cast<CowdPiece*>(context);
  uint32_t at = p->header.freeSector;
  // Directory entries take 4 bytes each from COWD_DIRECTORY_SECTOR; e.g. 300 entries take 1200
  // bytes, rounded up to 3 sectors, so the free sector must be at least COWD_DIRECTORY_SECTOR + 3.
  uint64_t directoryEnd = COWD_DIRECTORY_SECTOR + CeilDivU64(uint64_t(m->directoryEntries) * 4, SECTOR_SIZE);
  if (at < directoryEnd || uint64_t(at) * SECTOR_SIZE < m->fileSize) return ERR_BAD_FORMAT;
  uint64_t next = uint64_t(at) + bytes / SECTOR_SIZE;
  // The new free sector must fit the header's 32-bit field, so this is refused before anything is
  // written.
  if (next > UINT32_MAX) return ERR_OUT_OF_RANGE;
  if (!WriteAt(p->file, uint64_t(at) * SECTOR_SIZE, bytes, data)) return ERR_APPEND_FAILED;
  // fileSize grows first so that the next Append's past-the-end check sees the bytes just written.
  m->fileSize = next * SECTOR_SIZE;
  if (!WriteLe32At(p->file, FREE_SECTOR_FIELD, uint32_t(next))) return ERR_APPEND_FAILED;
  p->header.freeSector = uint32_t(next);
  *sector = at;
  return 0;
}

int AddTable(void* context, GrainMap* m, uint32_t t) {
  uint32_t sector;
  int rc = Append(context, m, ZERO_TABLE, sizeof ZERO_TABLE, &sector);
  if (rc != 0) return rc;
  // The zeroed table is on disk before the directory entry points at it, and the cached directory
  // changes only after that entry is written.
  if (!WriteLe32At(m->file, DIRECTORY_BYTE + uint64_t(t) * 4, sector)) return ERR_APPEND_FAILED;
  m->directory[t] = sector;
  return 0;
}

int StoreEntry(void*, GrainMap* m, uint32_t t, uint32_t g, uint32_t sector) {
  // Entry g lies 4 g bytes into the table; e.g. a table at sector 100 with g 3 puts the entry at
  // byte 51212.
  uint64_t table = uint64_t(m->directory[t]) * SECTOR_SIZE;
  return WriteLe32At(m->file, table + uint64_t(g) * 4, sector) ? 0 : ERR_APPEND_FAILED;
}

int PieceWrite(CowdPiece* p, ImageHandle* parent, uint64_t base, uint64_t offset, uint32_t count,
               const void* data) {
  GrainWriteFormat format = {Append, AddTable, StoreEntry, p};
  return GrainMapWrite(&p->map, &format, parent, base, offset, count, data);
}

// The types without a parent write each piece alone; the children fill new
// grains from the parent at the piece's place in the disk.
int WriteDisk(CowdImage* r, uint64_t offset, uint32_t count, const void* data) {
  ImageHandle* parent = r->parent;
  return GrainDiskWrite(r, offset, count, data, [parent](CowdPiece* p, uint64_t o, uint32_t n, const uint8_t* d) {
    // virtualBase is the piece's start in the whole disk, so a child fills new grains from the
    // parent's bytes at the same disk position.
    return parent ? CowdChildPieceWrite(p, parent, p->map.virtualBase, o, n, d) : CowdPieceWrite(p, o, n, d);
  });
}

}  // namespace

int CowdImageWriteEnable(CowdImage* r) { return GrainDiskWriteEnable(r); }

int CowdPieceWrite(CowdPiece* p, uint64_t offset, uint32_t count, const void* data) {
  return PieceWrite(p, nullptr, 0, offset, count, data);
}

int CowdChildPieceWrite(CowdPiece* p, ImageHandle* parent, uint64_t base, uint64_t offset, uint32_t count,
                        const void* data) {
  return PieceWrite(p, parent, base, offset, count, data);
}

GRAIN_DISK_TYPE_WRITE(CowdSetImageWrite, CowdImage, WriteDisk)
GRAIN_DISK_TYPE_WRITE(CowdSetChildImageWrite, CowdImage, WriteDisk)
GRAIN_DISK_TYPE_WRITE(CowdImageWrite, CowdImage, WriteDisk)
GRAIN_DISK_TYPE_WRITE(CowdChildImageWrite, CowdImage, WriteDisk)
