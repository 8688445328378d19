// MBR and extended boot records.
//
// MBR / EBR sector (512 bytes):
//   446  4 x 16  partition entries (see PartitionEntry): +0 status, +1 first CHS,
//                +4 type, +5 last CHS, +8 u32 start, +12 u32 sector count
//   510  0x55, 511 0xAA
// Primary starts are relative to the MBR's base sector; in an EBR a logical
// partition is relative to that EBR and a link to the chain's first EBR.
#include <cstring>

#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "volume/lvm_physical_volume.h"
#include "volume/partition_map.h"

namespace {

constexpr uint32_t ENTRY_TABLE_OFFSET = 446;
constexpr uint32_t ENTRY_SIZE = 16;
constexpr uint32_t ENTRY_COUNT = 4;

bool IsExtendedType(uint8_t type) {
  return type == PART_TYPE_EXTENDED_CHS || type == PART_TYPE_EXTENDED_LBA || type == PART_TYPE_EXTENDED_LINUX;
}

// Reads the boot sector at `sector` and copies out its four entries.
int ReadBootRecord(ImageHandle* image, uint32_t sector, uint8_t entries[ENTRY_COUNT * ENTRY_SIZE]) {
  uint8_t buffer[SECTOR_SIZE];
  int rc = ImageRead(image, uint64_t(sector) * SECTOR_SIZE, SECTOR_SIZE, buffer);
  if (rc != 0) return rc;
  if (buffer[510] != 0x55 || buffer[511] != 0xAA) return ERR_BAD_FORMAT;
  std::memcpy(entries, buffer + ENTRY_TABLE_OFFSET, ENTRY_COUNT * ENTRY_SIZE);
  return 0;
}

// Sector number base + offset, or false when it does not fit 32 bits.
bool AddSectors(uint32_t base, uint32_t offset, uint32_t* out) {
  uint64_t sum = uint64_t(base) + offset;
  if (sum > UINT32_MAX) return false;
  *out = uint32_t(sum);
  return true;
}

// Appends the row of an ordinary partition; *full is set when the maximum is reached.
void AppendPlainRow(const uint8_t* raw, uint32_t absoluteStart, uint32_t maxRows, uint32_t* rowCount,
                    PartitionEntry* rows, bool* full) {
  PartitionEntry row;
  PartitionEntryFromBytes(raw, &row);
  row.start = absoluteStart;
  *full = PartitionRowAppend(&row, maxRows, rowCount, rows);
}

// A partition of type 0x8E: its logical volumes, or, when the physical volume cannot
// be read, the partition itself as one plain row so the rest of the disk stays
// readable. Only host read failures and memory exhaustion are passed up.
int AppendLvmRows(ImageHandle* image, const uint8_t* raw, uint32_t absoluteStart, uint32_t maxRows,
                  uint32_t* rowCount, PartitionEntry* rows, bool* full) {
  uint32_t before = *rowCount;
  int rc = LvmReadPhysicalVolume(image, absoluteStart, maxRows, rowCount, rows);
  if (rc == ERR_READ_FAILED || rc == ERR_NO_MEMORY) return rc;
  if (rc != 0) {
    *rowCount = before;
    AppendPlainRow(raw, absoluteStart, maxRows, rowCount, rows, full);
    return 0;
  }
  *full = *rowCount >= maxRows;
  return 0;
}

struct ExtendedWalk {
  ImageHandle* image;
  uint32_t extendedBase;
  uint32_t maxRows;
  uint32_t* rowCount;
  PartitionEntry* rows;
  uint32_t visited[EXTENDED_CHAIN_MAX_EBRS];
  uint32_t visitedCount;
  bool full;
};

bool AlreadyVisited(const ExtendedWalk* walk, uint32_t sector) {
  for (uint32_t i = 0; i < walk->visitedCount; ++i)
    if (walk->visited[i] == sector) return true;
  return false;
}

// One EBR and, depth first, the chain behind each of its links. The recursion depth is
// bounded by the number of distinct EBRs the walk may visit.
int WalkExtendedRecord(ExtendedWalk* walk, uint32_t ebrSector) {
  if (AlreadyVisited(walk, ebrSector) || walk->visitedCount >= EXTENDED_CHAIN_MAX_EBRS) return 0;
  walk->visited[walk->visitedCount++] = ebrSector;

  uint8_t entries[ENTRY_COUNT * ENTRY_SIZE];
  int rc = ReadBootRecord(walk->image, ebrSector, entries);
  if (rc != 0) return rc;

  for (uint32_t i = 0; i < ENTRY_COUNT && !walk->full; ++i) {
    const uint8_t* raw = entries + i * ENTRY_SIZE;
    uint8_t type = raw[4];
    uint32_t relative = ReadLe32(raw + 8);
    uint32_t sector;
    if (type == PART_TYPE_EMPTY) continue;
    if (IsExtendedType(type)) {
      if (!AddSectors(walk->extendedBase, relative, &sector)) continue;
      rc = WalkExtendedRecord(walk, sector);
    } else {
      if (!AddSectors(ebrSector, relative, &sector)) continue;
      if (type == PART_TYPE_LINUX_LVM)
        rc = AppendLvmRows(walk->image, raw, sector, walk->maxRows, walk->rowCount, walk->rows, &walk->full);
      else
        AppendPlainRow(raw, sector, walk->maxRows, walk->rowCount, walk->rows, &walk->full);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int ReadExtendedPartitions(ImageHandle* image, uint32_t ebrSector, uint32_t extendedBase, uint32_t maxRows,
                           uint32_t* rowCount, PartitionEntry* rows) {
  if (*rowCount >= maxRows) return 0;
  ExtendedWalk walk;
  walk.image = image;
  walk.extendedBase = extendedBase;
  walk.maxRows = maxRows;
  walk.rowCount = rowCount;
  walk.rows = rows;
  walk.visitedCount = 0;
  walk.full = false;
  return WalkExtendedRecord(&walk, ebrSector);
}

int ReadPartitionTable(ImageHandle* image, uint32_t baseSector, uint32_t maxRows, uint32_t* rowCount,
                       PartitionEntry* rows) {
  *rowCount = 0;
  uint8_t entries[ENTRY_COUNT * ENTRY_SIZE];
  int rc = ReadBootRecord(image, baseSector, entries);
  if (rc != 0) return rc;
  if (maxRows == 0) return 0;

  for (uint32_t i = 0; i < ENTRY_COUNT; ++i) {
    const uint8_t* raw = entries + i * ENTRY_SIZE;
    uint8_t type = raw[4];
    uint32_t relative = ReadLe32(raw + 8);
    // A protective MBR announces a GPT; its other three entries are not looked at.
    if (i == 0 && type == PART_TYPE_GPT_PROTECTIVE && raw[0] == 0 && relative == 1)
      return ReadGptPartitions(image, maxRows, rowCount, rows);
    if (type == PART_TYPE_EMPTY) continue;
    uint32_t sector;
    if (!AddSectors(baseSector, relative, &sector)) continue;
    bool full = false;
    if (IsExtendedType(type)) {
      rc = ReadExtendedPartitions(image, sector, sector, maxRows, rowCount, rows);
      full = *rowCount >= maxRows;
    } else if (type == PART_TYPE_LINUX_LVM) {
      rc = AppendLvmRows(image, raw, sector, maxRows, rowCount, rows, &full);
    } else {
      AppendPlainRow(raw, sector, maxRows, rowCount, rows, &full);
    }
    if (rc != 0) return rc;
    if (full) return 0;
  }
  return 0;
}
