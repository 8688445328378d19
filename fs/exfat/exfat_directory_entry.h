// exFAT directory entries (32 bytes, the first byte is the type) and the
// listing record that ExfatReadDirectory fills from a file's entry set.
#pragma once
#include <cstdint>

#include "support/text_view.h"

const uint32_t EXFAT_DIR_ENTRY_BYTES = 32;

// Entry types: bit 7 in use, bit 6 secondary, bit 5 benign.
const uint8_t EXFAT_ENTRY_END = 0x00;
const uint8_t EXFAT_ENTRY_BITMAP = 0x81;
const uint8_t EXFAT_ENTRY_UPCASE = 0x82;
const uint8_t EXFAT_ENTRY_LABEL = 0x83;
const uint8_t EXFAT_ENTRY_FILE = 0x85;
const uint8_t EXFAT_ENTRY_STREAM = 0xC0;
const uint8_t EXFAT_ENTRY_NAME = 0xC1;
// In-use benign secondary entries (vendor extension 0xE0, vendor allocation
// 0xE1 and any later kind): counted in their set, otherwise ignored.
const uint8_t EXFAT_BENIGN_SECONDARY_MASK = 0xE0;

const uint32_t EXFAT_ATTR_DIRECTORY = 0x10;

// General secondary flags of the stream extension.
const uint8_t EXFAT_FLAG_ALLOCATION_POSSIBLE = 0x01;
// The data is one run of consecutive clusters and has no FAT chain.
const uint8_t EXFAT_FLAG_NO_FAT_CHAIN = 0x02;

// UtcOffset bytes of the file entry: bit 7 says the offset is valid; bits 0-6
// are a signed count of 15-minute steps east of UTC (-16:00 to +15:45). With
// it, a timestamp's fields are UTC plus that offset; without it, local time.
const uint8_t EXFAT_UTC_OFFSET_VALID = 0x80;
inline int32_t ExfatUtcOffsetSeconds(uint8_t offset) {
  int32_t quarterHours = int32_t(offset & 0x7F);
  if (quarterHours & 0x40) quarterHours -= 0x80;
  return quarterHours * 15 * 60;
}

// The name-length byte allows 255 UTF-16 units.
const uint32_t EXFAT_NAME_BYTES = 512;
const uint32_t EXFAT_NAME_UNITS_PER_ENTRY = 15;

// One file or directory: a file entry, its stream extension and name entries.
struct ExfatDirectoryEntry {
  TextView name;              // UTF-16LE, points into nameBytes of this record
  uint8_t nameBytes[EXFAT_NAME_BYTES];
  uint32_t firstCluster;
  uint32_t attributes;        // attribute word and the reserved word after it
  uint32_t createTimestamp;   // DOS date in the high 16 bits, DOS time in the low
  uint32_t modifyTimestamp;
  uint32_t accessTimestamp;
  uint8_t create10ms;         // 0..199 hundredths of a second beyond the create time
  uint8_t modify10ms;         // the same for the modify time (the access time has none)
  uint8_t createUtcOffset;    // UtcOffset bytes of the three timestamps
  uint8_t modifyUtcOffset;
  uint8_t accessUtcOffset;
  uint8_t streamFlags;        // general secondary flags as stored
  uint64_t dataLength;        // size in bytes
  uint64_t validDataLength;   // bytes written; the rest of the size reads as zeros
};

// Copies a 32-byte entry (src and dst may be the same) and converts its u32 at
// 0x14 (first cluster) and u64 at 0x18 (data length) to host order.
void ExfatStreamEntryToHost(const void* src, void* dst);
inline uint32_t ExfatEntryFirstCluster(const uint8_t* raw) {
  return uint32_t(raw[0x14]) | uint32_t(raw[0x15]) << 8 | uint32_t(raw[0x16]) << 16 | uint32_t(raw[0x17]) << 24;
}
uint64_t ExfatEntryDataLength(const uint8_t* raw);

// The walk over a directory's entries, one entry at a time; a set may span
// clusters. The record at the current count is filled while a set is open.
struct ExfatEntrySetWalk {
  uint8_t state;           // 0: no set open; else the type of the set's last entry
  uint8_t secondaryCount;
  uint32_t index;          // secondary entries seen
  uint32_t unitsExpected;  // name units still to come
};

enum ExfatWalkResult {
  EXFAT_WALK_CONTINUE = 0,
  EXFAT_WALK_SET_COMPLETE = 1,
  EXFAT_WALK_END = 2,
};

void ExfatEntrySetWalkInit(ExfatEntrySetWalk* walk);
// Takes one entry. Result: an ExfatWalkResult, or ERR_BAD_LAYOUT for an entry
// set out of order or an end-of-directory entry inside a set.
int ExfatEntrySetWalkStep(ExfatEntrySetWalk* walk, const uint8_t* raw, ExfatDirectoryEntry* rec);
