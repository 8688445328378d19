#include "image/vdi_format.h"

#include <cstring>

#include "support/byte_order.h"

namespace {

struct Field {
  uint16_t offset;
  uint8_t width;
};

// The numeric fields before the identifiers; the geometry record follows them.
const Field HEADER_FIELDS[] = {
    {64, 4},  {68, 4},  {72, 4},  {76, 4},  {80, 4},   // signature, version, header size, type, flags
    {340, 4}, {344, 4},                                 // block map offset, data offset
    {348, 4}, {352, 4}, {356, 4}, {360, 4}, {364, 4},   // legacy geometry, reserved
    {368, 8},                                           // disk size
    {376, 4}, {380, 4}, {384, 4}, {388, 4},             // block size, extra bytes, blocks, allocated
};
const Field GEOMETRY_FIELDS[] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}};

// Little-endian to host and host to little-endian are the same swap.
void Convert(const uint8_t* source, uint8_t* target, uint32_t size, const Field* fields, size_t count) {
  if (source != target) memmove(target, source, size);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = target + fields[i].offset;
    if (fields[i].width == 8) {
      uint64_t v;
      memcpy(&v, p, 8);
      v = Le64ToHost(v);
      memcpy(p, &v, 8);
    } else {
      uint32_t v;
      memcpy(&v, p, 4);
      v = Le32ToHost(v);
      memcpy(p, &v, 4);
    }
  }
}

}  // namespace

void VdiGeometryToHost(const uint8_t* source, uint8_t* target) {
  Convert(source, target, VDI_GEOMETRY_BYTES, GEOMETRY_FIELDS, sizeof GEOMETRY_FIELDS / sizeof GEOMETRY_FIELDS[0]);
}

void VdiHeaderToHost(const uint8_t* source, uint8_t* target) {
  Convert(source, target, VDI_HEADER_SIZE, HEADER_FIELDS, sizeof HEADER_FIELDS / sizeof HEADER_FIELDS[0]);
  VdiGeometryToHost(target + VDI_GEOMETRY_OFFSET, target + VDI_GEOMETRY_OFFSET);
}

void VdiHeaderToDisk(const uint8_t* source, uint8_t* target) { VdiHeaderToHost(source, target); }
void VdiGeometryToDisk(const uint8_t* source, uint8_t* target) { VdiGeometryToHost(source, target); }
