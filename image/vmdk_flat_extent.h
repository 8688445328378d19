// One flat extent of a VMDK image: the extent's sectors in order at a fixed
// offset of a plain file.
#pragma once
#include <cstdint>

#include "support/host_file.h"

struct VmdkFlatExtent {
  FileHandle file;       // owned; null when closed
  uint64_t dataOffset;   // byte offset of the extent's first sector in the file
  uint32_t sectors;
  uint32_t firstSector;  // where the extent starts in the virtual disk
};

void VmdkFlatExtentInit(VmdkFlatExtent* e);
// Takes `file` (closed on failure too). dataOffsetSectors is the extent
// line's offset token. The extent must lie inside the file:
// ERR_SIZE_UNKNOWN or ERR_BAD_FORMAT.
int VmdkFlatExtentOpenFile(VmdkFlatExtent* e, FileHandle file, uint64_t dataOffsetSectors, uint32_t firstSector,
                           uint32_t sectors);
int VmdkFlatExtentRead(VmdkFlatExtent* e, uint64_t offset, uint32_t count, void* buffer);
void VmdkFlatExtentClose(VmdkFlatExtent* e);
