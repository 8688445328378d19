/*
 * Validates FILE and INDX records in place and walks the attribute headers of a FILE record.
 * NtfsApplyFixups must run before fields near each 512-byte block's end are trusted, because the
 * last two bytes of each block hold the update sequence number until they are restored.
 * NtfsMftRecordValid applies the fixups and checks the header offsets that NtfsAttrWalkBegin later
 * relies on. NtfsAttrWalkNext parses one header after another through NtfsParseAttribute, bounded
 * by the bytes in use.
 */
#include "fs/ntfs/ntfs_record.h"

#include <cstring>

#include "fs/ntfs/ntfs_boot.h"
#include "image/error_code.h"
#include "support/byte_order.h"

bool NtfsApplyFixups(uint8_t* record, uint32_t size, uint16_t usaOffset, uint16_t usaCount) {
  // A 1024-byte record needs a count of 3: the sequence number, then one saved word for each of
  // its 2 blocks.
  if (usaCount == 0 || size % NTFS_SECTOR_SIZE != 0) return false;
  if (uint32_t(usaCount) - 1 != size / NTFS_SECTOR_SIZE) return false;
  if (uint32_t(usaOffset) + 2u * usaCount > NTFS_SECTOR_SIZE - 2) return false;
  const uint8_t* usa = record + usaOffset;
  uint16_t usn = ReadLe16(usa);
  uint32_t blocks = uint32_t(usaCount) - 1;
  // Every block is checked before any is restored, so a mismatch leaves the record unchanged.
  for (uint32_t k = 0; k < blocks; ++k) {
    if (ReadLe16(record + (k + 1) * NTFS_SECTOR_SIZE - 2) != usn) return false;
  }
  for (uint32_t k = 0; k < blocks; ++k) {
    std::memcpy(record + (k + 1) * NTFS_SECTOR_SIZE - 2, usa + 2 * (k + 1), 2);
  }
  return true;
}

bool NtfsMftRecordValid(uint8_t* record, uint32_t size) {
  if (size < NTFS_SECTOR_SIZE) return false;
  if (std::memcmp(record, "FILE", 4) != 0) return false;
  if (!NtfsApplyFixups(record, size, ReadLe16(record + NTFS_REC_USA_OFFSET), ReadLe16(record + NTFS_REC_USA_COUNT)))
    return false;
  uint32_t first = ReadLe16(record + NTFS_REC_FIRST_ATTR);
  uint32_t used = ReadLe32(record + NTFS_REC_BYTES_USED);
  // The first attribute must lie past the base reference field and leave room for a 4-byte end
  // marker.
  if (first < NTFS_REC_BASE_RECORD + 8 || first + 4 > size) return false;
  if (used > size || used < first + 4) return false;
  return true;
}

void NtfsAttrWalkBegin(NtfsAttrWalk* walk, const uint8_t* record, uint32_t size) {
  walk->record = record;
  uint32_t used = ReadLe32(record + NTFS_REC_BYTES_USED);
  walk->limit = used <= size ? used : size;
  walk->offset = ReadLe16(record + NTFS_REC_FIRST_ATTR);
}

int NtfsParseAttribute(const uint8_t* base, uint32_t limit, uint32_t offset, NtfsAttr* out) {
  if (offset > limit || limit - offset < 0x18) return ERR_DECODE_FAILED;
  const uint8_t* a = base + offset;
  uint32_t length = ReadLe32(a + 0x04);
  // A length of at least 0x18 covers the resident header fields. Keeping it inside `limit` means
  // the walk always moves forward and stays within the record.
  if (length < 0x18 || length > limit - offset) return ERR_DECODE_FAILED;
  std::memset(out, 0, sizeof(*out));
  out->header = a;
  out->type = ReadLe32(a);
  out->length = length;
  out->nonResident = a[0x08];
  out->nameLength = a[0x09];
  uint32_t nameOffset = ReadLe16(a + 0x0A);
  out->flags = ReadLe16(a + 0x0C);
  out->id = ReadLe16(a + 0x0E);
  if (out->nameLength != 0) {
    if (nameOffset + 2u * out->nameLength > length) return ERR_DECODE_FAILED;
    out->name = a + nameOffset;
  }
  if (out->nonResident == 0) {
    out->valueLength = ReadLe32(a + 0x10);
    uint32_t valueOffset = ReadLe16(a + 0x14);
    if (valueOffset > length || out->valueLength > length - valueOffset) return ERR_DECODE_FAILED;
    out->value = a + valueOffset;
    return 1;
  }
  if (out->nonResident != 1 || length < 0x40) return ERR_DECODE_FAILED;
  out->lowestVcn = ReadLe64(a + 0x10);
  out->highestVcn = ReadLe64(a + 0x18);
  uint32_t pairs = ReadLe16(a + 0x20);
  out->compressionUnit = ReadLe16(a + 0x22);
  out->allocatedSize = ReadLe64(a + 0x28);
  out->realSize = ReadLe64(a + 0x30);
  out->initializedSize = ReadLe64(a + 0x38);
  // The mapping pairs must start after the 0x40-byte non-resident header and leave at least one
  // byte.
  if (pairs < 0x40 || pairs >= length) return ERR_DECODE_FAILED;
  out->mappingPairs = a + pairs;
  out->mappingPairsLimit = length - pairs;
  return 1;
}

int NtfsAttrWalkNext(NtfsAttrWalk* walk, NtfsAttr* out) {
  if (walk->offset > walk->limit || walk->limit - walk->offset < 4) return ERR_DECODE_FAILED;
  if (ReadLe32(walk->record + walk->offset) == NTFS_AT_END) return 0;
  int rc = NtfsParseAttribute(walk->record, walk->limit, walk->offset, out);
  if (rc < 0) return rc;
  walk->offset += out->length;
  return 1;
}

bool NtfsAttrNameIs(const NtfsAttr* attr, const uint8_t* name, uint8_t nameLength) {
  if (attr->nameLength != nameLength) return false;
  return nameLength == 0 || std::memcmp(attr->name, name, 2u * nameLength) == 0;
}
