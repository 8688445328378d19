// Exfat usage map: which sectors of the volume are in use. Opening it is how the
// volume list detects the file system.
#pragma once
#include <cstdint>

#include "image/image.h"

struct ExfatUsageMap;

ExfatUsageMap* ExfatUsageNew();
void ExfatUsageInit(ExfatUsageMap* map);
// The volume's first sector and its partition's sector count (0: not known),
// which its FAT and cluster heap must not run past.
int ExfatUsageOpen(ExfatUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
// Bit (firstBit + k) of bits, least significant first, is set when sector
// (firstSector + k) of the volume is in use.
int ExfatUsageIsUsed(ExfatUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit);
void ExfatUsageClose(ExfatUsageMap* map);
