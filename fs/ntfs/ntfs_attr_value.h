// Gathers one attribute of a file (by type and name) from its base record
// and, through an $ATTRIBUTE_LIST (resident or not), from its extension
// records. Non-resident pieces are joined in the list's order, which must be
// their VCN order.
#pragma once
#include <cstdint>

#include "fs/ntfs/ntfs.h"

struct NtfsAttrValue {
  uint8_t found;
  uint8_t resident;
  uint16_t flags;            // attribute flags of the piece at VCN 0
  uint16_t compressionUnit;
  uint8_t* bytes;            // resident value (owned)
  uint32_t byteCount;
  NtfsRun* runs;             // non-resident runs in VCN order (owned)
  uint32_t runCount;
  uint64_t allocatedSize;    // non-resident: bytes of the clusters the attribute holds
  uint64_t realSize;
  uint64_t initializedSize;
};

// Largest attribute list or index bitmap read into memory.
const uint32_t NTFS_MAX_METADATA_VALUE = 16u << 20;

void NtfsAttrValueFree(NtfsAttrValue* value);

// `baseRecord` is the validated base record `baseNumber`. `name` holds
// `nameLength` UTF-16LE units (null for the unnamed attribute). Not finding the
// attribute is success with found = 0. Damaged records, attribute lists, run
// lists, VCN gaps or overlaps, pieces listed twice or out of VCN order:
// ERR_DECODE_FAILED. For uncompressed, unencrypted non-resident data the sizes
// are checked: initialized size <= real size, initialized size within the
// runs, runs within the volume.
int NtfsCollectAttribute(const NtfsVolume* volume, const uint8_t* baseRecord, uint64_t baseNumber, uint32_t type,
                         const uint8_t* name, uint8_t nameLength, NtfsAttrValue* out);

// Reads a whole value (real size bytes; past the initialized size zeros) into a
// new MemAlloc buffer. Values above maxBytes give ERR_DECODE_FAILED.
int NtfsReadAttrValueBytes(const NtfsVolume* volume, const NtfsAttrValue* value, uint32_t maxBytes,
                           uint8_t** bytes, uint32_t* size);

// The name "$I30" of directory index attributes, as UTF-16LE.
extern const uint8_t NTFS_I30_NAME[8];

// Reads record `number` (in use) and gathers its unnamed $DATA. A reparse
// point that keeps the content elsewhere gives ERR_UNSUPPORTED.
int NtfsCollectData(const NtfsVolume* volume, uint64_t number, NtfsAttrValue* data);
