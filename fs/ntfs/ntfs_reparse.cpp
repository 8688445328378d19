/*
 * Finds a base record's $REPARSE_POINT, brings its value into memory and checks that its declared
 * lengths fit before handing back the tag. Both outputs stay 0 unless the whole value checks out.
 */
#include "fs/ntfs/ntfs_reparse.h"

#include "fs/ntfs/ntfs_attr_value.h"
#include "fs/ntfs/ntfs_record.h"
#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/memory.h"

bool NtfsParseReparseValue(const uint8_t* value, uint32_t size, uint32_t* tag) {
  if (size < NTFS_REPARSE_HEADER) return false;
  uint32_t t = ReadLe32(value);
  // For example, a tag without bit 31 and a data length of 20 needs 8 + 20 + 16 = 44 bytes.
  uint32_t need = NTFS_REPARSE_HEADER + ReadLe16(value + 4);
  if (!(t & NTFS_REPARSE_TAG_MICROSOFT)) need += NTFS_REPARSE_GUID;
  if (need > size) return false;
  *tag = t;
  return true;
}

int NtfsReadReparseTag(const NtfsVolume* volume, const uint8_t* record, uint64_t number, uint8_t* found,
                       uint32_t* tag) {
  *found = 0;
  *tag = 0;
  NtfsAttrValue attr;
  int rc = NtfsCollectAttribute(volume, record, number, NTFS_AT_REPARSE_POINT, nullptr, 0, &attr);
  if (rc != 0 || !attr.found) return rc;
  // A resident value is already in memory; a non-resident one is read whole.
  uint8_t* read = nullptr;
  const uint8_t* value = attr.bytes;
  uint32_t size = attr.byteCount;
  // Compressed or encrypted values are not decoded and count as damaged. A non-resident value is
  // read with NTFS_REPARSE_MAX_VALUE as its bound.
  if (attr.flags & (NTFS_ATTR_COMPRESSED_MASK | NTFS_ATTR_ENCRYPTED)) {
    rc = ERR_DECODE_FAILED;
  } else if (!attr.resident) {
    rc = NtfsReadAttrValueBytes(volume, &attr, NTFS_REPARSE_MAX_VALUE, &read, &size);
    value = read;
  }
  if (rc == 0 && !NtfsParseReparseValue(value, size, tag)) rc = ERR_DECODE_FAILED;
  if (rc == 0) *found = 1;
  MemFree(read);
  NtfsAttrValueFree(&attr);
  return rc;
}
