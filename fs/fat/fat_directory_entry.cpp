#include "fs/fat/fat_directory_entry.h"

#include <cstring>

#include "support/byte_order.h"

namespace {
// Short entry (little-endian):
const uint32_t DE_NAME = 0x00;            // 8 bytes, space padded; byte 0 also marks end/deleted
const uint32_t DE_EXTENSION = 0x08;       // 3 bytes, space padded
const uint32_t DE_ATTRIBUTES = 0x0B;      // u8
const uint32_t DE_CREATION_TENTHS = 0x0D; // u8
const uint32_t DE_CREATION_TIME = 0x0E;   // u16 DOS time
const uint32_t DE_CREATION_DATE = 0x10;   // u16 DOS date
const uint32_t DE_ACCESS_DATE = 0x12;     // u16 DOS date
const uint32_t DE_CLUSTER_HIGH = 0x14;    // u16 (FAT32; zero elsewhere)
const uint32_t DE_WRITE_TIME = 0x16;      // u16 DOS time
const uint32_t DE_WRITE_DATE = 0x18;      // u16 DOS date
const uint32_t DE_CLUSTER_LOW = 0x1A;     // u16
const uint32_t DE_SIZE = 0x1C;            // u32
const uint32_t SHORT_BASE_BYTES = 8;
const uint32_t SHORT_EXTENSION_BYTES = 3;

// Long-name part: ordinal at 0x00, attributes 0x0F at 0x0B, checksum at 0x0D,
// first cluster (always 0) at 0x1A, and 13 UTF-16LE units in three runs:
const uint32_t LN_UNITS_1 = 0x01;  // units 1-5
const uint32_t LN_UNITS_2 = 0x0E;  // units 6-11
const uint32_t LN_UNITS_3 = 0x1C;  // units 12-13
const uint32_t LN_FIRST_CLUSTER = 0x1A;
const uint32_t LN_RUNS[3][2] = {{LN_UNITS_1, 5}, {LN_UNITS_2, 6}, {LN_UNITS_3, 2}};

// Copies bytes up to the first space, at most `max`; returns the number copied.
uint32_t CopyUntilSpace(const uint8_t* src, uint32_t max, uint8_t* dst) {
  uint32_t n = 0;
  while (n < max && src[n] != ' ') {
    dst[n] = src[n];
    ++n;
  }
  return n;
}
}  // namespace

void FatLongNameEntryToHost(const void* src, void* dst) {
  std::memmove(dst, src, FAT_DIR_ENTRY_BYTES);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (const auto& run : LN_RUNS)
    for (uint32_t i = 0; i < run[1]; ++i) {
      uint16_t unit = Le16ToHost(ReadLe16(d + run[0] + 2 * i));
      std::memcpy(d + run[0] + 2 * i, &unit, 2);
    }
  uint16_t cluster = Le16ToHost(ReadLe16(d + LN_FIRST_CLUSTER));
  std::memcpy(d + LN_FIRST_CLUSTER, &cluster, 2);
}

void FatShortEntryToRecord(const uint8_t* raw, FatDirectoryEntry* rec) {
  rec->firstCluster = uint32_t(ReadLe16(raw + DE_CLUSTER_HIGH)) << 16 | ReadLe16(raw + DE_CLUSTER_LOW);
  rec->attributes = raw[DE_ATTRIBUTES];
  rec->creationTenths = raw[DE_CREATION_TENTHS];
  rec->creationTime = ReadLe16(raw + DE_CREATION_TIME);
  rec->creationDate = ReadLe16(raw + DE_CREATION_DATE);
  rec->accessDate = ReadLe16(raw + DE_ACCESS_DATE);
  rec->writeTime = ReadLe16(raw + DE_WRITE_TIME);
  rec->writeDate = ReadLe16(raw + DE_WRITE_DATE);
  rec->size = ReadLe32(raw + DE_SIZE);
}

void FatShortNameToRecord(const uint8_t* raw, FatDirectoryEntry* rec) {
  uint32_t n;
  if (raw[DE_ATTRIBUTES] & FAT_ATTR_VOLUME_ID) {
    n = CopyUntilSpace(raw + DE_NAME, SHORT_BASE_BYTES + SHORT_EXTENSION_BYTES, rec->nameBytes);
  } else {
    n = CopyUntilSpace(raw + DE_NAME, SHORT_BASE_BYTES, rec->nameBytes);
    if (raw[DE_EXTENSION] != ' ') {
      rec->nameBytes[n++] = '.';
      n += CopyUntilSpace(raw + DE_EXTENSION, SHORT_EXTENSION_BYTES, rec->nameBytes + n);
    }
  }
  // 0xE5 marks a deleted entry, so a name that really begins with that byte
  // (a Shift-JIS lead byte) is stored with 0x05 in its place.
  if (n > 0 && rec->nameBytes[0] == FAT_NAME_KANJI_E5) rec->nameBytes[0] = FAT_NAME_DELETED;
  rec->longName = 0;
  rec->name = MakeTextView(rec->nameBytes, n);
}

bool FatAppendLongNamePart(const uint8_t* part, FatDirectoryEntry* rec) {
  uint32_t length = rec->name.length;
  bool more = true;
  for (const auto& run : LN_RUNS) {
    for (uint32_t i = 0; i < run[1] && more; ++i) {
      uint16_t unit;
      std::memcpy(&unit, part + run[0] + 2 * i, 2);
      if (unit == 0) {
        more = false;
      } else if (length + 2 <= FAT_NAME_BYTES) {
        WriteLe16(unit, rec->nameBytes + length);
        length += 2;
      }
    }
  }
  rec->name = MakeTextView(rec->nameBytes, length);
  return more;
}
