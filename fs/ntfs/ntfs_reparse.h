// Reparse points ($REPARSE_POINT): a tag that tells Windows how to open the
// file. Name surrogates (symbolic links, junctions) point at another name; the
// other tags (WOF compression, deduplication, cloud-files placeholders, HSM)
// keep the file's bytes outside its unnamed $DATA, which is then sparse.
#pragma once
#include <cstdint>

#include "fs/ntfs/ntfs.h"

// Value of the attribute: +0 u32 tag, +4 u16 data length, +6 u16 reserved,
// then (tags without bit 31, not Microsoft's) a 16-byte GUID, then the data.
const uint32_t NTFS_REPARSE_HEADER = 8;
const uint32_t NTFS_REPARSE_GUID = 16;
const uint32_t NTFS_REPARSE_TAG_MICROSOFT = 0x80000000u;
const uint32_t NTFS_REPARSE_TAG_NAME_SURROGATE = 0x20000000u;
// Largest reparse buffer Windows writes.
const uint32_t NTFS_REPARSE_MAX_VALUE = 16384;

// True when the file's content is not in its unnamed $DATA.
inline bool NtfsReparseTagHidesData(uint32_t tag) { return (tag & NTFS_REPARSE_TAG_NAME_SURROGATE) == 0; }

// Checks a reparse value of `size` bytes and gives its tag. False when the
// value is shorter than its header (and GUID) or its data length runs past it.
bool NtfsParseReparseValue(const uint8_t* value, uint32_t size, uint32_t* tag);

// The tag of the $REPARSE_POINT of base record `number` (validated, in
// `record`); *found = 0 when it has none. A damaged value: ERR_DECODE_FAILED.
int NtfsReadReparseTag(const NtfsVolume* volume, const uint8_t* record, uint64_t number, uint8_t* found,
                       uint32_t* tag);
