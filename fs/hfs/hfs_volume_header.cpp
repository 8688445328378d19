// The HFS+ volume header (512 bytes at byte 1024 of the volume), its fork
// data and extent descriptors.
#include <cstring>

#include "fs/hfs/hfs_internal.h"
#include "support/byte_order.h"
#include "support/memory.h"

// Extent descriptor (8 bytes):
//   0 u32 start block
//   4 u32 block count
void HfsExtentDescriptorToHost(const uint8_t* src, HfsExtentDescriptor* dst) {
  dst->startBlock = ReadBe32(src + 0);
  dst->blockCount = ReadBe32(src + 4);
}

// Fork data (80 bytes):
//   0 u64 logical size in bytes
//   8 u32 clump size
//  12 u32 total blocks
//  16 eight extent descriptors
void HfsForkDataToHost(const uint8_t* src, HfsForkData* dst) {
  dst->logicalSize = ReadBe64(src + 0);
  dst->clumpSize = ReadBe32(src + 8);
  dst->totalBlocks = ReadBe32(src + 12);
  for (uint32_t i = 0; i < HFS_EXTENTS_PER_RECORD; ++i)
    HfsExtentDescriptorToHost(src + 16 + i * HFS_EXTENT_DESCRIPTOR_SIZE, &dst->extents[i]);
}

// Volume header:
//   0 u16 signature "H+" or "HX"       40 u32 allocation block size
//   2 u16 version (4 H+, 5 HX)         44 u32 total blocks
//   4 u32 attributes                   48 u32 free blocks
//   8 u32 last mounted version         52 u32 next allocation
//  12 u32 journal info block           56 u32 resource clump size
//  16 u32 create date (local time)     60 u32 data clump size
//  20 u32 modify date                  64 u32 next catalog ID
//  24 u32 backup date                  68 u32 write count
//  28 u32 checked date                 72 u64 encodings bitmap
//  32 u32 file count                   80 8 x u32 Finder info
//  36 u32 folder count
// 112 allocation file fork, 192 extents-overflow file, 272 catalog file,
// 352 attributes file, 432 startup file (80 bytes each)
void HfsVolumeHeaderToHost(const uint8_t* src, HfsVolumeHeader* dst) {
  dst->signature = ReadBe16(src + 0);
  dst->version = ReadBe16(src + 2);
  dst->attributes = ReadBe32(src + 4);
  dst->lastMountedVersion = ReadBe32(src + 8);
  dst->journalInfoBlock = ReadBe32(src + 12);
  dst->createDate = ReadBe32(src + 16);
  dst->modifyDate = ReadBe32(src + 20);
  dst->backupDate = ReadBe32(src + 24);
  dst->checkedDate = ReadBe32(src + 28);
  dst->fileCount = ReadBe32(src + 32);
  dst->folderCount = ReadBe32(src + 36);
  dst->blockSize = ReadBe32(src + 40);
  dst->totalBlocks = ReadBe32(src + 44);
  dst->freeBlocks = ReadBe32(src + 48);
  dst->nextAllocation = ReadBe32(src + 52);
  dst->rsrcClumpSize = ReadBe32(src + 56);
  dst->dataClumpSize = ReadBe32(src + 60);
  dst->nextCatalogId = ReadBe32(src + 64);
  dst->writeCount = ReadBe32(src + 68);
  dst->encodingsBitmap = ReadBe64(src + 72);
  for (uint32_t i = 0; i < 8; ++i) dst->finderInfo[i] = ReadBe32(src + 80 + 4 * i);
  HfsForkDataToHost(src + 112, &dst->allocationFile);
  HfsForkDataToHost(src + 192, &dst->extentsFile);
  HfsForkDataToHost(src + 272, &dst->catalogFile);
  HfsForkDataToHost(src + 352, &dst->attributesFile);
  HfsForkDataToHost(src + 432, &dst->startupFile);
}

void HfsVolumeHeadClear(HfsVolumeHead* head) {
  head->partitionStart = 0;
  head->blockSize = 0;
  head->totalBlocks = 0;
  head->isHfsx = 0;
  head->extentsRowCount = 0;
  head->sectorsPerBlock = 0;
}

int HfsReadVolumeHeader(HfsVolumeHead* head, ImageHandle* image, uint32_t partitionStart) {
  head->partitionStart = partitionStart;
  uint8_t raw[HFS_VOLUME_HEADER_SIZE];
  int status = ImageRead(image, (uint64_t(partitionStart) + 2) * 512, HFS_VOLUME_HEADER_SIZE, raw);
  if (status == 0) {
    HfsVolumeHeader* h = &head->header;
    HfsVolumeHeaderToHost(raw, h);
    // Every byte offset is block x block size, and the readers work in
    // 512-byte sectors: the block size must be a power of two of at least 512.
    if ((h->signature != HFS_SIGNATURE_PLUS && h->signature != HFS_SIGNATURE_X) || h->blockSize < 512 ||
        !IsPowerOfTwo(h->blockSize) || h->totalBlocks == 0) {
      status = ERR_BAD_FORMAT;
    } else {
      head->blockSize = h->blockSize;
      head->totalBlocks = h->totalBlocks;
      head->isHfsx = h->signature == HFS_SIGNATURE_X ? 1 : 0;
      head->sectorsPerBlock = h->blockSize / 512;
      uint32_t count = 0;
      status = HfsCollectForkExtents(head, image, &h->extentsFile, HFS_EXTENTS_FILE_ID, 1, nullptr, &count);
      if (status == 0 && count > HFS_EXTENTS_PER_RECORD) status = ERR_BAD_FORMAT;
      if (status == 0)
        status = HfsCollectForkExtents(head, image, &h->extentsFile, HFS_EXTENTS_FILE_ID, 1, head->extentsRows, &count);
      if (status == 0) head->extentsRowCount = count;
    }
  }
  if (status != 0) HfsVolumeHeadClear(head);
  return status;
}
