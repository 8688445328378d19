// The 32-byte record at the start of the 4096-byte header of HDI hard-disk
// images and FDI floppy images (all fields u32, little-endian):
//   0  not read
//   4  not read
//   8  header size; 4096
//  12  data size in bytes
//  16  bytes per sector
//  20  sectors per track
//  24  heads
//  28  cylinders
// The disk's sectors follow the header in order.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/raw_image.h"

enum {
  HDI_HEADER_RECORD_SIZE = 32,
  HDI_HEADER_SIZE = 4096,
  // Data sizes up to this are floppy disks (FDI), larger ones hard disks (HDI).
  HDI_FLOPPY_DATA_LIMIT = 4121439,
};

struct HdiHeader {
  uint32_t headerSize;
  uint32_t dataSize;
  uint32_t bytesPerSector;
  uint32_t sectorsPerTrack;
  uint32_t heads;
  uint32_t cylinders;
};

void HdiHeaderParse(const uint8_t* bytes, HdiHeader* out);

// The checks both formats share: file size = data size + header, a sane
// geometry, and cylinders x heads x sectors x bytes per sector = data size.
// On success *out is the disk's geometry.
bool HdiHeaderCheck(const HdiHeader* h, uint64_t fileSize, ImageGeometry* out);

// Opens an FDI (`floppy`) or HDI image into the record: the two differ only
// in the data sizes they take (up to HDI_FLOPPY_DATA_LIMIT, or above it).
int HdiFamilyOpen(RawImage* r, const char* path, ParentChain* namedBy, bool floppy);
