// One row of a partition map and the helpers every map reader shares.
#pragma once
#include <cstdint>

// The 16-byte layout of an MBR partition entry, field for field, with the start made
// absolute (sectors from the beginning of the image). Rows made from GPT entries and
// LVM2 logical volumes set only type (0), start and count.
struct PartitionEntry {
  uint8_t status;       // +0  boot indicator
  uint8_t firstChs[3];  // +1  CHS of the first sector, as stored
  uint8_t type;         // +4  partition type byte
  uint8_t lastChs[3];   // +5  CHS of the last sector, as stored
  uint32_t start;       // +8  start sector
  uint32_t count;       // +12 sector count
};
static_assert(sizeof(PartitionEntry) == 16, "PartitionEntry mirrors the 16-byte MBR entry");

// MBR partition type bytes the readers act on.
enum : uint8_t {
  PART_TYPE_EMPTY = 0x00,
  PART_TYPE_EXTENDED_CHS = 0x05,
  PART_TYPE_EXTENDED_LBA = 0x0F,
  PART_TYPE_EXTENDED_LINUX = 0x85,
  PART_TYPE_LINUX_LVM = 0x8E,
  PART_TYPE_GPT_PROTECTIVE = 0xEE,
};

// Copies a 16-byte on-disk entry into a row (little-endian start and count) and back.
void PartitionEntryFromBytes(const uint8_t* bytes, PartitionEntry* row);
void PartitionEntryToBytes(const PartitionEntry* row, uint8_t* bytes);

// -1, 0 or 1 as a's start is below, equal to or above b's (unsigned).
int ComparePartitionStart(const PartitionEntry* a, const PartitionEntry* b);
// Sorts rows ascending by start; rows with equal starts keep their order.
void SortPartitions(PartitionEntry* rows, uint32_t rowCount);

// The two-pass row convention of every map reader: the row goes to index *rowCount
// when rows is not null, and *rowCount grows in both passes. Returns true when the
// maximum has been reached, which ends the reader with success.
bool PartitionRowAppend(const PartitionEntry* row, uint32_t maxRows, uint32_t* rowCount, PartitionEntry* rows);
