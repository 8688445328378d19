/*
 * Reads MFT records by byte offset through $MFT's run list. Each stricter reader adds one check to
 * the last: first bounds and validation with fixups, then the in-use flag, then a zero base-record
 * reference.
 */
#include "fs/ntfs/ntfs_mft.h"

#include "fs/ntfs/ntfs_filename.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "image/error_code.h"
#include "support/byte_order.h"

int NtfsReadMftBytes(const NtfsVolume* volume, uint64_t offset, uint32_t length, void* buffer) {
  if (length == 0) return 0;
  // Comparing the offset first keeps the subtraction from wrapping.
  if (offset > volume->mftSize || volume->mftSize - offset < length) return ERR_OUT_OF_RANGE;
  return NtfsRunsReadAt(volume, volume->mftRuns, volume->mftRunCount, offset, length, buffer);
}

int NtfsReadMftRecord(const NtfsVolume* volume, uint64_t number, uint8_t* record) {
  // The 48-bit limit keeps number times record size within 64 bits for any record size below 2^16.
  if (number >= (uint64_t(1) << 48)) return ERR_OUT_OF_RANGE;
  int rc = NtfsReadMftBytes(volume, number * volume->mftRecordSize, volume->mftRecordSize, record);
  if (rc != 0) return rc;
  return NtfsMftRecordValid(record, volume->mftRecordSize) ? 0 : ERR_DECODE_FAILED;
}

int NtfsReadMftRecordInUse(const NtfsVolume* volume, uint64_t number, uint8_t* record) {
  int rc = NtfsReadMftRecord(volume, number, record);
  if (rc != 0) return rc;
  return (ReadLe16(record + NTFS_REC_FLAGS) & NTFS_REC_IN_USE) ? 0 : ERR_DECODE_FAILED;
}

int NtfsReadBaseRecord(const NtfsVolume* volume, uint64_t number, uint8_t* record) {
  int rc = NtfsReadMftRecordInUse(volume, number, record);
  if (rc != 0) return rc;
  return NtfsReferenceNumber(ReadLe64(record + NTFS_REC_BASE_RECORD)) == 0 ? 0 : ERR_DECODE_FAILED;
}

bool NtfsRecordHasFileName(const uint8_t* record, uint32_t size, const char* name) {
  NtfsAttrWalk walk;
  NtfsAttrWalkBegin(&walk, record, size);
  NtfsAttr attr;
  // A walk that reaches a damaged attribute stops there, and the name then counts as absent.
  while (NtfsAttrWalkNext(&walk, &attr) == 1) {
    if (attr.type == NTFS_AT_FILE_NAME && !attr.nonResident && NtfsFileNameIs(attr.value, attr.valueLength, name))
      return true;
  }
  return false;
}
