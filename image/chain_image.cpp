/*
 * Reads numbered-chain images. The open checks the header, reads the cluster table, checks that
 * every allocated cluster lies inside the file, then opens the predecessor file found by name as
 * the parent. A read walks the range cluster by cluster: allocated clusters come from this file,
 * unallocated ones go to the parent fill. The parent must match this image's sector size and
 * sector count. Every failed step of the open goes through Fail, which returns the record to its
 * initial state.
 */
#include "image/chain_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/parent_fill.h"
#include "image/u32_table.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"
#include "support/text_buffer.h"
#include "support/text_search.h"

namespace {

const uint32_t MAGIC = 0x02468ACE;
const uint32_t VERSION = 1;
const uint32_t UNALLOCATED = 0xFFFFFFFF;
enum {
  HEADS = 16,
  SECTORS_PER_TRACK = 63,
};

int Fail(ChainImage* r, int rc) {
  ChainImageClose(r);
  return rc;
}

// The predecessor's path: the last character, a digit 1 to 9, one lower.
// Returns 1 when the path has no predecessor, 0 with the path built, or
// ERR_BAD_FORMAT when it does not fit.
int PredecessorPath(const char* path, char* out, uint32_t capacity) {
  TextView head, last;
  TextSplitLastChar(Utf8View(path), &head, &last, ENC_UTF8);
  uint32_t digit;
  // Any last character other than 1 to 9 means no predecessor: "disk.0" and "disk.x" both return
  // 1, so the chain ends there.
  if (!Utf8ParseUInt32(last, &digit) || digit < 1 || digit > 9) return 1;
  TextBuffer b;
  TextBufferInit(&b, out, 0, capacity);
  // For "disk.3" the head "disk." and the digit 2 give "disk.2"; a head too long for the buffer
  // fails here.
  if (!TextBufferAppend(&b, head) || TextFormatDecimal(digit - 1, &b, ENC_UTF8) < 0 || !Utf8BufferTerminate(&b))
    return ERR_BAD_FORMAT;
  return 0;
}

int OpenParent(ChainImage* r, const char* path, ParentChain* self) {
  char parentPath[IMAGE_PATH_CAPACITY];
  int rc = PredecessorPath(path, parentPath, sizeof parentPath);
  // A 1 from PredecessorPath is not an error: the image simply has no parent and the open goes on.
  if (rc != 0) return rc == 1 ? 0 : rc;
  ImageHandle* parent = ImageNew();
  if (!parent) return ERR_NO_MEMORY;
  ImageInit(parent);
  // The predecessor is opened as the same type through self, so its own open looks for its
  // predecessor in turn.
  rc = ParentChainOpenImageAs(self, parentPath, IMG_CHAIN, parent);
  if (rc != 0) {
    MemFree(parent);
    // A missing predecessor leaves the image on its own.
    return rc == ERR_OPEN_FAILED ? 0 : rc;
  }
  ImageGeometry g{0, 0, 0, 0};
  ImageGetGeometry(parent, &g);
  // Reads pass to the parent at the same offsets, so a parent with another sector size or length
  // is closed and refused.
  if (g.bytesPerSector != r->geometry.bytesPerSector || g.totalSectors != r->geometry.totalSectors) {
    ImageCloseOwned(&parent);
    return ERR_BAD_FORMAT;
  }
  r->parent = parent;
  return 0;
}

}  // namespace

ChainImage* ChainImageNew() { return static_cast<ChainImage*>(MemAlloc(sizeof(ChainImage))); }

void ChainImageInit(ChainImage* r) {
  r->geometry = ImageGeometry{0, 0, 0, 0};
  r->file = nullptr;
  memset(r->header, 0, sizeof r->header);
  r->clusterTable = nullptr;
  r->dataOffset = 0;
  r->parent = nullptr;
  r->clusterSize = 0;
  r->clusterCount = 0;
}

int ChainImageOpen(ChainImage* r, const char* path, bool, ParentChain* namedBy) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &r->file, &self);
  if (rc != 0) {
    r->file = nullptr;
    return rc;
  }
  if (!ReadAt(r->file, 0, CHAIN_HEADER_SIZE, r->header)) return Fail(r, ERR_READ_FAILED);
  uint32_t magic = Le32ToHost(ReadLe32(r->header));
  uint32_t version = Le32ToHost(ReadLe32(r->header + 4));
  r->clusterSize = Le32ToHost(ReadLe32(r->header + 8));
  r->clusterCount = Le32ToHost(ReadLe32(r->header + 12));
  if (magic != MAGIC || version != VERSION || r->clusterSize == 0 || !IsPowerOfTwo(r->clusterSize)) return Fail(r, ERR_BAD_FORMAT);
  uint64_t tableEnd = CHAIN_HEADER_SIZE + 4 * uint64_t(r->clusterCount);
  // Example: 1000 clusters of 4096 bytes end the table at 256 + 4000 = 4256, which rounds up to a
  // data offset of 8192; the image has 1000 x 8 = 8000 sectors.
  r->dataOffset = CeilDivU64(tableEnd, r->clusterSize) * r->clusterSize;
  uint64_t sectors = uint64_t(r->clusterCount) * (r->clusterSize / SECTOR_SIZE);
  // The geometry counts sectors in 32 bits, so a larger image is refused.
  if (sectors > UINT32_MAX) return Fail(r, ERR_BAD_FORMAT);

  // The table must lie in the file before it is allocated.
  uint64_t fileSize;
  if (!GetFileSize64(r->file, &fileSize)) return Fail(r, ERR_SIZE_UNKNOWN);
  if (tableEnd > fileSize) return Fail(r, ERR_BAD_FORMAT);
  // A count of zero still asks for four bytes, so a successful open always leaves a table pointer.
  r->clusterTable = static_cast<uint32_t*>(MemAlloc(r->clusterCount ? size_t(r->clusterCount) * 4 : 4));
  if (!r->clusterTable) return Fail(r, ERR_NO_MEMORY);
  if (!ReadU32Table(r->file, CHAIN_HEADER_SIZE, r->clusterCount, r->clusterTable)) return Fail(r, ERR_READ_FAILED);
  // Every allocated cluster lies in the file.
  for (uint32_t i = 0; i < r->clusterCount; ++i) {
    uint32_t n = r->clusterTable[i];
    uint64_t at;
    if (n == UNALLOCATED) continue;
    // n x clusterSize must not overflow, and then at + clusterSize <= fileSize - dataOffset is
    // tested with subtractions only, so no sum can wrap; the second clause keeps the first
    // subtraction from going below zero.
    if (!MulChecked64(n, r->clusterSize, &at) || r->dataOffset > fileSize || at > fileSize - r->dataOffset ||
        r->clusterSize > fileSize - r->dataOffset - at)
      return Fail(r, ERR_BAD_FORMAT);
  }

  r->geometry = ImageGeometry{uint32_t(sectors), 0, 0, SECTOR_SIZE};
  GeometrySetHeadsSectors(&r->geometry, HEADS, SECTORS_PER_TRACK);
  // The parent comes last because OpenParent compares its geometry with the one just set.
  rc = OpenParent(r, path, &self);
  if (rc != 0) return Fail(r, rc);
  return 0;
}

int ChainImageRead(ChainImage* r, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  ChunkIterator it;
  for (ChunkIteratorInit(&it, r->clusterSize, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    // Checked on every piece before the table is indexed.
    if (it.chunkIndex >= r->clusterCount) return ERR_OUT_OF_RANGE;
    uint32_t n = r->clusterTable[it.chunkIndex];
    if (n == UNALLOCATED) {
      // The parent pointer is passed as it stands, null when no predecessor was found.
      int rc = ParentFillPiece(r->parent, &it, dst);
      if (rc != 0) return rc;
    } else if (!ReadAt(r->file, r->dataOffset + uint64_t(n) * r->clusterSize + it.offsetInChunk, it.pieceLength,
                       dst)) {
      return ERR_READ_FAILED;
    }
    dst += it.pieceLength;
  }
  return 0;
}

void ChainImageGetGeometry(const ChainImage* r, ImageGeometry* out) { *out = r->geometry; }

void ChainImageClose(ChainImage* r) {
  if (r->file) FileClose(r->file);
  MemFree(r->clusterTable);
  ImageCloseOwned(&r->parent);
  // Returning to the Init state is what lets Fail run at any step of the open.
  ChainImageInit(r);
}

int OpenAsChain(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  ChainImage* r = ChainImageNew();
  if (!r) return ERR_NO_MEMORY;
  ChainImageInit(r);
  return ImageAdoptRecord(h, IMG_CHAIN, r, ChainImageOpen(r, path, readOnly, namedBy));
}

int ChainImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return ChainImageRead(static_cast<ChainImage*>(record), offset, count, buffer);
}

void ChainImageGeometryEntry(void* record, ImageGeometry* out) {
  ChainImageGetGeometry(static_cast<ChainImage*>(record), out);
}

void ChainImageCloseEntry(void* record) { ChainImageClose(static_cast<ChainImage*>(record)); }
