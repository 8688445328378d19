// Ext2 usage map: which sectors of the volume are in use. Opening it is how the
// volume list detects the file system.
#pragma once
#include <cstdint>

#include "image/image.h"

struct Ext2UsageMap;

Ext2UsageMap* Ext2UsageNew();
void Ext2UsageInit(Ext2UsageMap* map);
int Ext2UsageOpen(Ext2UsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
// Bit (firstBit + k) of bits, least significant first, is set when sector
// (firstSector + k) of the volume is in use.
int Ext2UsageIsUsed(Ext2UsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit);
void Ext2UsageClose(Ext2UsageMap* map);
