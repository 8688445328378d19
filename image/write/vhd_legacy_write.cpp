/*
 * Writes into legacy dynamic and differencing VHD files, one 2 MiB block at a time. WriteRange
 * checks the range and splits it into block pieces. The dynamic or differencing block writer then
 * allocates a missing block through AppendBlock and hands the piece to WriteSectors. WriteSectors
 * writes each sector piece, sets its bitmap bit, and writes the bitmap back once at the end. Both
 * writers share the allocation and sector code and differ only in the zero test and the
 * SectorMerge they pass.
 */
#include "image/write/vhd_legacy_write.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_geometry.h"
#include "image/vhd_format.h"
#include "image/write/file_write.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

// The size of the zero buffer AppendBlock reuses to fill a new block, so a 2 MiB block takes 32
// writes.
enum : uint32_t { ZERO_PIECE = 64 * 1024 };

bool PieceInBlock(const LegacyVhdDynamicImage* r, uint32_t blockIndex, uint32_t offsetInBlock, uint32_t length) {
  // The check is written as a subtraction so offsetInBlock + length cannot overflow.
  return blockIndex < r->blockCount && offsetInBlock <= LEGACY_VHD_BLOCK_SIZE &&
         length <= LEGACY_VHD_BLOCK_SIZE - offsetInBlock;
}

// Appends block blockIndex where the footer stands: a zero bitmap sector and
// 2 MiB of zeros from file size - 511, then the footer again; the table entry
// becomes the bitmap's sector number, on disk and in memory.
int AppendBlock(LegacyVhdDynamicImage* r, uint32_t blockIndex) {
  uint64_t fileSize;
  // The size is read from the file each time, because the end of the file is where the block goes.
  if (!GetFileSize64(r->file, &fileSize)) return ERR_SIZE_UNKNOWN;
  // Only a 511-byte footer at the end leaves the block on a sector boundary.
  if (fileSize % SECTOR_SIZE != LEGACY_VHD_FOOTER_BYTES) return ERR_BAD_FORMAT;
  // For example, fileSize 1,535 (2 × 512 + 511) gives at = 1,024 and bitmap sector 2; the footer
  // is overwritten there.
  uint64_t at = fileSize - LEGACY_VHD_FOOTER_BYTES;
  uint64_t sector = at / SECTOR_SIZE;
  // VHD_UNUSED_ENTRY marks an unallocated block, so a real sector number must stay below it.
  if (sector >= VHD_UNUSED_ENTRY) return ERR_OUT_OF_RANGE;
  uint8_t* zeros = static_cast<uint8_t*>(MemAlloc(ZERO_PIECE));
  if (!zeros) return ERR_NO_MEMORY;
  memset(zeros, 0, ZERO_PIECE);
  // The bitmap uses the first LEGACY_VHD_BITMAP_SIZE bytes of the zero buffer, so every sector
  // starts unmarked.
  bool ok = WriteAt(r->file, at, LEGACY_VHD_BITMAP_SIZE, zeros);
  uint64_t data = at + LEGACY_VHD_BITMAP_SIZE;
  for (uint32_t done = 0; ok && done < LEGACY_VHD_BLOCK_SIZE; done += ZERO_PIECE)
    ok = WriteAt(r->file, data + done, ZERO_PIECE, zeros);
  MemFree(zeros);
  // The footer is written again after the block so the file still ends with it.
  if (!ok || !WriteAt(r->file, data + LEGACY_VHD_BLOCK_SIZE, LEGACY_VHD_FOOTER_BYTES, r->footer))
    return ERR_APPEND_FAILED;
  uint32_t stored = HostToBe32(uint32_t(sector));
  // The on-disk table entry is written last and is big-endian, so an earlier failure leaves the
  // block unentered.
  if (!WriteAt(r->file, LEGACY_VHD_TABLE_OFFSET + uint64_t(blockIndex) * 4, 4, &stored)) return ERR_APPEND_FAILED;
  // This keeps the in-memory table in step, so WriteSectors finds the block immediately.
  r->blockTable[blockIndex] = uint32_t(sector);
  return 0;
}

// How a sector piece whose bitmap bit is clear is completed before it is
// written: the dynamic writer writes the piece alone (the block was appended
// as zeros); the differencing writer merges a partial piece into the
// parent's sector.
typedef int (*SectorMerge)(void* context, uint64_t sectorOffset, uint32_t offsetInSector, uint32_t length,
                           const uint8_t* data, uint8_t* sector);

int MergeWithParent(void* context, uint64_t sectorOffset, uint32_t offsetInSector, uint32_t length,
                    const uint8_t* data, uint8_t* sector) {
  // Reads the whole parent sector at the piece's virtual sector offset, then overlays the caller's
  // bytes.
  int rc = ImageRead(static_cast<ImageHandle*>(context), sectorOffset, SECTOR_SIZE, sector);
  if (rc != 0) return rc;
  memcpy(sector + offsetInSector, data, length);
  return 0;
}

// The sector pieces of an allocated block, then its bitmap written back.
int WriteSectors(LegacyVhdDynamicImage* r, uint32_t blockIndex, uint32_t offsetInBlock, uint32_t length,
                 const uint8_t* data, SectorMerge merge, void* context) {
  // Table entries are sector numbers, so the block's byte offset is entry × 512; its bitmap comes
  // first.
  uint64_t block = uint64_t(r->blockTable[blockIndex]) * SECTOR_SIZE;
  // Invalidates the reader's cached bitmap for this block, since the bitmap is about to change.
  if (r->bitmapBlock == int64_t(blockIndex)) r->bitmapBlock = -1;  // the reader's copy goes stale
  uint8_t bitmap[LEGACY_VHD_BITMAP_SIZE];
  if (!ReadAt(r->file, block, sizeof bitmap, bitmap)) return ERR_READ_FAILED;
  uint64_t virtualBlock = uint64_t(blockIndex) * LEGACY_VHD_BLOCK_SIZE;
  ChunkIterator32 it;
  for (ChunkIterator32Init(&it, SECTOR_SIZE, offsetInBlock, length); ChunkIterator32HasMore(&it);
       ChunkIterator32Next(&it)) {
    uint32_t s = it.chunkIndex;
    uint64_t sectorAt = block + LEGACY_VHD_BITMAP_SIZE + uint64_t(s) * SECTOR_SIZE;
    // Position is block-relative, so subtracting offsetInBlock gives the piece's offset in data.
    const uint8_t* piece = data + (ChunkIterator32Position(&it) - offsetInBlock);
    bool partial = it.pieceLength != SECTOR_SIZE;
    // Only a partial piece of a sector not yet stored is merged. For example, offsetInBlock 700
    // and length 600 give sector 1 at 188 for 324 bytes and sector 2 at 0 for 276 bytes, and both
    // are partial.
    if (merge && partial && !LegacyVhdTestBit(s, bitmap)) {
      uint8_t sector[SECTOR_SIZE];
      int rc = merge(context, virtualBlock + uint64_t(s) * SECTOR_SIZE, it.offsetInChunk, it.pieceLength,
                     piece, sector);
      if (rc != 0) return rc;
      if (!WriteAt(r->file, sectorAt, SECTOR_SIZE, sector)) return ERR_WRITE_FAILED;
    } else if (!WriteAt(r->file, sectorAt + it.offsetInChunk, it.pieceLength, piece)) {
      return ERR_WRITE_FAILED;
    }
    // The bit is set even for a direct write, so later reads take the sector from this file.
    LegacyVhdSetBit(s, bitmap);
  }
  // The bitmap is written once after every piece; an error inside the loop returns before this
  // write-back.
  return WriteAt(r->file, block, sizeof bitmap, bitmap) ? 0 : ERR_WRITE_FAILED;
}

typedef int (*BlockWriter)(void* record, uint32_t blockIndex, uint32_t offsetInBlock, uint32_t length,
                           const uint8_t* data);

int WriteRange(void* record, const ImageGeometry* g, uint64_t offset, uint32_t count, const void* data,
               BlockWriter write) {
  // The whole range is checked first, so an out-of-range request writes nothing.
  if (!RangeInside(offset, count, GeometryByteSize(g))) return ERR_OUT_OF_RANGE;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  ChunkIterator it;
  for (ChunkIteratorInit(&it, LEGACY_VHD_BLOCK_SIZE, offset, count); ChunkIteratorHasMore(&it);
       ChunkIteratorNext(&it)) {
    int rc = write(record, it.chunkIndex, it.offsetInChunk, it.pieceLength, src);
    if (rc != 0) return rc;
    // data advances by each piece, so every block writer gets the bytes for its own piece.
    src += it.pieceLength;
  }
  return 0;
}

// Adapts the typed block writer to BlockWriter by casting the record back.
int DynamicBlockEntry(void* record, uint32_t blockIndex, uint32_t offsetInBlock, uint32_t length,
                      const uint8_t* data) {
  return LegacyVhdDynamicWriteBlock(static_cast<LegacyVhdDynamicImage*>(record), blockIndex, offsetInBlock, length,
                                    data);
}

int DiffBlockEntry(void* record, uint32_t blockIndex, uint32_t offsetInBlock, uint32_t length, const uint8_t* data) {
  return LegacyVhdDiffWriteBlock(static_cast<LegacyVhdDiffImage*>(record), blockIndex, offsetInBlock, length, data);
}

}  // namespace

int LegacyVhdDynamicImageOpenForWrite(LegacyVhdDynamicImage* r, const char* path) {
  FileHandle file;
  // The file is opened read-write; the reader's open then runs its usual checks on it.
  if (!ImageWriteOpen(path, &file)) return ERR_OPEN_FAILED;
  return LegacyVhdDynamicImageOpenFile(r, file);
}

int LegacyVhdDiffImageOpenForWrite(LegacyVhdDiffImage* r, const char* path) {
  FileHandle file;
  if (!ImageWriteOpen(path, &file)) return ERR_OPEN_FAILED;
  // The top of its chain: the parent it names must not be this file.
  ParentChain self = {nullptr, 0, 0, 1, 0, false};
  // known records whether the file's device and inode could be read.
  self.known = FileIdentity(file, &self.device, &self.inode);
  return LegacyVhdDiffImageOpenFile(r, file, &self);
}

int LegacyVhdDynamicWriteBlock(LegacyVhdDynamicImage* r, uint32_t blockIndex, uint32_t offsetInBlock,
                               uint32_t length, const uint8_t* data) {
  if (!PieceInBlock(r, blockIndex, offsetInBlock, length)) return ERR_OUT_OF_RANGE;
  // An unallocated block whose data is all zeros needs no storage, so nothing is appended.
  if (r->blockTable[blockIndex] == VHD_UNUSED_ENTRY) {
    if (IsAllZero(data, length)) return 0;
    int rc = AppendBlock(r, blockIndex);
    if (rc != 0) return rc;
  }
  return WriteSectors(r, blockIndex, offsetInBlock, length, data, nullptr, nullptr);
}

int LegacyVhdDiffWriteBlock(LegacyVhdDiffImage* r, uint32_t blockIndex, uint32_t offsetInBlock, uint32_t length,
                            const uint8_t* data) {
  LegacyVhdDynamicImage* d = &r->image;
  if (!PieceInBlock(d, blockIndex, offsetInBlock, length)) return ERR_OUT_OF_RANGE;
  if (d->blockTable[blockIndex] == VHD_UNUSED_ENTRY) {
    // Zeros over a range the parent holds as zeros change nothing.
    uint8_t* copy = static_cast<uint8_t*>(MemAlloc(length ? length : 1));
    if (!copy) return ERR_NO_MEMORY;
    // The parent is read at the same virtual offset as the piece.
    int rc = ImageRead(r->parent, uint64_t(blockIndex) * LEGACY_VHD_BLOCK_SIZE + offsetInBlock, length, copy);
    bool unchanged = rc == 0 && IsAllZero(copy, length) && IsAllZero(data, length);
    // The copy is freed before rc is checked, so both the failure path and the success path
    // release it.
    MemFree(copy);
    if (rc != 0) return rc;
    if (unchanged) return 0;
    rc = AppendBlock(d, blockIndex);
    if (rc != 0) return rc;
  }
  // The parent handle is the merge context, so partial sectors not yet stored take the parent's
  // bytes.
  return WriteSectors(d, blockIndex, offsetInBlock, length, data, MergeWithParent, r->parent);
}

int LegacyVhdDynamicImageWrite(LegacyVhdDynamicImage* r, uint64_t offset, uint32_t count, const void* data) {
  return WriteRange(r, &r->geometry, offset, count, data, DynamicBlockEntry);
}

int LegacyVhdDiffImageWrite(LegacyVhdDiffImage* r, uint64_t offset, uint32_t count, const void* data) {
  // Only the geometry and the block writer differ from the dynamic write.
  return WriteRange(r, &r->image.geometry, offset, count, data, DiffBlockEntry);
}
