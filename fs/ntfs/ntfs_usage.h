// Ntfs usage map: which sectors of the volume are in use. Opening it is how the
// volume list detects the file system.
#pragma once
#include <cstdint>

#include "image/image.h"

struct NtfsUsageMap;

NtfsUsageMap* NtfsUsageNew();
void NtfsUsageInit(NtfsUsageMap* map);
int NtfsUsageOpen(NtfsUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
// Bit (firstBit + k) of bits, least significant first, is set when sector
// (firstSector + k) of the volume is in use.
int NtfsUsageIsUsed(NtfsUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit);
void NtfsUsageClose(NtfsUsageMap* map);

// The volume's cluster bitmap ($Bitmap, MFT record 6), one bit per cluster.
struct NtfsUsageMap {
  uint32_t startSector;
  uint32_t sectorsPerCluster;
  uint32_t totalClusters;
  uint8_t* bitmap;           // owned
  uint32_t bitmapBytes;
};
