/*
 * Reads a Bochs redolog disk image of the Growing or Undoable subtype. A catalog maps each disk
 * extent to a slot in the file, and each slot holds a sector bitmap followed by the extent's data.
 * BochsImageOpen checks the header, picks the disk size, checks every catalog entry against the
 * file size and allocates one bitmap buffer. BochsImageRead splits a request at extent boundaries:
 * unallocated extents and clear sectors come through ParentFill from the base that
 * BochsImageOpenBase sets, and stored sectors come from the file. One extent's bitmap is cached
 * across reads, and Close frees everything and resets the record.
 */
#include "image/bochs_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/parent_fill.h"
#include "image/u32_table.h"
#include "support/byte_order.h"
#include "support/bit_map.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

// The header field at offset 64 must equal this value exactly; any other value is refused.
const uint32_t VERSION = 0x00010000;
// A catalog entry with this value has no slot in the file.
const uint32_t UNALLOCATED = 0xFFFFFFFF;
enum {
  // The fixed heads and sectors per track given to the geometry after open.
  HEADS = 16,
  SECTORS_PER_TRACK = 63,
};

// The texts include their NUL.
const char MAGIC[] = "Bochs Virtual HD Image";
const char TYPE_REDOLOG[] = "Redolog";
const char SUBTYPE_GROWING[] = "Growing";
const char SUBTYPE_UNDOABLE[] = "Undoable";

// Closing frees whatever the failed open had allocated and resets the record, so every error path
// after the file opens goes through here.
int Fail(BochsImage* r, int rc) {
  BochsImageClose(r);
  return rc;
}

// The disk size from its two places: the one (second place first) that lies
// in (capacity / 2, capacity].
bool ChooseDiskSize(const uint8_t* header, uint64_t capacity, uint64_t* size) {
  // The two 8-byte fields overlap in the header, and the one at 88 is tried first. Example: 4
  // catalog entries of 2048-sector extents give a capacity of 4 MiB, so only a size in (2 MiB, 4
  // MiB] is accepted.
  uint64_t second = Le64ToHost(ReadLe64(header + 88));
  uint64_t first = Le64ToHost(ReadLe64(header + 84));
  if (second > capacity / 2 && second <= capacity) {
    *size = second;
    return true;
  }
  if (first > capacity / 2 && first <= capacity) {
    *size = first;
    return true;
  }
  return false;
}

// A slot's size is its bitmap and its data, each rounded up to whole sectors; e.g. a 100-byte
// bitmap (1 sector) and 1 MiB extents (2048 sectors) give 2049 * 512 = 1049088 bytes.
uint64_t ExtentBytes(const BochsImage* r) { return (uint64_t(r->bitmapSectors) + r->extentSectors) * SECTOR_SIZE; }
// The catalog is read at headerSize with 4 bytes per entry, and the slots follow it directly.
uint64_t ExtentsStart(const BochsImage* r) { return r->headerSize + 4 * uint64_t(r->catalogEntries); }

// Loads the bitmap of extent e (at file position `at`) unless it is held.
int LoadBitmap(BochsImage* r, uint32_t e, uint64_t at) {
  // A hit skips the read entirely.
  if (r->cachedExtent == int64_t(e)) return 0;
  // The cache is marked empty before the read, so a failed read never leaves the buffer labelled
  // with extent e.
  r->cachedExtent = -1;
  if (!ReadAt(r->file, at, r->bitmapBytes, r->bitmap)) return ERR_READ_FAILED;
  r->cachedExtent = e;
  return 0;
}

// Reads [inExtent, inExtent + count) of allocated extent e: runs of stored
// sectors from the extent's data, runs of clear ones from the base or as
// zeros.
int ReadAllocated(BochsImage* r, uint32_t e, uint32_t inExtent, uint32_t count, uint8_t* dst) {
  // A slot's position is its catalog value times the slot size, counted from the start of the
  // slots; open checked that it lies in the file.
  uint64_t at = ExtentsStart(r) + uint64_t(r->catalog[e]) * ExtentBytes(r);
  int rc = LoadBitmap(r, e, at);
  if (rc != 0) return rc;
  uint64_t data = at + uint64_t(r->bitmapSectors) * SECTOR_SIZE;
  // The extent's first byte on the disk: clear sectors are fetched from the base at the same disk
  // offset.
  uint64_t diskBase = uint64_t(e) * r->extentSize;
  bool runStored = false;
  uint32_t runStart = inExtent, runLength = 0;
  uint8_t* runDst = dst;
  // Run offsets are relative to the extent: a stored run is read from the slot's data at runStart,
  // and a clear run from the base at diskBase + runStart.
  auto flush = [&]() -> int {
    if (runLength == 0) return 0;
    if (runStored) return ReadAt(r->file, data + runStart, runLength, runDst) ? 0 : ERR_READ_FAILED;
    return ParentFill(r->base, diskBase + runStart, runLength, runDst);
  };
  ChunkIterator32 it;
  // Chunks are sectors of the extent, and chunkIndex is the bit tested; neighbouring sectors with
  // the same bit join one run. Example: bits 1, 1, 0 give one 1024-byte read from the file, then
  // 512 bytes from the base.
  for (ChunkIterator32Init(&it, SECTOR_SIZE, inExtent, count); ChunkIterator32HasMore(&it); ChunkIterator32Next(&it)) {
    bool stored = TestBit(it.chunkIndex, r->bitmap);
    // When the bit changes, the finished run is flushed, and the start and destination move past
    // it.
    if (runLength && stored != runStored) {
      if ((rc = flush()) != 0) return rc;
      runStart += runLength;
      runDst += runLength;
      runLength = 0;
    }
    runStored = stored;
    runLength += it.pieceLength;
  }
  // The last run is flushed here; count 0 leaves runLength 0 and reads nothing.
  return flush();
}

}  // namespace

// Raw allocation: BochsImageInit must run before any other call.
BochsImage* BochsImageNew() { return static_cast<BochsImage*>(MemAlloc(sizeof(BochsImage))); }

void BochsImageInit(BochsImage* r) {
  r->geometry = ImageGeometry{0, 0, 0, 0};
  r->file = nullptr;
  memset(r->header, 0, sizeof r->header);
  r->catalog = nullptr;
  r->bitmap = nullptr;
  // -1 means no extent's bitmap is held.
  r->cachedExtent = -1;
  r->bitmapSectors = 0;
  r->extentSectors = 0;
  r->undoable = 0;
  r->base = nullptr;
  r->headerSize = 0;
  r->catalogEntries = 0;
  r->extentSize = 0;
  r->bitmapBytes = 0;
}

int BochsImageOpen(BochsImage* r, const char* path, bool, ParentChain* namedBy) {
  ParentChain self;
  // If the file does not open, there is nothing else to release, so Fail is not used.
  int rc = ParentChainOpenFile(namedBy, path, &r->file, &self);
  if (rc != 0) {
    r->file = nullptr;
    return rc;
  }
  uint8_t* h = r->header;
  if (!ReadAt(r->file, 0, BOCHS_HEADER_SIZE, h)) return Fail(r, ERR_READ_FAILED);
  // The comparisons include each text's NUL, so only an exact, terminated match passes.
  if (memcmp(h, MAGIC, sizeof MAGIC) != 0 || memcmp(h + 32, TYPE_REDOLOG, sizeof TYPE_REDOLOG) != 0)
    return Fail(r, ERR_BAD_FORMAT);
  if (memcmp(h + 48, SUBTYPE_GROWING, sizeof SUBTYPE_GROWING) == 0)
    r->undoable = 0;
  else if (memcmp(h + 48, SUBTYPE_UNDOABLE, sizeof SUBTYPE_UNDOABLE) == 0)
    r->undoable = 1;
  else
    return Fail(r, ERR_BAD_FORMAT);
  if (Le32ToHost(ReadLe32(h + 64)) != VERSION) return Fail(r, ERR_BAD_FORMAT);
  r->headerSize = Le32ToHost(ReadLe32(h + 68));
  r->catalogEntries = Le32ToHost(ReadLe32(h + 72));
  uint32_t bitmapSize = Le32ToHost(ReadLe32(h + 76));
  r->extentSize = Le32ToHost(ReadLe32(h + 80));
  // The extent size is a divisor in CeilDiv32 and the chunk size of every read, so 0 is refused.
  if (r->extentSize == 0) return Fail(r, ERR_BAD_FORMAT);
  r->extentSectors = CeilDiv32(r->extentSize, SECTOR_SIZE);
  r->bitmapSectors = CeilDiv32(bitmapSize, SECTOR_SIZE);

  uint64_t capacity, diskSize;
  // Both factors of the first product are 32-bit, so only the multiply by the sector size needs
  // checking; the chosen size must also fit a 32-bit sector count.
  if (!MulChecked64(uint64_t(r->catalogEntries) * r->extentSectors, SECTOR_SIZE, &capacity) ||
      !ChooseDiskSize(h, capacity, &diskSize) || diskSize / SECTOR_SIZE > UINT32_MAX)
    return Fail(r, ERR_BAD_FORMAT);
  // Any bytes past the last whole sector are dropped from the disk size.
  uint32_t totalSectors = uint32_t(diskSize / SECTOR_SIZE);
  // Reads split at multiples of the extent size and test one bit per sector
  // of an extent: every extent of the disk needs a catalog entry and every
  // sector of an extent a bit.
  if (CeilDivU64(uint64_t(totalSectors) * SECTOR_SIZE, r->extentSize) > r->catalogEntries ||
      uint64_t(bitmapSize) * 8 < r->extentSectors)
    return Fail(r, ERR_BAD_FORMAT);

  // The catalog must lie in the file before it is allocated.
  uint64_t fileSize;
  // The file size bounds both the catalog and every slot checked below.
  if (!GetFileSize64(r->file, &fileSize)) return Fail(r, ERR_SIZE_UNKNOWN);
  if (ExtentsStart(r) > fileSize) return Fail(r, ERR_BAD_FORMAT);
  // At least 4 bytes are requested, so a null result means only that memory ran out.
  r->catalog = static_cast<uint32_t*>(MemAlloc(r->catalogEntries ? size_t(r->catalogEntries) * 4 : 4));
  if (!r->catalog) return Fail(r, ERR_NO_MEMORY);
  if (!ReadU32Table(r->file, r->headerSize, r->catalogEntries, r->catalog)) return Fail(r, ERR_READ_FAILED);
  // Every allocated extent, bitmap and data, lies in the file.
  uint64_t extentBytes = ExtentBytes(r), room = fileSize - ExtentsStart(r);
  // Each allocated slot must end inside the file: at + extentBytes <= room is tested without
  // overflow. After this, ReadAllocated never reads past the file, whatever the catalog holds.
  for (uint32_t e = 0; e < r->catalogEntries; ++e) {
    uint64_t at;
    if (r->catalog[e] == UNALLOCATED) continue;
    if (!MulChecked64(r->catalog[e], extentBytes, &at) || at > room || extentBytes > room - at)
      return Fail(r, ERR_BAD_FORMAT);
  }

  // Only the bits of the extent's sectors are read: at most 1 MiB.
  r->bitmapBytes = CeilDiv32(r->extentSectors, 8);
  // Only ceil(extentSectors / 8) bytes of each slot's bitmap are read, which may be fewer than the
  // header's bitmap size; e.g. 2048 sectors need 256 bytes.
  r->bitmap = static_cast<uint8_t*>(MemAlloc(r->bitmapBytes));
  if (!r->bitmap) return Fail(r, ERR_NO_MEMORY);
  r->cachedExtent = -1;
  // The cache is reset and the geometry set only once every check has passed.
  r->geometry = ImageGeometry{totalSectors, 0, 0, SECTOR_SIZE};
  GeometrySetHeadsSectors(&r->geometry, HEADS, SECTORS_PER_TRACK);
  return 0;
}

int BochsImageRead(BochsImage* r, uint64_t offset, uint32_t count, void* buffer) {
  // A request must lie wholly within the disk; nothing is read otherwise.
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  ChunkIterator it;
  for (ChunkIteratorInit(&it, r->extentSize, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    uint32_t e = it.chunkIndex;
    if (e >= r->catalogEntries) return ERR_OUT_OF_RANGE;
    // Unallocated extents are filled a whole piece at a time from the base; allocated ones pass
    // the offset within the extent to ReadAllocated.
    int rc = r->catalog[e] == UNALLOCATED ? ParentFillPiece(r->base, &it, dst)
                                          : ReadAllocated(r, e, it.offsetInChunk, it.pieceLength, dst);
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  return 0;
}

void BochsImageGetGeometry(const BochsImage* r, ImageGeometry* out) { *out = r->geometry; }

void BochsImageClose(BochsImage* r) {
  // Works on a partly opened record, where the file may be null, and ends by resetting every
  // field.
  if (r->file) FileClose(r->file);
  MemFree(r->catalog);
  MemFree(r->bitmap);
  ImageCloseOwned(&r->base);
  BochsImageInit(r);
}

bool BochsImageIsUndoable(const BochsImage* r) { return r->undoable != 0; }

// Opens the path as a raw disk with this image's geometry, so it needs a successful open first.
// The old base is closed only once the new one has opened; on failure the old base stays.
int BochsImageOpenBase(BochsImage* r, const char* path) {
  ImageHandle* base = ImageNew();
  if (!base) return ERR_NO_MEMORY;
  ImageInit(base);
  int rc = ImageOpenRaw(base, path, true, 0, r->geometry);
  if (rc != 0) {
    MemFree(base);
    return rc;
  }
  ImageCloseOwned(&r->base);
  r->base = base;
  return 0;
}

// The record and the open's result are handed together to ImageAdoptRecord as type IMG_BOCHS.
int OpenAsBochs(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  BochsImage* r = BochsImageNew();
  if (!r) return ERR_NO_MEMORY;
  BochsImageInit(r);
  return ImageAdoptRecord(h, IMG_BOCHS, r, BochsImageOpen(r, path, readOnly, namedBy));
}

// These three adapters cast the dispatcher's void* record back to a BochsImage.
int BochsImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return BochsImageRead(static_cast<BochsImage*>(record), offset, count, buffer);
}

void BochsImageGeometryEntry(void* record, ImageGeometry* out) {
  BochsImageGetGeometry(static_cast<BochsImage*>(record), out);
}

void BochsImageCloseEntry(void* record) { BochsImageClose(static_cast<BochsImage*>(record)); }
