#include "image/fict_image.h"

#include <cstdio>
#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/lzhuf.h"
#include "support/memory.h"

namespace {

// File header, 94 bytes: "FICT" and 90 bytes not read. The entries follow
// from offset 94, each right after the one before.
//
// Entry header, 117 bytes (little-endian; the gaps are not read):
//     0   4  entry length: this header, the cylinder blocks and the block table
//     5  80  disk name
//    86   2  bytes per sector
//    94   2  total sectors
//    99   2  sectors per track
//   101   2  heads
// The block table, one u32 per cylinder (the block's offset from the entry's
// start), is the last 4 x cylinders bytes of the entry.
enum {
  ENTRY_LENGTH = 0,
  ENTRY_NAME = 5,
  ENTRY_NAME_SIZE = 80,
  ENTRY_BYTES_PER_SECTOR = 86,
  ENTRY_TOTAL_SECTORS = 94,
  ENTRY_SECTORS_PER_TRACK = 99,
  ENTRY_HEADS = 101,
};

// Cylinder block header, 5 bytes, then the payload:
//   0  1  0
//   1  2  the cylinder size
//   3  1  0
//   4  1  kind: 0 the cylinder's bytes, 1 an LZHUF stream up to the next
//         block (the last: up to the block table), 3 one fill byte
enum {
  KIND_STORED = 0,
  KIND_LZHUF = 1,
  KIND_FILLED = 3,
};

// What one selection builds; it replaces the record's only when complete.
struct Selection {
  ImageGeometry geometry;
  uint32_t cylinderSize;
  uint32_t cylinders;
  uint32_t* blockOffsets;
  uint8_t* kinds;
  uint8_t* cylinder;
  LzhufState* lzhuf;
};

void SelectionFree(Selection* s) {
  MemFree(s->blockOffsets);
  MemFree(s->kinds);
  MemFree(s->cylinder);
  MemFree(s->lzhuf);
}

// End of cylinder c's payload, from the entry's start.
uint32_t PayloadEnd(const uint32_t* blockOffsets, uint32_t cylinders, uint32_t tableStart, uint32_t c) {
  return c + 1 < cylinders ? blockOffsets[c + 1] : tableStart;
}

// Checks every block against the cylinder size and the entry's extent, so
// reads and decodes stay inside the entry.
int ReadBlocks(FileHandle file, uint64_t entryOffset, uint32_t tableStart, Selection* s) {
  for (uint32_t c = 0; c < s->cylinders; c++) {
    uint32_t block = s->blockOffsets[c];
    if (block > tableStart || tableStart - block < FICT_BLOCK_HEADER_SIZE) return ERR_BAD_FORMAT;
    uint8_t h[FICT_BLOCK_HEADER_SIZE];
    if (!ReadAt(file, entryOffset + block, FICT_BLOCK_HEADER_SIZE, h)) return ERR_READ_FAILED;
    if (h[0] != 0 || ReadLe16(h + 1) != s->cylinderSize || h[3] != 0) return ERR_BAD_FORMAT;
    uint32_t payload = block + FICT_BLOCK_HEADER_SIZE;
    uint32_t room = tableStart - payload;
    switch (h[4]) {
      case KIND_STORED:
        if (room < s->cylinderSize) return ERR_BAD_FORMAT;
        break;
      case KIND_FILLED:
        if (room < 1) return ERR_BAD_FORMAT;
        break;
      case KIND_LZHUF: {
        uint32_t end = PayloadEnd(s->blockOffsets, s->cylinders, tableStart, c);
        if (end < payload || end > tableStart) return ERR_BAD_FORMAT;
        break;
      }
      default:
        return ERR_BAD_FORMAT;
    }
    s->kinds[c] = h[4];
  }
  return 0;
}

int BuildSelection(FictImage* f, uint64_t entryOffset, const uint8_t* header, Selection* s) {
  uint32_t entryLength = ReadLe32(header + ENTRY_LENGTH);
  uint32_t bps = ReadLe16(header + ENTRY_BYTES_PER_SECTOR);
  uint32_t total = ReadLe16(header + ENTRY_TOTAL_SECTORS);
  uint32_t spt = ReadLe16(header + ENTRY_SECTORS_PER_TRACK);
  uint32_t heads = ReadLe16(header + ENTRY_HEADS);
  uint32_t perCylinder = heads * spt;  // both below 65,536: no wrap
  if (perCylinder == 0 || total % perCylinder != 0) return ERR_BAD_FORMAT;
  s->geometry = ImageGeometry{total, heads, spt, bps};
  if (!GeometryIsSane(&s->geometry)) return ERR_BAD_FORMAT;
  // Every block header holds the cylinder size in 16 bits.
  uint64_t cylinderSize = uint64_t(bps) * perCylinder;
  if (cylinderSize > 0xFFFF) return ERR_BAD_FORMAT;
  s->cylinderSize = uint32_t(cylinderSize);
  s->cylinders = total / perCylinder;
  // The entry, its header and its block table lie inside the file.
  uint64_t tableBytes = 4ull * s->cylinders;
  if (entryLength < FICT_ENTRY_HEADER_SIZE + tableBytes || entryOffset > f->fileSize ||
      entryLength > f->fileSize - entryOffset)
    return ERR_BAD_FORMAT;
  uint32_t tableStart = entryLength - uint32_t(tableBytes);

  s->blockOffsets = static_cast<uint32_t*>(MemAlloc(tableBytes));
  s->kinds = static_cast<uint8_t*>(MemAlloc(s->cylinders));
  if (!s->blockOffsets || !s->kinds) return ERR_NO_MEMORY;
  if (!ReadAt(f->file, entryOffset + tableStart, uint32_t(tableBytes), s->blockOffsets)) return ERR_READ_FAILED;
  for (uint32_t c = 0; c < s->cylinders; c++) s->blockOffsets[c] = Le32ToHost(s->blockOffsets[c]);
  int rc = ReadBlocks(f->file, entryOffset, tableStart, s);
  if (rc != 0) return rc;

  s->cylinder = static_cast<uint8_t*>(MemAlloc(s->cylinderSize));
  if (!s->cylinder) return ERR_NO_MEMORY;
  s->lzhuf = LzhufCreate();
  if (!s->lzhuf) return ERR_NO_MEMORY;
  LzhufInitTables(s->lzhuf);
  return 0;
}

int ReadCylinderPiece(FictImage* f, uint32_t c, uint32_t offsetInCylinder, uint32_t length, uint8_t* out) {
  uint64_t entryOffset = f->entryOffsets[f->currentEntry];
  uint32_t block = f->blockOffsets[c];
  uint64_t payload = entryOffset + block + FICT_BLOCK_HEADER_SIZE;
  switch (f->kinds[c]) {
    case KIND_STORED:
      return ReadAt(f->file, payload + offsetInCylinder, length, out) ? 0 : ERR_READ_FAILED;
    case KIND_FILLED: {
      uint8_t fill;
      if (!ReadAt(f->file, payload, 1, &fill)) return ERR_READ_FAILED;
      memset(out, fill, length);
      return 0;
    }
    default:
      break;
  }
  if (f->cachedCylinder != int32_t(c)) {
    uint32_t tableStart = ReadLe32(f->header + ENTRY_LENGTH) - 4 * f->cylinders;
    uint32_t compressed = PayloadEnd(f->blockOffsets, f->cylinders, tableStart, c) - block - FICT_BLOCK_HEADER_SIZE;
    f->cachedCylinder = -1;
    uint8_t* data = static_cast<uint8_t*>(MemAlloc(compressed));
    if (!data) return ERR_NO_MEMORY;
    if (compressed && !ReadAt(f->file, payload, compressed, data)) {
      MemFree(data);
      return ERR_READ_FAILED;
    }
    // The stream's CRC is not stored in the container, so it is not checked.
    LzhufDecode(f->lzhuf, data, f->cylinder, compressed, f->cylinderSize);
    MemFree(data);
    f->cachedCylinder = int32_t(c);
  }
  memcpy(out, f->cylinder + offsetInCylinder, length);
  return 0;
}

}  // namespace

FictImage* FictImageNew() { return static_cast<FictImage*>(MemAlloc(sizeof(FictImage))); }

void FictImageInit(FictImage* f) {
  memset(f, 0, sizeof *f);
  f->file = nullptr;
  f->blockOffsets = nullptr;
  f->kinds = nullptr;
  f->cylinder = nullptr;
  f->lzhuf = nullptr;
  f->currentEntry = -1;
  f->cachedCylinder = -1;
}

int FictImageOpen(FictImage* f, const char* path, bool, ParentChain* namedBy) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &f->file, &self);
  if (rc != 0) {
    f->file = nullptr;
    return rc;
  }
  uint8_t fileHeader[FICT_FILE_HEADER_SIZE];
  if (!GetFileSize64(f->file, &f->fileSize))
    rc = ERR_SIZE_UNKNOWN;
  else if (f->fileSize < FICT_FILE_HEADER_SIZE)
    rc = ERR_BAD_FORMAT;
  else if (!ReadAt(f->file, 0, FICT_FILE_HEADER_SIZE, fileHeader))
    rc = ERR_READ_FAILED;
  else if (memcmp(fileHeader, "FICT", 4) != 0)
    rc = ERR_BAD_FORMAT;
  // The entries need not end exactly at the end of the file.
  uint64_t position = FICT_FILE_HEADER_SIZE;
  uint32_t count = 0;
  while (rc == 0 && position < f->fileSize && count < FICT_MAX_ENTRIES) {
    uint8_t header[FICT_ENTRY_HEADER_SIZE];
    if (!ReadAt(f->file, position, FICT_ENTRY_HEADER_SIZE, header)) {
      rc = ERR_READ_FAILED;
      break;
    }
    f->entryOffsets[count++] = position;
    position += ReadLe32(header + ENTRY_LENGTH);
  }
  if (rc == 0) {
    f->entryCount = count;
    rc = FictImageSelectDisk(f, 0);
  }
  if (rc != 0) FictImageClose(f);
  return rc;
}

int FictImageSelectDisk(void* record, uint32_t index) {
  FictImage* f = static_cast<FictImage*>(record);
  if (index >= f->entryCount) return ERR_OUT_OF_RANGE;
  uint8_t header[FICT_ENTRY_HEADER_SIZE];
  if (!ReadAt(f->file, f->entryOffsets[index], FICT_ENTRY_HEADER_SIZE, header)) return ERR_READ_FAILED;
  Selection s{};
  int rc = BuildSelection(f, f->entryOffsets[index], header, &s);
  if (rc != 0) {
    SelectionFree(&s);
    return rc;
  }
  MemFree(f->blockOffsets);
  MemFree(f->kinds);
  MemFree(f->cylinder);
  MemFree(f->lzhuf);
  memcpy(f->header, header, sizeof header);
  f->geometry = s.geometry;
  f->cylinderSize = s.cylinderSize;
  f->cylinders = s.cylinders;
  f->blockOffsets = s.blockOffsets;
  f->kinds = s.kinds;
  f->cylinder = s.cylinder;
  f->lzhuf = s.lzhuf;
  f->cachedCylinder = -1;
  f->currentEntry = int32_t(index);
  return 0;
}

int FictImageListDisks(void* record, uint32_t* count, char (*entries)[IMAGE_SUB_IMAGE_TEXT_SIZE]) {
  FictImage* f = static_cast<FictImage*>(record);
  for (uint32_t i = 0; entries && i < f->entryCount; i++) {
    uint8_t header[FICT_ENTRY_HEADER_SIZE];
    if (!ReadAt(f->file, f->entryOffsets[i], FICT_ENTRY_HEADER_SIZE, header)) return ERR_READ_FAILED;
    const uint8_t* name = header + ENTRY_NAME;
    const void* zero = memchr(name, 0, ENTRY_NAME_SIZE);
    int nameLength = zero ? int(static_cast<const uint8_t*>(zero) - name) : ENTRY_NAME_SIZE;
    snprintf(entries[i], IMAGE_SUB_IMAGE_TEXT_SIZE, "OFFSET = %u %.*s", uint32_t(f->entryOffsets[i]), nameLength,
             reinterpret_cast<const char*>(name));
  }
  *count = f->entryCount;
  return 0;
}

int FictImageRead(FictImage* f, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&f->geometry))) return ERR_OUT_OF_RANGE;
  if (count == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  ChunkIterator it;
  for (ChunkIteratorInit(&it, f->cylinderSize, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    int rc = ReadCylinderPiece(f, it.chunkIndex, it.offsetInChunk, it.pieceLength, out);
    if (rc != 0) return rc;
    out += it.pieceLength;
  }
  return 0;
}

void FictImageGetGeometry(const FictImage* f, ImageGeometry* out) { *out = f->geometry; }

void FictImageClose(FictImage* f) {
  if (f->file) FileClose(f->file);
  MemFree(f->blockOffsets);
  MemFree(f->kinds);
  MemFree(f->cylinder);
  MemFree(f->lzhuf);
  FictImageInit(f);
}

int OpenAsFict(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  FictImage* f = FictImageNew();
  if (!f) return ERR_NO_MEMORY;
  FictImageInit(f);
  return ImageAdoptRecord(h, IMG_FICT, f, FictImageOpen(f, path, readOnly, namedBy));
}

int FictImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return FictImageRead(static_cast<FictImage*>(record), offset, count, buffer);
}

void FictImageGeometryEntry(void* record, ImageGeometry* out) {
  FictImageGetGeometry(static_cast<FictImage*>(record), out);
}

void FictImageCloseEntry(void* record) { FictImageClose(static_cast<FictImage*>(record)); }
