// FAT directory entries: the 32-byte on-disk short entry and long-name part,
// and the listing record that FatReadDirectory fills.
#pragma once
#include <cstdint>

#include "support/text_view.h"

const uint32_t FAT_DIR_ENTRY_BYTES = 32;

// Attribute bits of a short entry.
const uint8_t FAT_ATTR_READ_ONLY = 0x01;
const uint8_t FAT_ATTR_HIDDEN = 0x02;
const uint8_t FAT_ATTR_SYSTEM = 0x04;
const uint8_t FAT_ATTR_VOLUME_ID = 0x08;  // the volume label: names the volume, is no file
const uint8_t FAT_ATTR_DIRECTORY = 0x10;
const uint8_t FAT_ATTR_ARCHIVE = 0x20;
// A long-name part has these four bits (and neither of 0x10, 0x20) set.
const uint8_t FAT_ATTR_LONG_NAME = 0x0F;
const uint8_t FAT_ATTR_LONG_NAME_MASK = 0x3F;

// First name byte of a short entry.
const uint8_t FAT_NAME_END = 0x00;      // no entry follows
const uint8_t FAT_NAME_DELETED = 0xE5;
const uint8_t FAT_NAME_KANJI_E5 = 0x05; // stored in place of a leading 0xE5 (a Shift-JIS lead byte)

// Ordinal byte of a long-name part: part number, with this bit on the last part.
const uint8_t FAT_LONG_NAME_LAST = 0x40;
const uint32_t FAT_LONG_NAME_UNITS_PER_PART = 13;

// Room for the longest long name (255 UTF-16 units; longer ones are cut).
const uint32_t FAT_NAME_BYTES = 512;

// One listed short entry, with its long name when one precedes it.
struct FatDirectoryEntry {
  uint8_t longName;       // 1: name is UTF-16LE units; 0: the 8.3 short name's bytes
  TextView name;          // points into nameBytes of this record
  uint8_t nameBytes[FAT_NAME_BYTES];
  uint32_t firstCluster;  // high word * 65536 + low word
  uint8_t attributes;
  uint8_t creationTenths;
  uint16_t creationTime;  // DOS time
  uint16_t creationDate;  // DOS date
  uint16_t accessDate;    // DOS date
  uint16_t writeTime;     // DOS time
  uint16_t writeDate;     // DOS date
  uint32_t size;
};

inline bool FatIsLongNamePart(const uint8_t* raw) {
  return (raw[0x0B] & FAT_ATTR_LONG_NAME_MASK) == FAT_ATTR_LONG_NAME;
}

// Copies a 32-byte long-name part (src and dst may be the same) and converts its
// name units and the word at 0x1A to host order.
void FatLongNameEntryToHost(const void* src, void* dst);
// Fills every field of the record but the name from a short entry.
void FatShortEntryToRecord(const uint8_t* raw, FatDirectoryEntry* rec);
// Sets the record's name to the short name: base and extension joined by a dot
// (volume label: the 11 bytes as one), each cut at its first space.
void FatShortNameToRecord(const uint8_t* raw, FatDirectoryEntry* rec);
// Appends the 13 units of a host-order long-name part to the record's name;
// false when a 0x0000 unit ended the name.
bool FatAppendLongNamePart(const uint8_t* part, FatDirectoryEntry* rec);
