/*
 * Opens and reads the two kinds of layer file in a Parallels bundle, plus a union tagged by kind.
 * A "Compressed" layer reuses the expanding-image helpers, but its blocks lie padding sectors
 * further into the file and its data area starts at the header's data offset. An unallocated block
 * in such a layer reads through to the parent layer given at open, or as zeros when there is none.
 * A "Plain" layer is a raw file of exactly the sector count it is opened with. The union takes its
 * kind only from a successful open, and reads and closes dispatch on it.
 */
#include "image/parallels_layer.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_geometry.h"
#include "image/parent_fill.h"
#include "image/parallels_image.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

// These are reported for Plain layers, whose files carry no geometry.
enum { PLAIN_HEADS = 16, PLAIN_SECTORS_PER_TRACK = 63 };

int FailCompressed(ParallelsCompressedFile* c, int rc) {
  ParallelsCompressedFileClose(c);
  return rc;
}

}  // namespace

// ---- "Compressed" layer files ----

ParallelsCompressedFile* ParallelsCompressedFileNew() {
  return static_cast<ParallelsCompressedFile*>(MemAlloc(sizeof(ParallelsCompressedFile)));
}

void ParallelsCompressedFileInit(ParallelsCompressedFile* c) {
  c->geometry = ImageGeometry{0, 0, 0, 0};
  c->file = nullptr;
  c->blockTable = nullptr;
  c->blockSize = 0;
  c->sectorsPerBlock = 0;
  c->padding = 0;
  c->parent = nullptr;
  c->start = 0;
  c->tableEntries = 0;
}

int ParallelsCompressedFileOpen(ParallelsCompressedFile* c, const char* path, bool, uint32_t padding,
                                ParallelsLayerFile* parent, uint32_t start, ParentChain* self) {
  int rc = ParentChainOpenCompanion(self, path, &c->file);
  if (rc != 0) {
    c->file = nullptr;
    return rc;
  }
  uint8_t bytes[PARALLELS_HEADER_SIZE];
  if (!ReadAt(c->file, 0, sizeof bytes, bytes)) return FailCompressed(c, ERR_READ_FAILED);
  ParallelsHeader h;
  // The truncated 32-bit total is what the checks and geometry below use; a total of zero is
  // refused.
  if (!ParallelsHeaderParse(bytes, &h) || h.totalSectors == 0) return FailCompressed(c, ERR_BAD_FORMAT);
  uint64_t fileSize;
  if (!GetFileSize64(c->file, &fileSize)) return FailCompressed(c, ERR_SIZE_UNKNOWN);
  if (fileSize < ParallelsTableEnd(h.tableEntries)) return FailCompressed(c, ERR_BAD_FORMAT);
  // Geometry divisors, block size and one table entry per block of the
  // layer, before anything is allocated.
  uint32_t blockSize;
  // cylinders and heads are divisors in the geometry below. Example: 1000 sectors at 256 per block
  // need ceil(1000 / 256) = 4 table entries.
  if (h.cylinders == 0 || h.heads == 0 || !ParallelsBlockSize(h.sectorsPerBlock, &blockSize) ||
      CeilDivU64(h.totalSectors, h.sectorsPerBlock) > h.tableEntries)
    return FailCompressed(c, ERR_BAD_FORMAT);

  uint32_t allocated;
  rc = ParallelsLoadBlockTable(c->file, h.tableEntries, &c->blockTable, &allocated);
  if (rc != 0) return FailCompressed(c, rc);
  uint64_t head = uint64_t(h.dataOffset) * SECTOR_SIZE, data;
  // Unlike a standalone image, the data area is measured from dataOffset, and block bounds use
  // padding as the base. Example: data offset 2 (1024 bytes) and three allocated 4-sector blocks
  // require a file of exactly 1024 + 3 x 2048 = 7168 bytes.
  if (head > fileSize || !MulChecked64(allocated, blockSize, &data) || data != fileSize - head ||
      !ParallelsBlocksInside(c->blockTable, h.tableEntries, padding, blockSize, fileSize))
    return FailCompressed(c, ERR_BAD_FORMAT);

  // Example: 1000 sectors, 10 cylinders and 4 heads report 1000 / 10 / 4 = 25 sectors per track
  // (integer division).
  c->geometry = ImageGeometry{h.totalSectors, h.heads, h.totalSectors / h.cylinders / h.heads, SECTOR_SIZE};
  c->blockSize = blockSize;
  c->sectorsPerBlock = h.sectorsPerBlock;
  c->padding = padding;
  // parent is only read through; Close in this file never closes it.
  c->parent = parent;
  c->start = start;
  c->tableEntries = h.tableEntries;
  return 0;
}

int ParallelsCompressedFileRead(ParallelsCompressedFile* c, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&c->geometry))) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  PieceRun run;
  PieceRunInit(&run, c->file, nullptr);
  ChunkIterator it;
  for (ChunkIteratorInit(&it, c->blockSize, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    if (it.chunkIndex >= c->tableEntries) return ERR_OUT_OF_RANGE;
    uint32_t entry = c->blockTable[it.chunkIndex];
    int rc;
    if (entry != 0) {
      // Example: entry 10, padding 2 and offsetInChunk 100 read file byte 12 x 512 + 100 = 6244.
      uint64_t at = (uint64_t(entry) + c->padding) * SECTOR_SIZE + it.offsetInChunk;
      rc = PieceRunAddFile(&run, at, it.pieceLength, dst);
    } else if (c->parent) {
      // The parent read writes into dst directly and bypasses the run, so the pieces already
      // queued are performed first. The parent is read at the same layer-relative position and can
      // itself fall through, so one read may descend the whole stack below.
      rc = PieceRunFlush(&run);
      if (rc == 0) rc = ParallelsLayerFileRead(c->parent, ChunkIteratorPosition(&it), it.pieceLength, dst);
    } else {
      rc = PieceRunAddParent(&run, ChunkIteratorPosition(&it), it.pieceLength, dst);  // zeros
    }
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  return PieceRunFlush(&run);
}

void ParallelsCompressedFileGetGeometry(const ParallelsCompressedFile* c, ImageGeometry* out) {
  *out = c->geometry;
}

void ParallelsCompressedFileClose(ParallelsCompressedFile* c) {
  if (c->file) FileClose(c->file);
  MemFree(c->blockTable);
  ParallelsCompressedFileInit(c);
}

// ---- "Plain" layer files ----

ParallelsPlainFile* ParallelsPlainFileNew() {
  return static_cast<ParallelsPlainFile*>(MemAlloc(sizeof(ParallelsPlainFile)));
}

void ParallelsPlainFileInit(ParallelsPlainFile* p) {
  p->geometry = ImageGeometry{0, 0, 0, 0};
  p->file = nullptr;
  p->start = 0;
}

int ParallelsPlainFileOpen(ParallelsPlainFile* p, const char* path, bool, uint32_t sectorCount, uint32_t start,
                           ParentChain* self) {
  FileHandle f;
  int rc = ParentChainOpenCompanion(self, path, &f);
  if (rc != 0) return rc;
  uint64_t fileSize;
  // Any size other than exactly sectorCount x 512 is refused; for example, 2048 sectors need
  // 1048576 bytes. The file is closed again on either failure.
  if (!GetFileSize64(f, &fileSize))
    rc = ERR_SIZE_UNKNOWN;
  else if (fileSize != uint64_t(sectorCount) * SECTOR_SIZE)
    rc = ERR_BAD_FORMAT;
  if (rc != 0) {
    FileClose(f);
    return rc;
  }
  // Fields change only on success, so a failed open leaves the record as initialised.
  p->file = f;
  p->geometry = ImageGeometry{sectorCount, PLAIN_HEADS, PLAIN_SECTORS_PER_TRACK, SECTOR_SIZE};
  p->start = start;
  return 0;
}

int ParallelsPlainFileRead(ParallelsPlainFile* p, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&p->geometry))) return ERR_OUT_OF_RANGE;
  // A zero-length read inside the range succeeds without touching the file.
  if (count == 0) return 0;
  return ReadAt(p->file, offset, count, buffer) ? 0 : ERR_READ_FAILED;
}

void ParallelsPlainFileGetGeometry(const ParallelsPlainFile* p, ImageGeometry* out) { *out = p->geometry; }

void ParallelsPlainFileClose(ParallelsPlainFile* p) {
  if (p->file) FileClose(p->file);
  ParallelsPlainFileInit(p);
}

// ---- Either kind ----

ParallelsLayerFile* ParallelsLayerFileNew() {
  return static_cast<ParallelsLayerFile*>(MemAlloc(sizeof(ParallelsLayerFile)));
}

void ParallelsLayerFileInit(ParallelsLayerFile* l) {
  l->kind = PARALLELS_LAYER_ABSENT;
  ParallelsCompressedFileInit(&l->compressed);
  ParallelsPlainFileInit(&l->plain);
}

int ParallelsLayerFileOpen(ParallelsLayerFile* l, const char* path, bool readOnly, int32_t kind, uint32_t padding,
                           ParallelsLayerFile* parent, uint32_t sectorCount, uint32_t start, ParentChain* self) {
  int rc;
  if (kind == PARALLELS_LAYER_COMPRESSED)
    rc = ParallelsCompressedFileOpen(&l->compressed, path, readOnly, padding, parent, start, self);
  else if (kind == PARALLELS_LAYER_PLAIN)
    rc = ParallelsPlainFileOpen(&l->plain, path, readOnly, sectorCount, start, self);
  else
    rc = ERR_OUT_OF_RANGE;
  // Each variant has already closed its own file on failure, so leaving the kind ABSENT needs no
  // further cleanup; an unknown kind gives ERR_OUT_OF_RANGE.
  l->kind = rc == 0 ? kind : PARALLELS_LAYER_ABSENT;
  return rc;
}

int ParallelsLayerFileRead(ParallelsLayerFile* l, uint64_t offset, uint32_t count, void* buffer) {
  if (l->kind == PARALLELS_LAYER_COMPRESSED) return ParallelsCompressedFileRead(&l->compressed, offset, count, buffer);
  if (l->kind == PARALLELS_LAYER_PLAIN) return ParallelsPlainFileRead(&l->plain, offset, count, buffer);
  // An ABSENT layer reads as ERR_OUT_OF_RANGE, not as zeros.
  return ERR_OUT_OF_RANGE;
}

void ParallelsLayerFileClose(ParallelsLayerFile* l) {
  if (l->kind == PARALLELS_LAYER_COMPRESSED) ParallelsCompressedFileClose(&l->compressed);
  if (l->kind == PARALLELS_LAYER_PLAIN) ParallelsPlainFileClose(&l->plain);
  // The kind is reset to ABSENT, so a repeated Close does nothing.
  ParallelsLayerFileInit(l);
}
