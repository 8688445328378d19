// VDI images.
//
// Header (little-endian, at offset 0; only these fields are used):
//     64  4  signature 0xBEDA107F
//     68  4  version 0x00010001
//     72  4  header size: 384 or 400
//     76  4  image type: 1 normal, 2 fixed, 3 undo (refused), 4 differencing
//    340  4  block map offset (after the header)
//    344  4  data offset: position of stored block 0
//    352  4  heads (0: 16)
//    356  4  sectors per track (0: 63)
//    368  8  disk size in bytes
//    376  4  block size
//    380  4  extra bytes stored before each block's data
//    384  4  block count (entries of the block map)
//    388  4  allocated block count (blocks stored in the file)
// Block map: u32 per block; below 0xFFFFFFFE the number of the stored block,
// 0xFFFFFFFF (not allocated) and 0xFFFFFFFE (zero block) both read from the
// parent, or as zeros without one.
#include "image/vdi_image.h"

#include "image/parent_fill.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

enum : uint32_t {
  VDI_SIGNATURE = 0xBEDA107F,
  VDI_VERSION = 0x00010001,
  VDI_TYPE_NORMAL = 1,
  VDI_TYPE_FIXED = 2,
  VDI_TYPE_DIFFERENCING = 4,
  VDI_FIRST_FREE_ENTRY = 0xFFFFFFFE,  // this and above: no stored block
  VDI_DEFAULT_HEADS = 16,
  VDI_DEFAULT_SECTORS = 63,
};

int Fail(VdiImage* r, int rc) {
  VdiImageClose(r);
  return rc;
}

// Header checks and the layout values; everything the map and the blocks
// need is checked against the file here, before anything is allocated.
int ParseHeader(VdiImage* r, uint64_t fileSize, uint32_t parentCount, uint64_t* mapOffset) {
  const uint8_t* h = r->header;
  uint32_t headerSize = ReadLe32(h + 72);
  if (ReadLe32(h + 64) != VDI_SIGNATURE || ReadLe32(h + 68) != VDI_VERSION || (headerSize != 384 && headerSize != 400))
    return ERR_BAD_FORMAT;
  uint32_t type = ReadLe32(h + 76);
  bool typeOk = parentCount == 0 ? (type == VDI_TYPE_NORMAL || type == VDI_TYPE_FIXED)
                                 : (type == VDI_TYPE_NORMAL || type == VDI_TYPE_DIFFERENCING);
  if (!typeOk) return ERR_BAD_FORMAT;

  *mapOffset = ReadLe32(h + 340);
  r->dataOffset = ReadLe32(h + 344);
  uint64_t diskSize = ReadLe64(h + 368);
  r->blockSize = ReadLe32(h + 376);
  r->extraBytes = ReadLe32(h + 380);
  r->blockCount = ReadLe32(h + 384);
  uint32_t allocated = ReadLe32(h + 388);
  r->blockStride = uint64_t(r->blockSize) + r->extraBytes;

  // The map lies between the header and the data (64-bit sums: no wrap).
  if (*mapOffset < VDI_HEADER_SIZE || *mapOffset + 4 * uint64_t(r->blockCount) > r->dataOffset)
    return ERR_BAD_FORMAT;
  if (r->blockSize == 0) return ERR_BAD_FORMAT;
  uint64_t sectors = CeilDivU64(diskSize, SECTOR_SIZE);
  if (sectors > UINT32_MAX) return ERR_BAD_FORMAT;
  // Every block of the disk must have a map entry.
  if (CeilDivU64(sectors * SECTOR_SIZE, r->blockSize) > r->blockCount) return ERR_BAD_FORMAT;
  // The file is the data offset and the stored blocks, exactly.
  uint64_t storedBytes;
  if (!MulChecked64(r->blockStride, allocated, &storedBytes) || storedBytes > UINT64_MAX - r->dataOffset ||
      r->dataOffset + storedBytes != fileSize)
    return ERR_BAD_FORMAT;

  uint32_t heads = ReadLe32(h + 352);
  uint32_t spt = ReadLe32(h + 356);
  r->geometry.totalSectors = uint32_t(sectors);
  r->geometry.heads = heads ? heads : uint32_t(VDI_DEFAULT_HEADS);
  r->geometry.sectorsPerTrack = spt ? spt : uint32_t(VDI_DEFAULT_SECTORS);
  r->geometry.bytesPerSector = SECTOR_SIZE;
  return 0;
}

int ReadBlockMap(VdiImage* r, uint64_t mapOffset) {
  uint32_t bytes = 4 * r->blockCount;  // below the data offset, so below 2^32 x 4 checked above
  r->blockMap = static_cast<uint32_t*>(MemAlloc(size_t(r->blockCount) * 4));
  if (!r->blockMap) return ERR_NO_MEMORY;
  if (r->blockCount && !ReadAt(r->file, mapOffset, bytes, r->blockMap)) return ERR_READ_FAILED;
  uint32_t allocated = ReadLe32(r->header + 388);
  for (uint32_t i = 0; i < r->blockCount; ++i) {
    uint32_t entry = Le32ToHost(r->blockMap[i]);
    r->blockMap[i] = entry;
    // A stored block must be one of the blocks the file holds.
    if (entry < VDI_FIRST_FREE_ENTRY && entry >= allocated) return ERR_BAD_FORMAT;
  }
  return 0;
}

}  // namespace

VdiImage* VdiImageNew() { return static_cast<VdiImage*>(MemAlloc(sizeof(VdiImage))); }

void VdiImageInit(VdiImage* r) {
  r->geometry = ImageGeometry{0, 0, 0, 0};
  r->file = nullptr;
  r->blockMap = nullptr;
  r->blockCount = 0;
  r->blockSize = 0;
  r->extraBytes = 0;
  r->blockStride = 0;
  r->dataOffset = 0;
  r->parent = nullptr;
}

int VdiImageOpen(VdiImage* r, const char* path, bool, uint32_t parentCount, const char* const* parentPaths,
                 ParentChain* namedBy) {
  if (parentCount && !parentPaths) return ERR_OUT_OF_RANGE;
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &r->file, &self);
  if (rc != 0) {
    r->file = nullptr;
    return rc;
  }
  uint64_t fileSize;
  if (!GetFileSize64(r->file, &fileSize)) return Fail(r, ERR_SIZE_UNKNOWN);
  if (fileSize < VDI_HEADER_SIZE) return Fail(r, ERR_BAD_FORMAT);
  memset(r->header, 0, sizeof r->header);
  if (!ReadAt(r->file, 0, VDI_HEADER_SIZE, r->header)) return Fail(r, ERR_READ_FAILED);
  uint64_t mapOffset;
  if ((rc = ParseHeader(r, fileSize, parentCount, &mapOffset)) != 0) return Fail(r, rc);
  if ((rc = ReadBlockMap(r, mapOffset)) != 0) return Fail(r, rc);
  if (parentCount == 0) return 0;

  if (!parentPaths[0]) return Fail(r, ERR_OUT_OF_RANGE);
  VdiImage* parent = VdiImageNew();
  if (!parent) return Fail(r, ERR_NO_MEMORY);
  VdiImageInit(parent);
  // The parent's file is named on behalf of this one: the chain rules
  // (regular file, depth, no file twice) apply to it.
  rc = VdiImageOpen(parent, parentPaths[0], true, parentCount - 1, parentPaths + 1, &self);
  if (rc != 0) {
    MemFree(parent);
    return Fail(r, rc);
  }
  r->parent = parent;
  return 0;
}

int VdiImageOpenSingle(VdiImage* r, const char* path, bool readOnly, ParentChain* namedBy) {
  return VdiImageOpen(r, path, readOnly, 0, nullptr, namedBy);
}

int VdiImageRead(VdiImage* r, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  PieceRun run;
  PieceRunInit(&run, r->file, nullptr);
  ChunkIterator it;
  // The bound above and the map size checked at open keep every index inside the map.
  for (ChunkIteratorInit(&it, r->blockSize, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    uint32_t entry = r->blockMap[it.chunkIndex];
    int rc;
    if (entry < VDI_FIRST_FREE_ENTRY) {
      uint64_t at = r->dataOffset + r->extraBytes + entry * r->blockStride + it.offsetInChunk;
      rc = PieceRunAddFile(&run, at, it.pieceLength, dst);
    } else if (r->parent) {
      rc = PieceRunFlush(&run);
      if (rc == 0) rc = VdiImageRead(r->parent, ChunkIteratorPosition(&it), it.pieceLength, dst);
    } else {
      rc = PieceRunAddParent(&run, ChunkIteratorPosition(&it), it.pieceLength, dst);  // zeros
    }
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  return PieceRunFlush(&run);
}

void VdiImageGetGeometry(const VdiImage* r, ImageGeometry* out) { *out = r->geometry; }

void VdiImageClose(VdiImage* r) {
  if (r->file) FileClose(r->file);
  MemFree(r->blockMap);
  if (r->parent) {
    VdiImageClose(r->parent);
    MemFree(r->parent);
  }
  VdiImageInit(r);
}

int OpenAsVdi(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  VdiImage* r = VdiImageNew();
  if (!r) return ERR_NO_MEMORY;
  VdiImageInit(r);
  return ImageAdoptRecord(h, IMG_VDI, r, VdiImageOpenSingle(r, path, readOnly, namedBy));
}

int ImageOpenVdiChain(ImageHandle* h, const char* path, bool readOnly, uint32_t parentCount,
                      const char* const* parentPaths) {
  VdiImage* r = VdiImageNew();
  if (!r) return ERR_NO_MEMORY;
  VdiImageInit(r);
  return ImageAdoptRecord(h, IMG_VDI, r, VdiImageOpen(r, path, readOnly, parentCount, parentPaths, nullptr));
}

int VdiImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return VdiImageRead(static_cast<VdiImage*>(record), offset, count, buffer);
}

void VdiImageGeometryEntry(void* record, ImageGeometry* out) {
  VdiImageGetGeometry(static_cast<const VdiImage*>(record), out);
}

void VdiImageCloseEntry(void* record) { VdiImageClose(static_cast<VdiImage*>(record)); }
