// Reading MFT records through the runs of $MFT's data.
#pragma once
#include <cstdint>

#include "fs/ntfs/ntfs.h"

// Reads `length` bytes at `offset` of $MFT's data.
int NtfsReadMftBytes(const NtfsVolume* volume, uint64_t offset, uint32_t length, void* buffer);
// Reads MFT record `number` (48 bits) into a buffer of the record size and
// validates it (fixups applied). ERR_OUT_OF_RANGE past the end of $MFT,
// ERR_DECODE_FAILED for a damaged record, read errors unchanged.
int NtfsReadMftRecord(const NtfsVolume* volume, uint64_t number, uint8_t* record);
// As NtfsReadMftRecord, and the record must be in use.
int NtfsReadMftRecordInUse(const NtfsVolume* volume, uint64_t number, uint8_t* record);
// As NtfsReadMftRecordInUse, and the record must be a base record (an
// extension record holds only pieces of another file's attributes).
int NtfsReadBaseRecord(const NtfsVolume* volume, uint64_t number, uint8_t* record);
// True when the record holds a resident $FILE_NAME whose name is the given
// ASCII text.
bool NtfsRecordHasFileName(const uint8_t* record, uint32_t size, const char* name);
inline uint64_t NtfsRecordNumber(uint32_t low, uint32_t high) {
  return uint64_t(low) | (uint64_t(high & 0xFFFF) << 32);
}
