#include "fs/exfat/exfat_directory_entry.h"

#include <cstring>

#include "image/error_code.h"
#include "support/byte_order.h"

namespace {
// File entry (0x85):
const uint32_t FE_SECONDARY_COUNT = 0x01;  // u8
const uint32_t FE_SET_CHECKSUM = 0x02;     // u16, not verified
const uint32_t FE_ATTRIBUTES = 0x04;       // u16 attributes + u16 reserved, taken as one u32
const uint32_t FE_CREATE = 0x08;           // u32 timestamp
const uint32_t FE_MODIFY = 0x0C;           // u32 timestamp
const uint32_t FE_ACCESS = 0x10;           // u32 timestamp
const uint32_t FE_CREATE_10MS = 0x14;      // u8, 0..199
const uint32_t FE_MODIFY_10MS = 0x15;      // u8, 0..199
const uint32_t FE_CREATE_UTC_OFFSET = 0x16;// u8: bit 7 valid, bits 0-6 signed quarter hours
const uint32_t FE_MODIFY_UTC_OFFSET = 0x17;// u8
const uint32_t FE_ACCESS_UTC_OFFSET = 0x18;// u8
// Stream extension (0xC0):
const uint32_t SE_FLAGS = 0x01;            // u8 general secondary flags
const uint32_t SE_NAME_LENGTH = 0x03;      // u8 UTF-16 units
const uint32_t SE_NAME_HASH = 0x04;        // u16, not used
const uint32_t SE_VALID_DATA_LENGTH = 0x08;// u64
const uint32_t SE_FIRST_CLUSTER = 0x14;    // u32
const uint32_t SE_DATA_LENGTH = 0x18;      // u64
// File name (0xC1):
const uint32_t FN_UNITS = 0x02;            // 15 UTF-16LE units
// Allocation bitmap (0x81) shares the first-cluster and data-length offsets.

bool IsBenignSecondary(uint8_t type) { return (type & EXFAT_BENIGN_SECONDARY_MASK) == EXFAT_BENIGN_SECONDARY_MASK; }
}  // namespace

void ExfatStreamEntryToHost(const void* src, void* dst) {
  std::memmove(dst, src, EXFAT_DIR_ENTRY_BYTES);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t cluster = Le32ToHost(ReadLe32(d + SE_FIRST_CLUSTER));
  uint64_t length = Le64ToHost(ReadLe64(d + SE_DATA_LENGTH));
  std::memcpy(d + SE_FIRST_CLUSTER, &cluster, 4);
  std::memcpy(d + SE_DATA_LENGTH, &length, 8);
}

uint64_t ExfatEntryDataLength(const uint8_t* raw) { return ReadLe64(raw + SE_DATA_LENGTH); }

void ExfatEntrySetWalkInit(ExfatEntrySetWalk* walk) { std::memset(walk, 0, sizeof(*walk)); }

int ExfatEntrySetWalkStep(ExfatEntrySetWalk* walk, const uint8_t* raw, ExfatDirectoryEntry* rec) {
  uint8_t type = raw[0];
  switch (type) {
    case EXFAT_ENTRY_END:
      return walk->state ? int(ERR_BAD_LAYOUT) : int(EXFAT_WALK_END);
    case EXFAT_ENTRY_FILE:
      if (walk->state) return ERR_BAD_LAYOUT;
      walk->secondaryCount = raw[FE_SECONDARY_COUNT];
      rec->attributes = ReadLe32(raw + FE_ATTRIBUTES);
      rec->createTimestamp = ReadLe32(raw + FE_CREATE);
      rec->modifyTimestamp = ReadLe32(raw + FE_MODIFY);
      rec->accessTimestamp = ReadLe32(raw + FE_ACCESS);
      rec->create10ms = raw[FE_CREATE_10MS];
      rec->modify10ms = raw[FE_MODIFY_10MS];
      rec->createUtcOffset = raw[FE_CREATE_UTC_OFFSET];
      rec->modifyUtcOffset = raw[FE_MODIFY_UTC_OFFSET];
      rec->accessUtcOffset = raw[FE_ACCESS_UTC_OFFSET];
      walk->state = EXFAT_ENTRY_FILE;
      walk->index = 0;
      return EXFAT_WALK_CONTINUE;
    case EXFAT_ENTRY_STREAM:
      if (walk->state != EXFAT_ENTRY_FILE) return ERR_BAD_LAYOUT;
      walk->index = 1;
      walk->unitsExpected = raw[SE_NAME_LENGTH];
      rec->name = MakeTextView(rec->nameBytes, 0);
      rec->dataLength = ReadLe64(raw + SE_DATA_LENGTH);
      rec->validDataLength = ReadLe64(raw + SE_VALID_DATA_LENGTH);
      rec->firstCluster = ReadLe32(raw + SE_FIRST_CLUSTER);
      rec->streamFlags = raw[SE_FLAGS];
      walk->state = EXFAT_ENTRY_STREAM;
      return EXFAT_WALK_CONTINUE;
    case EXFAT_ENTRY_NAME: {
      if (walk->index == 0) return ERR_BAD_LAYOUT;
      if (walk->index == 1 && walk->state != EXFAT_ENTRY_STREAM) return ERR_BAD_LAYOUT;
      if (walk->index >= 2 && (walk->index >= walk->secondaryCount || walk->state != EXFAT_ENTRY_NAME))
        return ERR_BAD_LAYOUT;
      ++walk->index;
      uint32_t units = walk->unitsExpected < EXFAT_NAME_UNITS_PER_ENTRY ? walk->unitsExpected : EXFAT_NAME_UNITS_PER_ENTRY;
      uint32_t length = rec->name.length;
      for (uint32_t i = 0; i < units && length + 2 <= EXFAT_NAME_BYTES; ++i, length += 2)
        std::memcpy(rec->nameBytes + length, raw + FN_UNITS + 2 * i, 2);
      rec->name = MakeTextView(rec->nameBytes, length);
      walk->unitsExpected -= units;
      if (walk->index == walk->secondaryCount) {
        walk->state = 0;
        return EXFAT_WALK_SET_COMPLETE;
      }
      walk->state = EXFAT_ENTRY_NAME;
      return EXFAT_WALK_CONTINUE;
    }
    default:
      // Vendor and other benign secondaries after the stream extension belong
      // to the set: count them so the set completes, and ignore them.
      if (IsBenignSecondary(type) && (walk->state == EXFAT_ENTRY_STREAM || walk->state == EXFAT_ENTRY_NAME)) {
        if (++walk->index >= walk->secondaryCount) {
          walk->state = 0;
          return EXFAT_WALK_SET_COMPLETE;
        }
      }
      // Everything else (label, bitmap, up-case table, GUID, deleted entries)
      // is skipped.
      return EXFAT_WALK_CONTINUE;
  }
}
