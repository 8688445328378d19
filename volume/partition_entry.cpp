/*
 * Converts between the 16-byte on-disk partition entry and PartitionEntry, orders rows by start
 * sector, and appends rows under the count-then-fill convention that the map readers share.
 */
#include "volume/partition_entry.h"

#include "support/byte_order.h"

void PartitionEntryFromBytes(const uint8_t* bytes, PartitionEntry* row) {
  row->status = bytes[0];
  row->firstChs[0] = bytes[1];
  row->firstChs[1] = bytes[2];
  row->firstChs[2] = bytes[3];
  row->type = bytes[4];
  row->lastChs[0] = bytes[5];
  row->lastChs[1] = bytes[6];
  row->lastChs[2] = bytes[7];
  row->start = ReadLe32(bytes + 8);
  row->count = ReadLe32(bytes + 12);
}

void PartitionEntryToBytes(const PartitionEntry* row, uint8_t* bytes) {
  bytes[0] = row->status;
  bytes[1] = row->firstChs[0];
  bytes[2] = row->firstChs[1];
  bytes[3] = row->firstChs[2];
  bytes[4] = row->type;
  bytes[5] = row->lastChs[0];
  bytes[6] = row->lastChs[1];
  bytes[7] = row->lastChs[2];
  WriteLe32(HostToLe32(row->start), bytes + 8);
  WriteLe32(HostToLe32(row->count), bytes + 12);
}

int ComparePartitionStart(const PartitionEntry* a, const PartitionEntry* b) {
  if (a->start < b->start) return -1;
  if (a->start > b->start) return 1;
  return 0;
}

void SortPartitions(PartitionEntry* rows, uint32_t rowCount) {
  // Insertion sort: at most a few hundred rows, and stable.
  for (uint32_t i = 1; i < rowCount; ++i) {
    PartitionEntry row = rows[i];
    uint32_t j = i;
    // The strict > 0 stops at an equal start, so two rows that both start at 8 keep their order: a
    // row moves left only past larger starts.
    while (j > 0 && ComparePartitionStart(&rows[j - 1], &row) > 0) {
      rows[j] = rows[j - 1];
      --j;
    }
    rows[j] = row;
  }
}

bool PartitionRowAppend(const PartitionEntry* row, uint32_t maxRows, uint32_t* rowCount, PartitionEntry* rows) {
  // When the array is already full, the row is neither stored nor counted, and the call still
  // reports that the maximum is reached.
  if (*rowCount >= maxRows) return true;
  if (rows) rows[*rowCount] = *row;
  ++*rowCount;
  // With maxRows 4 and *rowCount 3, the row lands at index 3, the count becomes 4, and true comes
  // back.
  return *rowCount >= maxRows;
}
