// The older fixed-layout dynamic and differencing VHD readers.
#include "image/vhd_legacy.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/parent_fill.h"
#include "image/vhd_dynamic.h"
#include "image/vhd_fixed.h"
#include "image/vhd_format.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

const uint64_t MIB = uint64_t(1) << 20;

// Where the footer at the end lies and how long it is.
void EndFooter(uint64_t fileSize, uint64_t* position, uint32_t* length) {
  uint32_t rest = uint32_t(fileSize % SECTOR_SIZE);
  *length = rest ? rest : LEGACY_VHD_FOOTER_BYTES;
  *position = rest ? fileSize - rest : fileSize - SECTOR_SIZE;
}

ImageGeometry ChsGeometry(const uint8_t* footer) {
  ImageGeometry g;
  g.heads = footer[58];
  g.sectorsPerTrack = footer[59];
  g.bytesPerSector = SECTOR_SIZE;
  g.totalSectors = uint32_t(ReadBe16(footer + 56)) * g.heads * g.sectorsPerTrack;
  return g;
}

// Steps 1 to 3: the footer copy, the footer at the end and the geometry.
// dataEnd receives where the footer at the end begins.
int CheckFooters(LegacyVhdDynamicImage* r, uint32_t diskType, uint64_t* dataEnd) {
  if (!ReadAt(r->file, 0, LEGACY_VHD_FOOTER_BYTES, r->footer)) return ERR_READ_FAILED;
  if (!LegacyVhdCheckFooter(r->footer, diskType)) return ERR_BAD_FORMAT;
  uint64_t fileSize;
  if (!GetFileSize64(r->file, &fileSize)) return ERR_SIZE_UNKNOWN;
  if (fileSize < SECTOR_SIZE) return ERR_BAD_FORMAT;
  uint64_t position;
  uint32_t length;
  EndFooter(fileSize, &position, &length);
  uint8_t end[SECTOR_SIZE];
  if (!ReadAt(r->file, position, length, end)) return ERR_READ_FAILED;
  if (memcmp(end, r->footer, length) != 0) return ERR_BAD_FORMAT;
  r->geometry = ChsGeometry(r->footer);
  *dataEnd = position;
  return 0;
}

// Step 4: the first 40 header bytes, tested with the original size in MiB.
int CheckHeader(LegacyVhdDynamicImage* r, uint32_t* entries) {
  uint8_t header[LEGACY_VHD_HEADER_BYTES];
  if (!ReadAt(r->file, LEGACY_VHD_HEADER_OFFSET, sizeof header, header)) return ERR_READ_FAILED;
  if (!LegacyVhdCheckDynamicHeader(header, ReadBe64(r->footer + 40) / MIB)) return ERR_BAD_FORMAT;
  *entries = ReadBe32(header + 28);
  return 0;
}

// Step 5: the block table. Every allocated block (bitmap and data) must lie
// between the table and the footer at the end, and the table must cover the
// disk, so no read or write leaves the file's blocks.
int ReadTable(LegacyVhdDynamicImage* r, uint32_t entries, uint64_t dataEnd) {
  uint64_t tableBytes = uint64_t(entries) * 4;
  uint64_t tableEnd = LEGACY_VHD_TABLE_OFFSET + tableBytes;
  // One host read holds the whole table (fewer than 2^30 entries).
  if (tableBytes > UINT32_MAX || tableEnd > dataEnd ||
      CeilDivU64(GeometryByteSize(&r->geometry), LEGACY_VHD_BLOCK_SIZE) > entries)
    return ERR_BAD_FORMAT;
  r->blockTable = static_cast<uint32_t*>(MemAlloc(size_t(tableBytes)));
  if (!r->blockTable) return ERR_NO_MEMORY;
  r->blockCount = entries;
  if (!ReadAt(r->file, LEGACY_VHD_TABLE_OFFSET, uint32_t(tableBytes), r->blockTable)) return ERR_READ_FAILED;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t entry = Be32ToHost(r->blockTable[i]);
    r->blockTable[i] = entry;
    if (entry == VHD_UNUSED_ENTRY) continue;
    uint64_t start = uint64_t(entry) * SECTOR_SIZE;
    if (start < tableEnd || start > dataEnd || dataEnd - start < LEGACY_VHD_BITMAP_SIZE + LEGACY_VHD_BLOCK_SIZE)
      return ERR_BAD_FORMAT;
  }
  return 0;
}

// The parent path from the eighth locator entry: its data length at the low
// 32 bits of its data offset, ended with a NUL byte.
int ReadParentPath(FileHandle file, char* path) {
  uint8_t locator[LEGACY_VHD_LOCATOR_BYTES];
  if (!ReadAt(file, LEGACY_VHD_LOCATOR_OFFSET, sizeof locator, locator)) return ERR_READ_FAILED;
  if (!LegacyVhdCheckLocator(locator)) return ERR_BAD_FORMAT;
  uint32_t length = ReadBe32(locator + 16);
  uint32_t offset = ReadBe32(locator + 28);  // low half of the big-endian u64 at 24
  // The path and its terminator must fit the buffer.
  if (length == 0 || length >= LEGACY_VHD_PARENT_PATH_CAPACITY) return ERR_BAD_FORMAT;
  if (!ReadAt(file, offset, length, path)) return ERR_READ_FAILED;
  path[length] = 0;
  return 0;
}

bool SameGeometry(const ImageGeometry& a, const ImageGeometry& b) {
  return a.totalSectors == b.totalSectors && a.heads == b.heads && a.sectorsPerTrack == b.sectorsPerTrack &&
         a.bytesPerSector == b.bytesPerSector;
}

int OpenParent(LegacyVhdDiffImage* r, ParentChain* self) {
  char path[LEGACY_VHD_PARENT_PATH_CAPACITY];
  int rc = ReadParentPath(r->image.file, path);
  if (rc != 0) return rc;
  rc = ParentChainOpenNewImage(self, path, &r->parent);
  if (rc != 0) return rc;
  ImageGeometry g;
  ImageGetGeometry(r->parent, &g);
  return SameGeometry(g, r->image.geometry) ? 0 : ERR_BAD_FORMAT;
}

bool RangeInDisk(const ImageGeometry* g, uint64_t offset, uint32_t count) {
  return RangeInside(offset, count, GeometryByteSize(g));
}

// One stored block's piece joins `run`: without a parent (type 11) every
// sector of the block as stored, the bitmap skipped unread; with one (type 13)
// only the sectors whose bitmap bit is set, the others from the parent. The
// last block's bitmap is kept, so sequential reads fetch it once per block.
int AddStoredPiece(LegacyVhdDynamicImage* d, bool hasParent, uint32_t entry, const ChunkIterator* it, uint8_t* dst,
                   PieceRun* run) {
  uint64_t block = uint64_t(entry) * SECTOR_SIZE;
  if (!hasParent) return PieceRunAddFile(run, block + LEGACY_VHD_BITMAP_SIZE + it->offsetInChunk, it->pieceLength, dst);
  if (d->bitmapBlock != int64_t(it->chunkIndex)) {
    // Dropped first: a failed read must not leave another block's bitmap standing.
    d->bitmapBlock = -1;
    if (!ReadAt(d->file, block, sizeof d->bitmap, d->bitmap)) return ERR_READ_FAILED;
    d->bitmapBlock = int64_t(it->chunkIndex);
  }
  return VhdReadSectorRuns(run, d->bitmap, block + LEGACY_VHD_BITMAP_SIZE,
                           uint64_t(it->chunkIndex) * LEGACY_VHD_BLOCK_SIZE, it->offsetInChunk, it->pieceLength, dst);
}

// The reads of both types, block by block; a missing block reads from the
// parent, or as zeros without one. Pieces from consecutive places go out as
// one transfer.
int ReadBlocks(LegacyVhdDynamicImage* d, ImageHandle* parent, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInDisk(&d->geometry, offset, count)) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  PieceRun run;
  PieceRunInit(&run, d->file, parent);
  ChunkIterator it;
  for (ChunkIteratorInit(&it, LEGACY_VHD_BLOCK_SIZE, offset, count); ChunkIteratorHasMore(&it);
       ChunkIteratorNext(&it)) {
    uint32_t entry = d->blockTable[it.chunkIndex];
    int rc = entry == VHD_UNUSED_ENTRY ? PieceRunAddParent(&run, ChunkIteratorPosition(&it), it.pieceLength, dst)
                                       : AddStoredPiece(d, parent != nullptr, entry, &it, dst, &run);
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  return PieceRunFlush(&run);
}

}  // namespace

bool LegacyVhdCheckDynamicHeader(const uint8_t* h, uint64_t sizeMiB) {
  if (ReadBe32(h) != 0x63787370 || ReadBe32(h + 4) != 0x61727365) return false;  // "cxsparse"
  if (ReadBe64(h + 8) != VHD_NO_OFFSET || ReadBe64(h + 16) != LEGACY_VHD_TABLE_OFFSET) return false;
  if (ReadBe32(h + 24) != VHD_VERSION || ReadBe32(h + 32) != LEGACY_VHD_BLOCK_SIZE) return false;
  uint64_t entries = ReadBe32(h + 28);
  uint64_t half = CeilDivU64(sizeMiB, 2);
  return entries == half || entries == half + 1;
}

bool LegacyVhdCheckLocator(const uint8_t* bytes) { return ReadBe32(bytes + 12) == SECTOR_SIZE; }

// ---- type 11 ----

LegacyVhdDynamicImage* LegacyVhdDynamicImageNew() {
  return static_cast<LegacyVhdDynamicImage*>(MemAlloc(sizeof(LegacyVhdDynamicImage)));
}

void LegacyVhdDynamicImageInit(LegacyVhdDynamicImage* r) {
  r->geometry = ImageGeometry{0, 0, 0, 0};
  r->file = nullptr;
  r->blockTable = nullptr;
  r->blockCount = 0;
  r->bitmapBlock = -1;
}

int LegacyVhdDynamicImageOpenFile(LegacyVhdDynamicImage* r, FileHandle file) {
  r->file = file;
  uint64_t dataEnd = 0;
  uint32_t entries = 0;
  int rc = CheckFooters(r, VHD_DISK_DYNAMIC, &dataEnd);
  if (rc == 0) rc = CheckHeader(r, &entries);
  if (rc == 0) rc = ReadTable(r, entries, dataEnd);
  if (rc != 0) LegacyVhdDynamicImageClose(r);
  return rc;
}

int LegacyVhdDynamicImageOpen(LegacyVhdDynamicImage* r, const char* path, bool, ParentChain* namedBy) {
  FileHandle file;
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &file, &self);
  if (rc != 0) return rc;
  return LegacyVhdDynamicImageOpenFile(r, file);
}

int LegacyVhdDynamicImageRead(LegacyVhdDynamicImage* r, uint64_t offset, uint32_t count, void* buffer) {
  return ReadBlocks(r, nullptr, offset, count, buffer);
}

void LegacyVhdDynamicImageGetGeometry(const LegacyVhdDynamicImage* r, ImageGeometry* out) { *out = r->geometry; }

void LegacyVhdDynamicImageClose(LegacyVhdDynamicImage* r) {
  if (r->file) FileClose(r->file);
  MemFree(r->blockTable);
  LegacyVhdDynamicImageInit(r);
}

// ---- type 13 ----

LegacyVhdDiffImage* LegacyVhdDiffImageNew() {
  return static_cast<LegacyVhdDiffImage*>(MemAlloc(sizeof(LegacyVhdDiffImage)));
}

void LegacyVhdDiffImageInit(LegacyVhdDiffImage* r) {
  LegacyVhdDynamicImageInit(&r->image);
  r->parent = nullptr;
}

int LegacyVhdDiffImageOpenFile(LegacyVhdDiffImage* r, FileHandle file, ParentChain* self) {
  LegacyVhdDynamicImage* d = &r->image;
  d->file = file;
  uint64_t dataEnd = 0;
  int rc = CheckFooters(d, VHD_DISK_DIFFERENCING, &dataEnd);
  if (rc == 0) {
    uint64_t rounded = CeilDivU64(GeometryByteSize(&d->geometry), MIB) * MIB;
    if (ReadBe64(d->footer + 40) != rounded) rc = ERR_BAD_FORMAT;
  }
  uint32_t entries = 0;
  if (rc == 0) rc = CheckHeader(d, &entries);
  if (rc == 0) rc = OpenParent(r, self);
  if (rc == 0) rc = ReadTable(d, entries, dataEnd);
  if (rc != 0) LegacyVhdDiffImageClose(r);
  return rc;
}

int LegacyVhdDiffImageOpen(LegacyVhdDiffImage* r, const char* path, bool, ParentChain* namedBy) {
  FileHandle file;
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &file, &self);
  if (rc != 0) return rc;
  return LegacyVhdDiffImageOpenFile(r, file, &self);
}

int LegacyVhdDiffImageRead(LegacyVhdDiffImage* r, uint64_t offset, uint32_t count, void* buffer) {
  return ReadBlocks(&r->image, r->parent, offset, count, buffer);
}

void LegacyVhdDiffImageGetGeometry(const LegacyVhdDiffImage* r, ImageGeometry* out) { *out = r->image.geometry; }

void LegacyVhdDiffImageClose(LegacyVhdDiffImage* r) {
  ImageCloseOwned(&r->parent);
  LegacyVhdDynamicImageClose(&r->image);
}

// ---- table entries ----

int OpenAsLegacyVhdDynamic(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  LegacyVhdDynamicImage* r = LegacyVhdDynamicImageNew();
  if (!r) return ERR_NO_MEMORY;
  LegacyVhdDynamicImageInit(r);
  return ImageAdoptRecord(h, IMG_LEGACY_VHD_DYNAMIC, r, LegacyVhdDynamicImageOpen(r, path, readOnly, namedBy));
}

int OpenAsLegacyVhdDiff(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  LegacyVhdDiffImage* r = LegacyVhdDiffImageNew();
  if (!r) return ERR_NO_MEMORY;
  LegacyVhdDiffImageInit(r);
  return ImageAdoptRecord(h, IMG_LEGACY_VHD_DIFF, r, LegacyVhdDiffImageOpen(r, path, readOnly, namedBy));
}

int LegacyVhdDynamicImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return LegacyVhdDynamicImageRead(static_cast<LegacyVhdDynamicImage*>(record), offset, count, buffer);
}
void LegacyVhdDynamicImageGeometryEntry(void* record, ImageGeometry* out) {
  LegacyVhdDynamicImageGetGeometry(static_cast<const LegacyVhdDynamicImage*>(record), out);
}
void LegacyVhdDynamicImageCloseEntry(void* record) {
  LegacyVhdDynamicImageClose(static_cast<LegacyVhdDynamicImage*>(record));
}
int LegacyVhdDiffImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return LegacyVhdDiffImageRead(static_cast<LegacyVhdDiffImage*>(record), offset, count, buffer);
}
void LegacyVhdDiffImageGeometryEntry(void* record, ImageGeometry* out) {
  LegacyVhdDiffImageGetGeometry(static_cast<const LegacyVhdDiffImage*>(record), out);
}
void LegacyVhdDiffImageCloseEntry(void* record) { LegacyVhdDiffImageClose(static_cast<LegacyVhdDiffImage*>(record)); }
