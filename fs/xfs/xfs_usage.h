// Xfs usage map: which sectors of the volume are in use. Opening it is how the
// volume list detects the file system.
#pragma once
#include <cstdint>

#include "image/image.h"

struct XfsUsageMap {
  uint32_t partitionStart;   // 512-byte sectors
  uint32_t sectorsPerBlock;
  uint32_t blockCount;       // data blocks of the volume
  uint8_t* bitmap;           // owned; bit set = block in use, least significant first
};

XfsUsageMap* XfsUsageNew();
void XfsUsageInit(XfsUsageMap* map);
int XfsUsageOpen(XfsUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
// Bit (firstBit + k) of bits, least significant first, is set when sector
// (firstSector + k) of the volume is in use.
int XfsUsageIsUsed(XfsUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit);
void XfsUsageClose(XfsUsageMap* map);
