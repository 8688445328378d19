/*
 * Reads standalone Parallels expanding images. Open parses the 64-byte header, checks that disk
 * size, block size and table length agree, loads the block table, and then requires the file to be
 * exactly the header and table area plus the allocated blocks. Reads walk the range block by
 * block, taking each block from the file, or as zeros when its entry is 0. The header, size and
 * bounds helpers are shared with the bundle's layer files, which pass a non-zero sector base to
 * the bounds check.
 */
#include "image/parallels_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/u32_table.h"
#include "image/parent_fill.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

const char SIGNATURE[16] = {'W', 'i', 't', 'h', 'o', 'u', 't', 'F', 'r', 'e', 'e', 'S', 'p', 'a', 'c', 'e'};

// Every failure after the file is open ends here; Close also resets the record, so the record must
// have been initialised first.
int Fail(ParallelsImage* r, int rc) {
  ParallelsImageClose(r);
  return rc;
}

}  // namespace

bool ParallelsHeaderParse(const uint8_t bytes[PARALLELS_HEADER_SIZE], ParallelsHeader* out) {
  if (memcmp(bytes, SIGNATURE, sizeof SIGNATURE) != 0) return false;
  out->heads = ReadLe32(bytes + 20);
  out->cylinders = ReadLe32(bytes + 24);
  out->sectorsPerBlock = ReadLe32(bytes + 28);
  out->tableEntries = ReadLe32(bytes + 32);
  // Truncated to 32 bits; standalone images derive their size from cylinders, heads and sectors
  // per block instead.
  out->totalSectors = uint32_t(ReadLe64(bytes + 36));
  out->dataOffset = ReadLe32(bytes + 48);
  return true;
}

uint64_t ParallelsTableEnd(uint32_t entries) {
  // Example: 100 entries give (465 / 512 + 1) x 512 = 512; 112 entries give (513 / 512 + 1) x 512
  // = 1024, although the header and table end at byte 512.
  return ((4 * uint64_t(entries) + 65) / SECTOR_SIZE + 1) * SECTOR_SIZE;
}

bool ParallelsBlockSize(uint32_t sectorsPerBlock, uint32_t* blockSize) {
  // UINT32_MAX / 512 is 8388607, so the product below always fits in 32 bits.
  if (sectorsPerBlock == 0 || sectorsPerBlock > UINT32_MAX / SECTOR_SIZE) return false;
  *blockSize = sectorsPerBlock * SECTOR_SIZE;
  return true;
}

int ParallelsLoadBlockTable(FileHandle f, uint32_t entries, uint32_t** table, uint32_t* allocated) {
  *table = nullptr;
  *allocated = 0;
  // At least one slot, so that an empty table is still an owned block.
  uint32_t* t = static_cast<uint32_t*>(MemAlloc(entries ? size_t(entries) * 4 : 4));
  if (!t) return ERR_NO_MEMORY;
  if (!ReadU32Table(f, PARALLELS_HEADER_SIZE, entries, t)) {
    MemFree(t);
    return ERR_READ_FAILED;
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < entries; ++i)
    if (t[i] != 0) count++;
  *table = t;
  *allocated = count;
  return 0;
}

bool ParallelsBlocksInside(const uint32_t* table, uint32_t entries, uint64_t baseSectors, uint32_t blockSize,
                           uint64_t fileSize) {
  // A block larger than the whole file cannot fit anywhere, so only an all-zero table passes.
  if (blockSize > fileSize) {
    for (uint32_t i = 0; i < entries; ++i)
      if (table[i] != 0) return false;
    return true;
  }
  // Sector numbers stay below 2^33, so the products below cannot wrap.
  uint64_t lastStart = fileSize - blockSize;
  // Example: a 1536-byte file with 1024-byte blocks and base 0 gives lastStart 512; entry 1 (byte
  // 512) passes and entry 2 (byte 1024) fails.
  for (uint32_t i = 0; i < entries; ++i)
    if (table[i] != 0 && (table[i] + baseSectors) * SECTOR_SIZE > lastStart) return false;
  return true;
}

ParallelsImage* ParallelsImageNew() { return static_cast<ParallelsImage*>(MemAlloc(sizeof(ParallelsImage))); }

void ParallelsImageInit(ParallelsImage* r) {
  r->geometry = ImageGeometry{0, 0, 0, 0};
  r->file = nullptr;
  r->blockTable = nullptr;
  r->blockSize = 0;
  r->sectorsPerBlock = 0;
  r->tableEntries = 0;
}

int ParallelsImageOpen(ParallelsImage* r, const char* path, bool, ParentChain* namedBy) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &r->file, &self);
  if (rc != 0) {
    r->file = nullptr;
    return rc;
  }
  uint8_t bytes[PARALLELS_HEADER_SIZE];
  if (!ReadAt(r->file, 0, sizeof bytes, bytes)) return Fail(r, ERR_READ_FAILED);
  ParallelsHeader h;
  if (!ParallelsHeaderParse(bytes, &h)) return Fail(r, ERR_BAD_FORMAT);
  uint64_t fileSize;
  if (!GetFileSize64(r->file, &fileSize)) return Fail(r, ERR_SIZE_UNKNOWN);
  uint64_t tableEnd = ParallelsTableEnd(h.tableEntries);
  if (fileSize < tableEnd) return Fail(r, ERR_BAD_FORMAT);

  // One table entry per block of the disk, and a disk that fits 32-bit
  // sector counts: checked before the table is read.
  uint32_t blockSize;
  // Two 32-bit factors cannot overflow 64 bits, so only the sectors-per-block product is checked.
  // Example: 1024 cylinders x 16 heads make 16384 blocks of 63 sectors, which is 1032192 sectors
  // and needs at least 16384 table entries.
  uint64_t blocks = uint64_t(h.cylinders) * h.heads;
  uint64_t total;
  if (!ParallelsBlockSize(h.sectorsPerBlock, &blockSize) || !MulChecked64(blocks, h.sectorsPerBlock, &total) ||
      total > UINT32_MAX || blocks > h.tableEntries)
    return Fail(r, ERR_BAD_FORMAT);

  uint32_t allocated;
  rc = ParallelsLoadBlockTable(r->file, h.tableEntries, &r->blockTable, &allocated);
  if (rc != 0) return Fail(r, rc);
  // The file is exactly the table and the allocated blocks, and every block
  // lies inside it.
  uint64_t data;
  // The first test keeps tableEnd + data from wrapping. Example: 100 entries (table end 512) and
  // three allocated 2-sector blocks require a file of exactly 512 + 3 x 1024 = 3584 bytes.
  if (!MulChecked64(allocated, blockSize, &data) || data > fileSize - tableEnd || tableEnd + data != fileSize ||
      !ParallelsBlocksInside(r->blockTable, h.tableEntries, 0, blockSize, fileSize))
    return Fail(r, ERR_BAD_FORMAT);

  r->geometry = ImageGeometry{uint32_t(total), h.heads, h.sectorsPerBlock, SECTOR_SIZE};
  r->blockSize = blockSize;
  r->sectorsPerBlock = h.sectorsPerBlock;
  r->tableEntries = h.tableEntries;
  return 0;
}

int ParallelsImageRead(ParallelsImage* r, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  PieceRun run;
  PieceRunInit(&run, r->file, nullptr);
  ChunkIterator it;
  // Each step is the part of the request inside one block. Example: with 1024-byte blocks, offset
  // 1500 is byte 476 of block 1; if its entry is 5, the data comes from file byte 5 x 512 + 476 =
  // 3036.
  for (ChunkIteratorInit(&it, r->blockSize, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    if (it.chunkIndex >= r->tableEntries) return ERR_OUT_OF_RANGE;
    uint32_t entry = r->blockTable[it.chunkIndex];
    int rc = entry == 0 ? PieceRunAddParent(&run, ChunkIteratorPosition(&it), it.pieceLength, dst)  // zeros
                        : PieceRunAddFile(&run, uint64_t(entry) * SECTOR_SIZE + it.offsetInChunk,
                                          it.pieceLength, dst);
    if (rc != 0) return rc;
    dst += it.pieceLength;
  }
  // Pieces are queued in the run; the flush performs the remaining ones and reports the read's
  // result.
  return PieceRunFlush(&run);
}

void ParallelsImageGetGeometry(const ParallelsImage* r, ImageGeometry* out) { *out = r->geometry; }

void ParallelsImageClose(ParallelsImage* r) {
  if (r->file) FileClose(r->file);
  MemFree(r->blockTable);
  ParallelsImageInit(r);
}

int OpenAsParallels(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  ParallelsImage* r = ParallelsImageNew();
  if (!r) return ERR_NO_MEMORY;
  ParallelsImageInit(r);
  return ImageAdoptRecord(h, IMG_PARALLELS, r, ParallelsImageOpen(r, path, readOnly, namedBy));
}

int ParallelsImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return ParallelsImageRead(static_cast<ParallelsImage*>(record), offset, count, buffer);
}

void ParallelsImageGeometryEntry(void* record, ImageGeometry* out) {
  ParallelsImageGetGeometry(static_cast<ParallelsImage*>(record), out);
}

void ParallelsImageCloseEntry(void* record) { ParallelsImageClose(static_cast<ParallelsImage*>(record)); }
