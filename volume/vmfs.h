// VMware VMFS: recognised by partition type 0xFB only to be refused. Its usage map
// holds nothing and its open always fails with ERR_UNSUPPORTED.
#pragma once
#include <cstdint>

#include "image/image.h"

struct VmfsUsageMap;

VmfsUsageMap* VmfsUsageNew();
void VmfsUsageInit(VmfsUsageMap* map);
int VmfsUsageOpen(VmfsUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
int VmfsUsageIsUsed(VmfsUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit);
void VmfsUsageClose(VmfsUsageMap* map);

// Looks for the VMFS volume header (magic 0xC001D00D at 1 MiB into the partition) and
// the file-system descriptor (magic 0x2FABF15E); ERR_BAD_LAYOUT when either is missing,
// ERR_UNSUPPORTED when both are there, read errors as they come.
int VmfsProbe(ImageHandle* image, uint32_t startSector);
int VmfsCheckFsDescriptor(ImageHandle* image, uint64_t baseOffset);
