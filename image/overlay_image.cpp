// Overlay file layout (little-endian):
//      0     4  magic "MVT " (the fourth byte is a blank)
//      4     4  0
//      8     4  raw flag: non-zero when the underlying image is a raw file with
//               the geometry below, 0 when its format is detected
//     16     4  data offset of the raw underlying file
//     24     4  total sectors of the raw underlying file
//     32     4  heads
//     36     4  sectors per track
//     40     4  bytes per sector
//    512   512  name of the underlying image, zero-terminated, relative to
//               the overlay file's directory
//   1024  1024  top table: 256 u32
// Second- and third-level tables (256 u32 each) and 64 KiB data blocks lie
// anywhere in the file; every table entry is a position in 512-byte units,
// 0 for unmapped. A disk offset o maps through top[o >> 32],
// second[(o >> 24) & 255], third[(o >> 16) & 255] to the block holding it,
// so the top table covers 2^40 bytes.
#include "image/overlay_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/parent_fill.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

enum {
  OVERLAY_MIN_FILE_SIZE = 2048,
  OVERLAY_HEADER_SIZE = 48,
  OVERLAY_NAME_OFFSET = 512,
  OVERLAY_NAME_SIZE = 512,
  OVERLAY_TOP_OFFSET = 1024,
  OVERLAY_TABLE_BYTES = OVERLAY_TABLE_ENTRIES * 4,
  OVERLAY_BLOCK_SIZE = 65536,
  OVERLAY_UNIT = 512,  // table entries count in these
};
const uint64_t OVERLAY_ADDRESS_LIMIT = uint64_t(1) << 40;

bool ReadTable(FileHandle f, uint64_t position, uint32_t* table) {
  uint8_t bytes[OVERLAY_TABLE_BYTES];
  if (!ReadAt(f, position, sizeof bytes, bytes)) return false;
  for (uint32_t i = 0; i < OVERLAY_TABLE_ENTRIES; ++i) table[i] = ReadLe32(bytes + 4 * i);
  return true;
}

// The file position of the block that holds disk offset `pos`, 0 when the
// block is not in the overlay. Loads the second- and third-level tables on
// the way; the held index is dropped before a load, so a failed load never
// leaves another unit's table standing in for this one.
int MapBlock(OverlayImage* r, uint64_t pos, uint64_t* blockPosition) {
  *blockPosition = 0;
  uint32_t i1 = uint32_t(pos >> 32);
  if (r->top[i1] == 0) return 0;
  if (r->secondIndex != int32_t(i1)) {
    r->secondIndex = -1;
    r->thirdIndex = -1;
    if (!ReadTable(r->file, uint64_t(r->top[i1]) * OVERLAY_UNIT, r->second)) return ERR_READ_FAILED;
    r->secondIndex = int32_t(i1);
  }
  uint32_t i2 = uint32_t(pos >> 24) & 255;
  if (r->second[i2] == 0) return 0;
  if (r->thirdIndex != int32_t(i2)) {
    r->thirdIndex = -1;
    if (!ReadTable(r->file, uint64_t(r->second[i2]) * OVERLAY_UNIT, r->third)) return ERR_READ_FAILED;
    r->thirdIndex = int32_t(i2);
  }
  uint32_t i3 = uint32_t(pos >> 16) & 255;
  *blockPosition = uint64_t(r->third[i3]) * OVERLAY_UNIT;
  return 0;
}

int Fail(OverlayImage* r, int rc) {
  OverlayImageClose(r);
  return rc;
}

}  // namespace

OverlayImage* OverlayImageNew() { return static_cast<OverlayImage*>(MemAlloc(sizeof(OverlayImage))); }

void OverlayImageInit(OverlayImage* r) {
  memset(r, 0, sizeof *r);
  r->file = nullptr;
  r->underlying = nullptr;
  r->secondIndex = -1;
  r->thirdIndex = -1;
}

int OverlayImageOpen(OverlayImage* r, const char* path, bool, ParentChain* namedBy) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &r->file, &self);
  if (rc != 0) {
    r->file = nullptr;
    return rc;
  }
  uint64_t fileSize;
  if (!GetFileSize64(r->file, &fileSize)) return Fail(r, ERR_SIZE_UNKNOWN);
  if (fileSize < OVERLAY_MIN_FILE_SIZE) return Fail(r, ERR_BAD_FORMAT);

  uint8_t header[OVERLAY_HEADER_SIZE];
  if (!ReadAt(r->file, 0, sizeof header, header)) return Fail(r, ERR_READ_FAILED);
  if (memcmp(header, "MVT ", 4) != 0 || ReadLe32(header + 4) != 0) return Fail(r, ERR_BAD_FORMAT);
  uint8_t name[OVERLAY_NAME_SIZE];
  if (!ReadAt(r->file, OVERLAY_NAME_OFFSET, sizeof name, name)) return Fail(r, ERR_READ_FAILED);

  r->underlying = ImageNew();
  if (!r->underlying) return Fail(r, ERR_NO_MEMORY);
  ImageInit(r->underlying);
  if (!ReadTable(r->file, OVERLAY_TOP_OFFSET, r->top)) return Fail(r, ERR_READ_FAILED);

  uint32_t nameLength;
  char underlyingPath[IMAGE_PATH_CAPACITY];
  rc = ParentChainFieldName(name, sizeof name, &nameLength);
  if (rc == 0)
    rc = ParentChainResolve(path, reinterpret_cast<const char*>(name), nameLength, underlyingPath,
                           sizeof underlyingPath);
  if (rc != 0) return Fail(r, rc);

  if (ReadLe32(header + 8) != 0) {
    ImageGeometry g{ReadLe32(header + 24), ReadLe32(header + 32), ReadLe32(header + 36), ReadLe32(header + 40)};
    if (!GeometryIsSane(&g)) return Fail(r, ERR_BAD_FORMAT);
    rc = ParentChainOpenRaw(&self, underlyingPath, ReadLe32(header + 16), g, r->underlying);
  } else {
    rc = ParentChainOpenImage(&self, underlyingPath, r->underlying);
  }
  if (rc != 0) return Fail(r, rc);
  ImageGeometry g{0, 0, 0, 0};
  ImageGetGeometry(r->underlying, &g);
  r->size = GeometryByteSize(&g);
  return 0;
}

int OverlayImageRead(OverlayImage* r, uint64_t offset, uint32_t count, void* buffer) {
  // The underlying disk bounds every read, and the top table's 2^40 bytes do.
  uint64_t size = r->size < OVERLAY_ADDRESS_LIMIT ? r->size : OVERLAY_ADDRESS_LIMIT;
  if (!RangeInside(offset, count, size)) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  // Consecutive unmapped pieces are read from the underlying image at once.
  uint64_t runStart = offset;
  uint32_t runLength = 0;
  uint8_t* runDst = dst;
  ChunkIterator it;
  for (ChunkIteratorInit(&it, OVERLAY_BLOCK_SIZE, offset, count); ChunkIteratorHasMore(&it);
       ChunkIteratorNext(&it)) {
    uint64_t pos = offset + (it.length - it.remaining);
    uint64_t block;
    int rc = MapBlock(r, pos, &block);
    if (rc != 0) return rc;
    if (block == 0) {
      if (runLength == 0) {
        runStart = pos;
        runDst = dst;
      }
      runLength += it.pieceLength;
    } else {
      if (runLength && (rc = ParentFill(r->underlying, runStart, runLength, runDst)) != 0) return rc;
      runLength = 0;
      if (!ReadAt(r->file, block + it.offsetInChunk, it.pieceLength, dst)) return ERR_READ_FAILED;
    }
    dst += it.pieceLength;
  }
  return runLength ? ParentFill(r->underlying, runStart, runLength, runDst) : 0;
}

void OverlayImageGetGeometry(OverlayImage* r, ImageGeometry* out) { ImageGetGeometry(r->underlying, out); }

void OverlayImageClose(OverlayImage* r) {
  if (r->file) FileClose(r->file);
  ImageCloseOwned(&r->underlying);
  OverlayImageInit(r);
}

int32_t OverlayImageUnderlyingType(const OverlayImage* r) { return r->underlying ? r->underlying->type : IMG_NONE; }
