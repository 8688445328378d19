// Hfs usage map: which sectors of the volume are in use. Opening it is how the
// volume list detects the file system.
#pragma once
#include <cstdint>

#include "image/image.h"

struct HfsUsageMap;

HfsUsageMap* HfsUsageNew();
void HfsUsageInit(HfsUsageMap* map);
int HfsUsageOpen(HfsUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
// Bit (firstBit + k) of bits, least significant first, is set when sector
// (firstSector + k) of the volume is in use.
int HfsUsageIsUsed(HfsUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit);
void HfsUsageClose(HfsUsageMap* map);
