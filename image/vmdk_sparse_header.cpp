/*
 * Decodes the 80-byte little-endian sparse extent header and judges it. Parse copies each field
 * from its fixed offset without checking anything, CommonChecks applies the rules all readers
 * share, and IsValid adds the version test, so a caller parses first and then validates the parsed
 * record.
 */
#include "image/vmdk_sparse_header.h"

#include <cstring>

#include "support/byte_order.h"

void VmdkSparseHeaderParse(const uint8_t* b, VmdkSparseHeader* out) {
  out->magic = ReadLe32(b + 0);
  out->version = ReadLe32(b + 4);
  out->flags = ReadLe32(b + 8);
  out->capacity = ReadLe64(b + 12);
  out->grainSize = ReadLe64(b + 20);
  out->descriptorOffset = ReadLe64(b + 28);
  out->descriptorSize = ReadLe64(b + 36);
  out->grainTableEntries = ReadLe32(b + 44);
  out->redundantDirectoryOffset = ReadLe64(b + 48);
  out->directoryOffset = ReadLe64(b + 56);
  out->overhead = ReadLe64(b + 64);
  out->uncleanShutdown = b[72];
  memcpy(out->lineEndBytes, b + 73, 4);
  out->compressAlgorithm = ReadLe16(b + 77);
  out->firstPadding = b[79];
}

bool VmdkSparseHeaderCommonChecks(const VmdkSparseHeader* h) {
  static const uint8_t LINE_END_BYTES[4] = {0x0A, 0x20, 0x0D, 0x0A};
  if (h->magic != VMDK_SPARSE_MAGIC) return false;
  uint32_t descriptorOffset = uint32_t(h->descriptorOffset);
  uint32_t descriptorSize = uint32_t(h->descriptorSize);
  // An embedded descriptor starts at sector 1 and fills 1 to 64 sectors; with no descriptor both
  // fields must be 0, and any other pair is refused.
  if (descriptorOffset == 1) {
    if (descriptorSize < 1 || descriptorSize > 64) return false;
  } else if (descriptorOffset != 0 || descriptorSize != 0) {
    return false;
  }
  if (h->grainTableEntries != VMDK_GRAIN_TABLE_ENTRIES) return false;
  return h->uncleanShutdown == 0 && memcmp(h->lineEndBytes, LINE_END_BYTES, 4) == 0 &&
         h->compressAlgorithm <= 1 && h->firstPadding == 0;
}

bool VmdkSparseHeaderIsValid(const VmdkSparseHeader* h) {
  return VmdkSparseHeaderCommonChecks(h) && (h->version == 1 || h->version == 3);
}
