#include "fs/xfs/xfs_free_space.h"

#include <cstring>

#include "image/error_code.h"
#include "image/image.h"
#include "support/byte_order.h"
#include "support/bit_map.h"
#include "support/memory.h"

void XfsFreeTreeHeaderToHost(const uint8_t* raw, XfsFreeTreeHeader* out) {
  out->magic = ReadBe32(raw);
  out->level = ReadBe16(raw + 4);
  out->recordCount = ReadBe16(raw + 6);
  out->leftSibling = ReadBe32(raw + 8);
  out->rightSibling = ReadBe32(raw + 12);
}

void XfsClearBitRange(uint8_t* bitmap, uint64_t bitCount, uint64_t first, uint64_t count) {
  if (first >= bitCount) return;
  if (count > bitCount - first) count = bitCount - first;
  uint64_t end = first + count;
  // Single bits up to a byte boundary, whole bytes, then the rest.
  while (first < end && (first & 7) != 0) SetBit(uint32_t(first++), bitmap, false);
  uint64_t wholeBytes = (end - first) / 8;
  std::memset(bitmap + first / 8, 0, wholeBytes);
  first += wholeBytes * 8;
  while (first < end) SetBit(uint32_t(first++), bitmap, false);
}

int XfsClearFreeBlocks(XfsFreeWalk* walk, uint32_t agBlock, uint32_t level, bool isRoot) {
  // Each block of the tree is read once in a sound AG; more reads than the AG
  // has blocks means pointers loop back.
  if (agBlock == 0 || agBlock >= walk->agBlocks || ++walk->visits > walk->agBlocks) return ERR_BAD_LAYOUT;
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(walk->blockSize));
  if (!block) return ERR_NO_MEMORY;
  uint64_t offset = uint64_t(walk->partitionStart) * 512 + walk->agByteOffset + uint64_t(agBlock) * walk->blockSize;
  int rc = ImageRead(walk->image, offset, walk->blockSize, block);
  if (rc == 0) {
    XfsFreeTreeHeader header;
    XfsFreeTreeHeaderToHost(block, &header);
    const uint8_t* records = block + XFS_ABTB_HEADER_SIZE;
    uint32_t room = walk->blockSize - XFS_ABTB_HEADER_SIZE;
    if (header.magic != XFS_ABTB_MAGIC || header.level != level || (header.recordCount == 0 && !isRoot)) {
      rc = ERR_BAD_LAYOUT;
    } else if (level == 0) {
      if (header.recordCount > room / 8) {
        rc = ERR_BAD_LAYOUT;
      } else {
        for (uint32_t i = 0; i < header.recordCount; ++i) {
          uint64_t start = ReadBe32(records + i * 8);
          uint64_t count = ReadBe32(records + i * 8 + 4);
          // Free extents rise through the whole tree without touching: a
          // record at or behind the last one's end is a block read again.
          if (count == 0 || start < walk->nextFree) {
            rc = ERR_BAD_LAYOUT;
            break;
          }
          walk->nextFree = start + count;
          // Keep the extent inside its AG, then inside the bitmap.
          if (start >= walk->agBlocks) continue;
          if (count > walk->agBlocks - start) count = walk->agBlocks - start;
          XfsClearBitRange(walk->bitmap, walk->bitCount, walk->agFirstBlock + start, count);
        }
      }
    } else {
      uint32_t maxRecords = room / 12;
      if (header.recordCount > maxRecords) {
        rc = ERR_BAD_LAYOUT;
      } else {
        const uint8_t* pointers = records + maxRecords * 8;
        for (uint32_t i = 0; i < header.recordCount && rc == 0; ++i)
          rc = XfsClearFreeBlocks(walk, ReadBe32(pointers + i * 4), level - 1, false);
      }
    }
  }
  MemFree(block);
  return rc;
}
