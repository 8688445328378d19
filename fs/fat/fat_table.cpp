#include "fs/fat/fat_table.h"

#include <cstring>

#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {
// Cluster numbers from these values on are reserved, bad or end-of-chain marks.
const uint32_t FAT12_RESERVED_FROM = 0xFF7;
const uint32_t FAT16_RESERVED_FROM = 0xFFF7;
const uint32_t FAT32_RESERVED_FROM = 0x0FFFFFF7;
const uint32_t FAT32_ENTRY_MASK = 0x0FFFFFFF;
// FAT copies are compared through a buffer of at most this size.
const uint32_t FAT_COMPARE_PIECE = 65536;

FatTable* TableNew() { return static_cast<FatTable*>(MemAlloc(sizeof(FatTable))); }
void TableInit(FatTable* t) { std::memset(t, 0, sizeof(*t)); }
void TableDestroy(FatTable* t) {
  MemFree(t->bytes);
  TableInit(t);
}

// Number of whole entries that `bytes` bytes of a FAT of the type hold.
uint64_t EntriesInBytes(int32_t type, uint32_t bytes) {
  switch (type) {
    case FAT_TYPE_12:  // two entries per three bytes; a lone even entry needs two
      return uint64_t(bytes / 3) * 2 + (bytes % 3 == 2 ? 1 : 0);
    case FAT_TYPE_16:
      return bytes / 2;
    default:
      return bytes / 4;
  }
}

uint32_t ReservedFrom(int32_t type) {
  return type == FAT_TYPE_12 ? FAT12_RESERVED_FROM : type == FAT_TYPE_16 ? FAT16_RESERVED_FROM : FAT32_RESERVED_FROM;
}

// Bytes that hold the first `entries` entries of a FAT of the type (FAT12: one
// and a half bytes each, the last odd one taking a whole byte).
uint64_t BytesForEntries(int32_t type, uint64_t entries) {
  switch (type) {
    case FAT_TYPE_12:
      return (entries * 3 + 1) / 2;
    case FAT_TYPE_16:
      return entries * 2;
    default:
      return entries * 4;
  }
}

int TableLoad(FatTable* t, const FatBootSector* bs, const FatLayout* layout, ImageHandle* image,
              uint64_t partitionOffset, int32_t type) {
  uint64_t fatSize = uint64_t(bs->bytesPerSector) * layout->sectorsPerFat;
  uint64_t fatOffset = partitionOffset + uint64_t(bs->reservedSectors) * bs->bytesPerSector;
  // All copies must lie inside the image before memory is taken for them.
  uint64_t imageBytes = ImageByteSize(image);
  if (fatSize == 0 || fatSize > 0xFFFFFFFFu) return ERR_BAD_LAYOUT;
  if (imageBytes && fatOffset + fatSize * bs->fatCount > imageBytes) return ERR_BAD_LAYOUT;
  // Only the entries of clusters 0 .. cluster count + 1 mean anything: a FAT
  // may be declared far larger than that, and the rest of it is neither read,
  // kept nor compared. The type's reserved values bound the entries too.
  uint64_t entries = uint64_t(layout->clusterCount) + 2;
  if (entries > ReservedFrom(type)) entries = ReservedFrom(type);
  uint64_t span = BytesForEntries(type, entries);
  if (span > fatSize) span = fatSize;
  t->bytes = static_cast<uint8_t*>(MemAlloc(size_t(span)));
  if (!t->bytes) return ERR_NO_MEMORY;
  t->byteCount = uint32_t(span);
  int rc = ImageRead(image, fatOffset, t->byteCount, t->bytes);
  if (rc == 0 && bs->fatCount > 1) {
    uint32_t pieceSize = t->byteCount < FAT_COMPARE_PIECE ? t->byteCount : FAT_COMPARE_PIECE;
    uint8_t* copy = static_cast<uint8_t*>(MemAlloc(pieceSize));
    if (!copy) rc = ERR_NO_MEMORY;
    for (uint32_t i = 1; rc == 0 && i < bs->fatCount; ++i) {
      ChunkIterator it;
      for (ChunkIteratorInit(&it, pieceSize, 0, span); rc == 0 && ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
        uint64_t pos = ChunkIteratorPosition(&it);
        rc = ImageRead(image, fatOffset + i * fatSize + pos, it.pieceLength, copy);
        if (rc == 0 && std::memcmp(copy, t->bytes + pos, it.pieceLength) != 0) rc = ERR_BAD_LAYOUT;
      }
    }
    MemFree(copy);
  }
  if (rc != 0) {
    TableDestroy(t);
    return rc;
  }
  t->dataOffset = uint64_t(bs->bytesPerSector) * (uint64_t(layout->rootDirSectors) + bs->reservedSectors) +
                  uint64_t(bs->fatCount) * fatSize;
  t->clusterCount = layout->clusterCount;
  t->clusterSize = uint32_t(bs->bytesPerSector) * bs->sectorsPerCluster;
  uint64_t limit = uint64_t(layout->clusterCount) + 2;
  uint64_t inFat = EntriesInBytes(type, t->byteCount);
  if (inFat < limit) limit = inFat;
  if (ReservedFrom(type) < limit) limit = ReservedFrom(type);
  t->clusterLimit = uint32_t(limit);
  return 0;
}

bool TableIsRangeUsed(const FatTable* t, uint64_t offset, uint32_t length, uint32_t (*entry)(const FatTable*, uint32_t)) {
  if (offset < t->dataOffset) return true;
  uint64_t dataEnd = t->dataOffset + uint64_t(t->clusterCount) * t->clusterSize;
  if (offset + length > dataEnd) return true;
  ChunkIterator it;
  for (ChunkIteratorInit(&it, t->clusterSize, offset - t->dataOffset, length); ChunkIteratorHasMore(&it);
       ChunkIteratorNext(&it)) {
    if (entry(t, it.chunkIndex + 2) != 0) return true;
  }
  return false;
}
}  // namespace

FatTable* Fat12TableNew() { return TableNew(); }
FatTable* Fat16TableNew() { return TableNew(); }
FatTable* Fat32TableNew() { return TableNew(); }
void Fat12TableInit(FatTable* t) { TableInit(t); }
void Fat16TableInit(FatTable* t) { TableInit(t); }
void Fat32TableInit(FatTable* t) { TableInit(t); }
void Fat12TableDestroy(FatTable* t) { TableDestroy(t); }
void Fat16TableDestroy(FatTable* t) { TableDestroy(t); }
void Fat32TableDestroy(FatTable* t) { TableDestroy(t); }

int Fat12TableLoad(FatTable* t, const FatBootSector* bs, const FatLayout* layout, ImageHandle* image, uint64_t off) {
  return TableLoad(t, bs, layout, image, off, FAT_TYPE_12);
}
int Fat16TableLoad(FatTable* t, const FatBootSector* bs, const FatLayout* layout, ImageHandle* image, uint64_t off) {
  return TableLoad(t, bs, layout, image, off, FAT_TYPE_16);
}
int Fat32TableLoad(FatTable* t, const FatBootSector* bs, const FatLayout* layout, ImageHandle* image, uint64_t off) {
  return TableLoad(t, bs, layout, image, off, FAT_TYPE_32);
}

// FAT12 packs two 12-bit entries into three bytes: for p = (n / 2) * 3, an even
// n is byte p plus the low nibble of byte p+1 as bits 8-11; an odd n is the
// high nibble of byte p+1 plus byte p+2 as bits 4-11.
uint32_t Fat12TableEntry(const FatTable* t, uint32_t n) {
  if (n >= t->clusterLimit) return FAT_ENTRY_OUTSIDE;
  const uint8_t* p = t->bytes + (n / 2) * 3;
  if (n % 2 == 0) return p[0] | uint32_t(p[1] & 0x0F) << 8;
  return (p[1] >> 4) | uint32_t(p[2]) << 4;
}

uint32_t Fat16TableEntry(const FatTable* t, uint32_t n) {
  if (n >= t->clusterLimit) return FAT_ENTRY_OUTSIDE;
  return ReadLe16(t->bytes + uint64_t(n) * 2);
}

uint32_t Fat32TableEntry(const FatTable* t, uint32_t n) {
  if (n >= t->clusterLimit) return FAT_ENTRY_OUTSIDE;
  return ReadLe32(t->bytes + uint64_t(n) * 4) & FAT32_ENTRY_MASK;
}

bool Fat12IsEndOfChain(uint32_t value) { return value > 0xFF7; }
bool Fat16IsEndOfChain(uint32_t value) { return value > 0xFFF7; }
bool Fat32IsEndOfChain(uint32_t value) { return value > 0x0FFFFFF7; }

bool Fat12TableIsRangeUsed(const FatTable* t, uint64_t offset, uint32_t length) {
  return TableIsRangeUsed(t, offset, length, Fat12TableEntry);
}
bool Fat16TableIsRangeUsed(const FatTable* t, uint64_t offset, uint32_t length) {
  return TableIsRangeUsed(t, offset, length, Fat16TableEntry);
}
bool Fat32TableIsRangeUsed(const FatTable* t, uint64_t offset, uint32_t length) {
  return TableIsRangeUsed(t, offset, length, Fat32TableEntry);
}

const FatTableOps FAT_TABLE_OPS[3] = {
    {Fat12TableNew, Fat12TableInit, Fat12TableDestroy, Fat12TableLoad, Fat12TableEntry, Fat12IsEndOfChain,
     Fat12TableIsRangeUsed},
    {Fat16TableNew, Fat16TableInit, Fat16TableDestroy, Fat16TableLoad, Fat16TableEntry, Fat16IsEndOfChain,
     Fat16TableIsRangeUsed},
    {Fat32TableNew, Fat32TableInit, Fat32TableDestroy, Fat32TableLoad, Fat32TableEntry, Fat32IsEndOfChain,
     Fat32TableIsRangeUsed},
};

int FatTableCreate(const FatBootSector* bs, const FatLayout* layout, int32_t type, ImageHandle* image,
                   uint32_t partitionStart, FatTable** out) {
  *out = nullptr;
  if (type < FAT_TYPE_12 || type > FAT_TYPE_32) return ERR_BAD_LAYOUT;
  const FatTableOps* ops = &FAT_TABLE_OPS[type];
  FatTable* t = ops->create();
  if (!t) return ERR_NO_MEMORY;
  ops->init(t);
  int rc = ops->load(t, bs, layout, image, uint64_t(partitionStart) * 512);
  if (rc != 0) {
    MemFree(t);
    return rc;
  }
  *out = t;
  return 0;
}

void FatTableRelease(FatTable* t, int32_t type) {
  if (!t) return;
  if (type >= FAT_TYPE_12 && type <= FAT_TYPE_32)
    FAT_TABLE_OPS[type].destroy(t);
  else
    TableDestroy(t);
  MemFree(t);
}

int FatTableChainLength(const FatTable* t, int32_t type, uint32_t first, uint32_t* length) {
  const FatTableOps* ops = &FAT_TABLE_OPS[type];
  uint32_t n = first;
  uint32_t count = 0;
  while (FatTableIsDataCluster(t, n)) {
    if (++count > t->clusterCount) {
      *length = 0;
      return ERR_BAD_LAYOUT;
    }
    uint32_t next = ops->entry(t, n);
    if (ops->isEndOfChain(next)) break;
    n = next;
  }
  *length = count;
  return 0;
}
