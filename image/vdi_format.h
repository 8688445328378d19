// Byte order of the VDI header: its numeric fields are little-endian on disk.
// The reader takes them with little-endian loads; these conversions give a
// whole header (or its second geometry record) in host order, and back.
#pragma once
#include <cstdint>

#include "image/vdi_image.h"  // VDI_HEADER_SIZE

enum {
  VDI_GEOMETRY_BYTES = 16,     // cylinders, heads, sectors, sector size
  VDI_GEOMETRY_OFFSET = 456,   // the second geometry record in the header
};

// Copy the header (472 bytes) or geometry (16 bytes) from source to target
// when they differ, then convert every numeric field from little-endian to
// host order in the target (text, comment and identifiers stay as they
// are). Source and target may be the same buffer.
void VdiHeaderToHost(const uint8_t* source, uint8_t* target);
void VdiGeometryToHost(const uint8_t* source, uint8_t* target);
// The second entry points: the same conversion from host order back to
// little-endian, for structures about to be stored.
void VdiHeaderToDisk(const uint8_t* source, uint8_t* target);
void VdiGeometryToDisk(const uint8_t* source, uint8_t* target);
