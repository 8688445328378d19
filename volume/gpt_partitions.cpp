// GUID partition table.
//
// Header (LBA 1, byte offset 512); only these fields are read:
//   0   8   signature "EFI PART"
//   8   u32 revision, 0x00010000
//   12  u32 header size, 92
//   24  u64 MyLBA, 1
//   72  u64 PartitionEntryLBA
//   80  u32 NumberOfPartitionEntries, at most 1024
//   84  u32 SizeOfPartitionEntry, 128
// Entry (128 bytes): +0 type GUID (all zero: unused), +32 u64 first LBA,
// +40 u64 last LBA (inclusive). The CRCs and the backup header are not checked.
#include <cstring>

#include "support/byte_order.h"
#include "volume/partition_map.h"

namespace {

constexpr uint64_t GPT_HEADER_OFFSET = 512;
constexpr uint32_t GPT_HEADER_READ_SIZE = 512;
constexpr uint32_t GPT_REVISION = 0x00010000;
constexpr uint32_t GPT_HEADER_SIZE = 92;
constexpr uint32_t GPT_MAX_ENTRIES = 1024;
constexpr uint32_t GPT_ENTRY_SIZE = 128;
// The entry array is read a few sectors at a time.
constexpr uint32_t GPT_ENTRIES_PER_READ = 32;

// The row of one used entry, or false when the entry is unused or its sectors cannot
// be named with 32-bit sector numbers (such an entry is left out, never truncated).
bool GptEntryToRow(const uint8_t* entry, PartitionEntry* row) {
  static const uint8_t kZeroGuid[16] = {};
  if (std::memcmp(entry, kZeroGuid, sizeof kZeroGuid) == 0) return false;
  uint64_t first = ReadLe64(entry + 32);
  uint64_t last = ReadLe64(entry + 40);
  if (first > UINT32_MAX || last > UINT32_MAX || last < first) return false;
  uint64_t count = last - first + 1;
  if (count > UINT32_MAX) return false;
  std::memset(row, 0, sizeof *row);
  row->type = 0;
  row->start = uint32_t(first);
  row->count = uint32_t(count);
  return true;
}

}  // namespace

int ReadGptPartitions(ImageHandle* image, uint32_t maxRows, uint32_t* rowCount, PartitionEntry* rows) {
  if (maxRows == 0 || *rowCount >= maxRows) return 0;
  uint8_t header[GPT_HEADER_READ_SIZE];
  int rc = ImageRead(image, GPT_HEADER_OFFSET, sizeof header, header);
  if (rc != 0) return rc;
  if (std::memcmp(header, "EFI PART", 8) != 0) return ERR_BAD_FORMAT;
  if (ReadLe32(header + 8) != GPT_REVISION) return ERR_BAD_FORMAT;
  if (ReadLe32(header + 12) != GPT_HEADER_SIZE) return ERR_BAD_FORMAT;
  if (ReadLe64(header + 24) != 1) return ERR_BAD_FORMAT;
  uint64_t entryLba = ReadLe64(header + 72);
  uint32_t entryCount = ReadLe32(header + 80);
  if (entryCount > GPT_MAX_ENTRIES) return ERR_BAD_FORMAT;
  if (ReadLe32(header + 84) != GPT_ENTRY_SIZE) return ERR_BAD_FORMAT;
  if (entryCount == 0) return 0;
  // The array's byte offset must be a 64-bit number; beyond that it lies past any image.
  if (entryLba > (UINT64_MAX - uint64_t(GPT_MAX_ENTRIES) * GPT_ENTRY_SIZE) / 512) return ERR_OUT_OF_RANGE;
  uint64_t arrayOffset = entryLba * 512;

  uint8_t entries[GPT_ENTRIES_PER_READ * GPT_ENTRY_SIZE];
  for (uint32_t first = 0; first < entryCount; first += GPT_ENTRIES_PER_READ) {
    uint32_t n = entryCount - first < GPT_ENTRIES_PER_READ ? entryCount - first : GPT_ENTRIES_PER_READ;
    rc = ImageRead(image, arrayOffset + uint64_t(first) * GPT_ENTRY_SIZE, n * GPT_ENTRY_SIZE, entries);
    if (rc != 0) return rc;
    for (uint32_t i = 0; i < n; ++i) {
      PartitionEntry row;
      if (!GptEntryToRow(entries + i * GPT_ENTRY_SIZE, &row)) continue;
      if (PartitionRowAppend(&row, maxRows, rowCount, rows)) return 0;
    }
  }
  return 0;
}
