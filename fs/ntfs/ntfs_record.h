// MFT records (FILE) and index records (INDX): update sequence fixups, the
// record header and the walk over a record's attributes.
#pragma once
#include <cstdint>

// MFT record header fields.
const uint32_t NTFS_REC_USA_OFFSET = 0x04;   // u16 update sequence array offset
const uint32_t NTFS_REC_USA_COUNT = 0x06;    // u16 entries (1 + one per 512 bytes)
const uint32_t NTFS_REC_FLAGS = 0x16;        // u16 0x01 in use, 0x02 directory
const uint32_t NTFS_REC_FIRST_ATTR = 0x14;   // u16 offset of the first attribute
const uint32_t NTFS_REC_BYTES_USED = 0x18;   // u32
const uint32_t NTFS_REC_BASE_RECORD = 0x20;  // u64 base record reference (0 in a base record)
const uint16_t NTFS_REC_IN_USE = 0x0001;

// Attribute types.
const uint32_t NTFS_AT_STANDARD_INFORMATION = 0x10;
const uint32_t NTFS_AT_ATTRIBUTE_LIST = 0x20;
const uint32_t NTFS_AT_FILE_NAME = 0x30;
const uint32_t NTFS_AT_SECURITY_DESCRIPTOR = 0x50;
const uint32_t NTFS_AT_DATA = 0x80;
const uint32_t NTFS_AT_INDEX_ROOT = 0x90;
const uint32_t NTFS_AT_INDEX_ALLOCATION = 0xA0;
const uint32_t NTFS_AT_BITMAP = 0xB0;
const uint32_t NTFS_AT_REPARSE_POINT = 0xC0;
const uint32_t NTFS_AT_END = 0xFFFFFFFFu;

// Attribute flags (+0x0C).
const uint16_t NTFS_ATTR_COMPRESSED_MASK = 0x00FF;
const uint16_t NTFS_ATTR_ENCRYPTED = 0x4000;
const uint16_t NTFS_ATTR_SPARSE = 0x8000;

// Checks the update sequence array of a record of `size` bytes and puts the
// saved words back at the end of each 512-byte block. The header's offset and
// count must leave the array inside the first block (offset + 2*count <= 510)
// and the count must be size/512 + 1. The first mismatch fails.
bool NtfsApplyFixups(uint8_t* record, uint32_t size, uint16_t usaOffset, uint16_t usaCount);

// Checks a freshly read MFT record (magic "FILE", fixups, first attribute
// offset, bytes in use) and applies the fixups. False when damaged.
bool NtfsMftRecordValid(uint8_t* record, uint32_t size);

// A record's 48-bit reference (low 48 bits of the 64-bit reference).
inline uint64_t NtfsReferenceNumber(uint64_t reference) { return reference & 0xFFFFFFFFFFFFull; }

// One attribute header, checked against its record.
//   +0x00 u32 type            +0x04 u32 length          +0x08 u8 non-resident
//   +0x09 u8 name length      +0x0A u16 name offset     +0x0C u16 flags
//   +0x0E u16 attribute id
// resident:     +0x10 u32 value length, +0x14 u16 value offset
// non-resident: +0x10 u64 lowest VCN, +0x18 u64 highest VCN,
//               +0x20 u16 mapping pairs offset, +0x22 u16 compression unit,
//               +0x28 u64 allocated size, +0x30 u64 real size,
//               +0x38 u64 initialized size
struct NtfsAttr {
  const uint8_t* header;
  uint32_t type;
  uint32_t length;
  uint8_t nonResident;
  uint8_t nameLength;        // UTF-16 units
  const uint8_t* name;       // UTF-16LE, inside the attribute
  uint16_t flags;
  uint16_t id;
  // resident
  const uint8_t* value;
  uint32_t valueLength;
  // non-resident
  uint64_t lowestVcn;
  uint64_t highestVcn;
  const uint8_t* mappingPairs;
  uint32_t mappingPairsLimit;  // bytes from mappingPairs to the attribute's end
  uint16_t compressionUnit;
  uint64_t allocatedSize;
  uint64_t realSize;
  uint64_t initializedSize;
};

// Walks the attributes of a valid MFT record.
struct NtfsAttrWalk {
  const uint8_t* record;
  uint32_t limit;   // bytes of the record that may hold attributes
  uint32_t offset;  // next attribute
};

void NtfsAttrWalkBegin(NtfsAttrWalk* walk, const uint8_t* record, uint32_t size);
// 1 with *out filled, 0 at the end marker, ERR_DECODE_FAILED when the record is
// damaged (an attribute running off the record, a length of 0, fields outside
// the attribute, no end marker).
int NtfsAttrWalkNext(NtfsAttrWalk* walk, NtfsAttr* out);
// Parses the attribute at `offset` of a buffer of `limit` bytes (also used for
// attributes outside records in tests). Same results as NtfsAttrWalkNext
// without the end marker handling.
int NtfsParseAttribute(const uint8_t* base, uint32_t limit, uint32_t offset, NtfsAttr* out);

// True when the attribute's name equals the given UTF-16LE units.
bool NtfsAttrNameIs(const NtfsAttr* attr, const uint8_t* name, uint8_t nameLength);
