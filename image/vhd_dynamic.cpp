// Dynamic and differencing VHD images.
//
// File layout: footer copy at 0; dynamic disk header at the footer's data
// offset; block allocation table (big-endian u32 per block: the block's
// position in 512-byte sectors, 0xFFFFFFFF when not allocated); blocks made
// of a sector bitmap (one bit per sector, most significant bit first, rounded
// up to 512 bytes) and the block's sectors; the footer in the last 512 (or
// 511) bytes of the file.
#include "image/vhd_dynamic.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/parent_fill.h"
#include "support/byte_order.h"
#include "support/bit_map.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"
#include "support/text_buffer.h"
#include "support/text_convert.h"
#include "support/text_search.h"
#include "support/text_view.h"

namespace {

enum {
  VHD_MIN_FILE_SIZE = 2047,
  VHD_BITS_PER_BITMAP_SECTOR = SECTOR_SIZE * 8,
  VHD_BITMAP_CACHE_SLOTS = 64,
  VHD_BITMAP_CACHE_BYTES = 256 * 1024,
};

int Fail(VhdImage* r, int rc) {
  VhdImageClose(r);
  return rc;
}

// Reads the footer at the end of the file and checks it against the copy at
// offset 0, its checksum and the fields a dynamic or differencing disk needs.
int ReadFooter(VhdImage* r, uint64_t fileSize) {
  uint32_t rest = uint32_t(fileSize % SECTOR_SIZE);
  if (rest == 0)
    r->footerLength = VHD_FOOTER_SIZE;
  else if (rest == VHD_FOOTER_SHORT_SIZE)
    r->footerLength = VHD_FOOTER_SHORT_SIZE;
  else
    return ERR_BAD_FORMAT;
  r->footerOffset = fileSize - r->footerLength;

  uint8_t footer[VHD_FOOTER_SIZE] = {0};
  uint8_t copy[VHD_FOOTER_SIZE] = {0};
  if (!ReadAt(r->file, r->footerOffset, r->footerLength, footer)) return ERR_READ_FAILED;
  if (!ReadAt(r->file, 0, r->footerLength, copy)) return ERR_READ_FAILED;
  if (memcmp(footer, copy, VHD_MATCHING_PREFIX) != 0) return ERR_BAD_FORMAT;

  uint32_t expected = VhdExpectedChecksum(footer, r->footerLength, VHD_CHECKSUM_OFFSET);
  VhdFooterToHost(footer, &r->footer);
  const VhdFooter& f = r->footer;
  // A stored 0 means the writer did not fill the checksum in.
  if (f.checksum != 0 && f.checksum != expected) return ERR_BAD_FORMAT;
  if (f.version != VHD_VERSION) return ERR_BAD_FORMAT;
  if (f.diskType != VHD_DISK_DYNAMIC && f.diskType != VHD_DISK_DIFFERENCING) return ERR_BAD_FORMAT;
  if (f.dataOffset == VHD_NO_OFFSET) return ERR_BAD_FORMAT;
  if (!IsAllZero(f.reserved, VHD_FOOTER_RESERVED_SIZE)) return ERR_BAD_FORMAT;
  return 0;
}

int ReadDynamicHeader(VhdImage* r, uint64_t fileSize, int parentPolicy, VhdDynamicHeader* h) {
  uint64_t at = r->footer.dataOffset;
  if (!RangeInside(at, VHD_DYNAMIC_HEADER_SIZE, fileSize)) return ERR_BAD_FORMAT;
  uint8_t raw[VHD_DYNAMIC_HEADER_SIZE];
  if (!ReadAt(r->file, at, sizeof raw, raw)) return ERR_READ_FAILED;
  uint32_t expected = VhdExpectedChecksum(raw, sizeof raw, VHD_HEADER_CHECKSUM_OFFSET);
  VhdDynamicHeaderToHost(raw, h);
  if (h->checksum != expected) return ERR_BAD_FORMAT;
  if (memcmp(h->cookie, "cxsparse", 8) != 0 || h->dataOffset != VHD_NO_OFFSET ||
      h->headerVersion != VHD_VERSION || h->blockSize < SECTOR_SIZE || !IsPowerOfTwo(h->blockSize) ||
      h->reserved1 != 0)
    return ERR_BAD_FORMAT;
  if (r->footer.diskType == VHD_DISK_DIFFERENCING && parentPolicy != VHD_PARENT_IGNORED) {
    for (const VhdParentLocator& l : h->locators)
      if (!VhdLocatorCodeIsKnown(l.platformCode) || l.reserved != 0) return ERR_BAD_FORMAT;
  }
  if (!IsAllZero(h->reserved2, VHD_HEADER_RESERVED_SIZE)) return ERR_BAD_FORMAT;
  return 0;
}

// Total sectors from the CHS fields, or from the current size for a disk
// larger than they can describe.
int SetGeometry(VhdImage* r) {
  const VhdFooter& f = r->footer;
  ImageGeometry g;
  g.heads = f.heads;
  g.sectorsPerTrack = f.sectorsPerTrack;
  g.bytesPerSector = SECTOR_SIZE;
  g.totalSectors = uint32_t(f.cylinders) * f.heads * f.sectorsPerTrack;
  if (f.currentSize > VHD_CHS_LIMIT_BYTES) {
    uint64_t sectors = f.currentSize / SECTOR_SIZE;
    if (sectors > UINT32_MAX) return ERR_BAD_FORMAT;  // would not survive the 32-bit count
    g.totalSectors = uint32_t(sectors);
  }
  r->geometry = g;
  return 0;
}

// Reads the block allocation table and checks that every allocated block
// (bitmap and the part of the block inside the disk) lies before the footer.
int ReadBlockTable(VhdImage* r, const VhdDynamicHeader* h, uint64_t fileSize) {
  uint64_t diskBytes = GeometryByteSize(&r->geometry);
  uint64_t blocks = CeilDivU64(diskBytes, r->blockSize);
  if (blocks > h->maxTableEntries) return ERR_BAD_FORMAT;
  r->blockCount = uint32_t(blocks);
  r->tableOffset = h->tableOffset;
  uint64_t tableBytes = blocks * 4;
  if (tableBytes > UINT32_MAX || !RangeInside(r->tableOffset, uint32_t(tableBytes), fileSize))
    return ERR_BAD_FORMAT;

  r->blockTable = static_cast<uint32_t*>(MemAlloc(size_t(tableBytes)));
  if (!r->blockTable) return ERR_NO_MEMORY;
  if (tableBytes && !ReadAt(r->file, r->tableOffset, uint32_t(tableBytes), r->blockTable)) return ERR_READ_FAILED;
  for (uint32_t i = 0; i < r->blockCount; ++i) {
    uint32_t entry = Be32ToHost(r->blockTable[i]);
    r->blockTable[i] = entry;
    if (entry == VHD_UNUSED_ENTRY) continue;
    uint64_t blockStart = uint64_t(i) * r->blockSize;
    uint64_t inDisk = diskBytes - blockStart < r->blockSize ? diskBytes - blockStart : r->blockSize;
    uint64_t start = uint64_t(entry) * SECTOR_SIZE;
    if (start > r->footerOffset || r->bitmapSize + inDisk > r->footerOffset - start) return ERR_BAD_FORMAT;
  }
  return 0;
}

// The parent's path: the UTF-16BE name (up to its NUL unit or the end of the
// field) as UTF-8, a relative name resolved against the child's directory.
int ResolveParentName(const VhdDynamicHeader* h, const char* childPath, char* out, uint32_t capacity) {
  const char* name = reinterpret_cast<const char*>(h->parentName);
  int32_t end;
  if (!TextFindCharChecked(name, VHD_PARENT_NAME_SIZE, TextEmpty(), &end, ENC_UTF16BE)) return ERR_BAD_FORMAT;
  uint32_t nameBytes = end == TEXT_NOT_FOUND ? uint32_t(VHD_PARENT_NAME_SIZE) : uint32_t(end);
  char utf8[IMAGE_PATH_CAPACITY];
  TextBuffer converted;
  TextBufferInit(&converted, utf8, 0, sizeof utf8);
  if (ConvertUtf16BeToUtf8(MakeTextView(name, nameBytes), &converted) < 0) return ERR_BAD_FORMAT;
  if (!Utf8IsValidPath(TextBufferView(&converted))) return ERR_BAD_FORMAT;
  return ParentChainResolve(childPath, converted.data, converted.length, out, capacity);
}

int OpenParent(VhdImage* r, const VhdDynamicHeader* h, const char* path, int policy, ParentChain* self,
               char* parentPath, uint32_t parentPathCapacity) {
  char resolved[IMAGE_PATH_CAPACITY];
  int rc = ResolveParentName(h, path, resolved, sizeof resolved);
  if (rc != 0) return rc;
  rc = ParentChainOpenNewImage(self, resolved, &r->parent);
  if (rc != 0) return policy == VHD_PARENT_OPTIONAL ? 0 : rc;
  if (parentPath) {
    TextBuffer b;
    TextBufferInit(&b, parentPath, 0, parentPathCapacity);
    if (!TextBufferAppend(&b, MakeTextView(resolved, uint32_t(strlen(resolved)))) || !Utf8BufferTerminate(&b))
      return ERR_OUT_OF_RANGE;
  }
  return 0;
}

// One piece inside an allocated block: runs of sectors whose bitmap bits
// agree join `run` as pieces of this file or of the parent.
int ReadAllocatedPiece(VhdImage* r, uint32_t blockIndex, uint32_t entry, uint32_t offsetInBlock,
                       uint32_t length, uint8_t* dst, PieceRun* run) {
  uint64_t blockPosition = uint64_t(entry) * SECTOR_SIZE;
  uint32_t slot = blockIndex % r->bitmapSlots;
  r->bitmap = r->bitmapCache + size_t(slot) * r->bitmapSize;
  if (r->slotBlock[slot] != int64_t(blockIndex)) {
    // Dropped first: a failed read must not leave another block's bitmap standing.
    r->slotBlock[slot] = -1;
    if (!ReadAt(r->file, blockPosition, r->bitmapSize, r->bitmap)) return ERR_READ_FAILED;
    r->slotBlock[slot] = blockIndex;
  }
  return VhdReadSectorRuns(run, r->bitmap, blockPosition + r->bitmapSize, uint64_t(blockIndex) * r->blockSize,
                           offsetInBlock, length, dst);
}

}  // namespace

int VhdReadSectorRuns(PieceRun* run, const uint8_t* bitmap, uint64_t dataPosition, uint64_t virtualBlock,
                      uint32_t offsetInBlock, uint32_t length, uint8_t* dst) {
  uint32_t pos = offsetInBlock;
  uint32_t end = offsetInBlock + length;
  while (pos < end) {
    bool stored = TestBitMsbFirst(pos / SECTOR_SIZE, bitmap);
    uint32_t runEnd = (pos / SECTOR_SIZE + 1) * SECTOR_SIZE;
    while (runEnd < end && TestBitMsbFirst(runEnd / SECTOR_SIZE, bitmap) == stored) runEnd += SECTOR_SIZE;
    if (runEnd > end) runEnd = end;
    uint32_t n = runEnd - pos;
    int rc = stored ? PieceRunAddFile(run, dataPosition + pos, n, dst)
                    : PieceRunAddParent(run, virtualBlock + pos, n, dst);
    if (rc != 0) return rc;
    dst += n;
    pos = runEnd;
  }
  return 0;
}

VhdImage* VhdImageNew() { return static_cast<VhdImage*>(MemAlloc(sizeof(VhdImage))); }

void VhdImageInit(VhdImage* r) {
  memset(r, 0, sizeof *r);
  r->file = nullptr;
  r->blockTable = nullptr;
  r->bitmapCache = nullptr;
  r->slotBlock = nullptr;
  r->bitmap = nullptr;
  r->parent = nullptr;
}

int VhdImageOpen(VhdImage* r, const char* path, bool, char* parentPath, uint32_t parentPathCapacity,
                 int parentPolicy, ParentChain* namedBy) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &r->file, &self);
  if (rc != 0) {
    r->file = nullptr;
    return rc;
  }
  uint64_t fileSize;
  if (!GetFileSize64(r->file, &fileSize)) return Fail(r, ERR_SIZE_UNKNOWN);
  if (fileSize < VHD_MIN_FILE_SIZE) return Fail(r, ERR_BAD_FORMAT);
  if ((rc = ReadFooter(r, fileSize)) != 0) return Fail(r, rc);

  VhdDynamicHeader header;
  if ((rc = ReadDynamicHeader(r, fileSize, parentPolicy, &header)) != 0) return Fail(r, rc);
  if ((rc = SetGeometry(r)) != 0) return Fail(r, rc);
  r->blockSize = header.blockSize;
  r->sectorsPerBlock = header.blockSize / SECTOR_SIZE;
  r->bitmapSize = CeilDiv32(r->sectorsPerBlock, VHD_BITS_PER_BITMAP_SECTOR) * SECTOR_SIZE;
  if ((rc = ReadBlockTable(r, &header, fileSize)) != 0) return Fail(r, rc);

  if (parentPath) {
    if (parentPathCapacity == 0) return Fail(r, ERR_OUT_OF_RANGE);
    parentPath[0] = 0;
  }
  if (r->footer.diskType == VHD_DISK_DIFFERENCING && parentPolicy != VHD_PARENT_IGNORED) {
    rc = OpenParent(r, &header, path, parentPolicy, &self, parentPath, parentPathCapacity);
    if (rc != 0) return Fail(r, rc);
  }

  // Up to VHD_BITMAP_CACHE_SLOTS bitmaps within VHD_BITMAP_CACHE_BYTES, at most one per block.
  r->bitmapSlots = CacheSlotCount(r->bitmapSize, VHD_BITMAP_CACHE_BYTES, VHD_BITMAP_CACHE_SLOTS, r->blockCount);
  r->bitmapCache = static_cast<uint8_t*>(MemAlloc(size_t(r->bitmapSize) * r->bitmapSlots));
  r->slotBlock = static_cast<int64_t*>(MemAlloc(sizeof(int64_t) * r->bitmapSlots));
  if (!r->bitmapCache || !r->slotBlock) return Fail(r, ERR_NO_MEMORY);
  for (uint32_t k = 0; k < r->bitmapSlots; ++k) r->slotBlock[k] = -1;
  return 0;
}

int VhdImageOpenWithPolicy(VhdImage* r, const char* path, bool readOnly, int parentPolicy, ParentChain* namedBy) {
  return VhdImageOpen(r, path, readOnly, nullptr, 0, parentPolicy, namedBy);
}

int VhdImageOpenStrict(VhdImage* r, const char* path, bool readOnly, ParentChain* namedBy) {
  return VhdImageOpen(r, path, readOnly, nullptr, 0, VHD_PARENT_REQUIRED, namedBy);
}

int VhdImageRead(VhdImage* r, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  PieceRun run;
  PieceRunInit(&run, r->file, r->parent);
  ChunkIterator it;
  // The bound above keeps every block index below blockCount.
  for (ChunkIteratorInit(&it, r->blockSize, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    uint32_t entry = r->blockTable[it.chunkIndex];
    int rc = entry == VHD_UNUSED_ENTRY
                 ? PieceRunAddParent(&run, ChunkIteratorPosition(&it), it.pieceLength, dst)
                 : ReadAllocatedPiece(r, it.chunkIndex, entry, it.offsetInChunk, it.pieceLength, dst, &run);
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  return PieceRunFlush(&run);
}

void VhdImageGetGeometry(const VhdImage* r, ImageGeometry* out) { *out = r->geometry; }

void VhdImageClose(VhdImage* r) {
  if (r->file) FileClose(r->file);
  MemFree(r->blockTable);
  MemFree(r->bitmapCache);
  MemFree(r->slotBlock);
  ImageCloseOwned(&r->parent);
  VhdImageInit(r);
}

int OpenAsVhdWithPolicy(ImageHandle* h, const char* path, bool readOnly, int parentPolicy, ParentChain* namedBy) {
  VhdImage* r = VhdImageNew();
  if (!r) return ERR_NO_MEMORY;
  VhdImageInit(r);
  return ImageAdoptRecord(h, IMG_VHD, r, VhdImageOpenWithPolicy(r, path, readOnly, parentPolicy, namedBy));
}

int OpenAsVhd(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAsVhdWithPolicy(h, path, readOnly, VHD_PARENT_REQUIRED, namedBy);
}

int VhdImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return VhdImageRead(static_cast<VhdImage*>(record), offset, count, buffer);
}

void VhdImageGeometryEntry(void* record, ImageGeometry* out) {
  VhdImageGetGeometry(static_cast<const VhdImage*>(record), out);
}

void VhdImageCloseEntry(void* record) { VhdImageClose(static_cast<VhdImage*>(record)); }
