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

// One read of a map: where rows go, and the budget every entry draws on. Each
// partition entry takes one unit of the maximum, or as many as the rows it gives: an
// entry of type 0x8E whose physical volume has no logical volume takes one too, so a
// map that names such a volume from thousands of entries still ends at the maximum.
struct MapWalk {
  ImageHandle* image;
  uint32_t maxRows;
  uint32_t* rowCount;
  PartitionEntry* rows;
  LvmPvCache* pvs;
  uint32_t entriesUsed;  // never below *rowCount
  bool full;
};

void InitMapWalk(MapWalk* map, ImageHandle* image, uint32_t maxRows, uint32_t* rowCount, PartitionEntry* rows,
                 LvmPvCache* pvs) {
  map->image = image;
  map->maxRows = maxRows;
  map->rowCount = rowCount;
  map->rows = rows;
  map->pvs = pvs;
  map->entriesUsed = *rowCount;
  map->full = *rowCount >= maxRows;
}

void UseEntries(MapWalk* map, uint32_t n) {
  map->entriesUsed += n;
  map->full = map->entriesUsed >= map->maxRows || *map->rowCount >= map->maxRows;
}

// Appends the row of an ordinary partition.
void AppendPlainRow(MapWalk* map, const uint8_t* raw, uint32_t absoluteStart) {
  PartitionEntry row;
  PartitionEntryFromBytes(raw, &row);
  row.start = absoluteStart;
  PartitionRowAppend(&row, map->maxRows, map->rowCount, map->rows);
  UseEntries(map, 1);
}

// A partition of type 0x8E: its logical volumes, or, when the physical volume cannot
// be read, the partition itself as one plain row so the rest of the disk stays
// readable. Only host read failures and memory exhaustion are passed up.
int AppendLvmRows(MapWalk* map, const uint8_t* raw, uint32_t absoluteStart) {
  uint32_t before = *map->rowCount;
  // The rows may only take what is left of the budget.
  uint32_t maxRows = before + (map->maxRows - map->entriesUsed);
  int rc = LvmReadPhysicalVolumeCached(map->pvs, map->image, absoluteStart, maxRows, map->rowCount, map->rows);
  if (rc == ERR_READ_FAILED || rc == ERR_NO_MEMORY) return rc;
  if (rc != 0) {
    *map->rowCount = before;
    AppendPlainRow(map, raw, absoluteStart);
    return 0;
  }
  uint32_t added = *map->rowCount - before;
  UseEntries(map, added ? added : 1);
  return 0;
}

struct ExtendedWalk {
  MapWalk* map;
  uint32_t extendedBase;
  uint32_t visited[EXTENDED_CHAIN_MAX_EBRS];
  uint32_t visitedCount;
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

  MapWalk* map = walk->map;
  uint8_t entries[ENTRY_COUNT * ENTRY_SIZE];
  int rc = ReadBootRecord(map->image, ebrSector, entries);
  if (rc != 0) return rc;

  for (uint32_t i = 0; i < ENTRY_COUNT && !map->full; ++i) {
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
        rc = AppendLvmRows(map, raw, sector);
      else
        AppendPlainRow(map, raw, sector);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

int WalkExtendedChain(MapWalk* map, uint32_t ebrSector, uint32_t extendedBase) {
  if (map->full) return 0;
  ExtendedWalk walk;
  walk.map = map;
  walk.extendedBase = extendedBase;
  walk.visitedCount = 0;
  return WalkExtendedRecord(&walk, ebrSector);
}

}  // namespace

int ReadExtendedPartitions(ImageHandle* image, uint32_t ebrSector, uint32_t extendedBase, uint32_t maxRows,
                           uint32_t* rowCount, PartitionEntry* rows) {
  LvmPvCache pvs;
  LvmPvCacheInit(&pvs);
  MapWalk map;
  InitMapWalk(&map, image, maxRows, rowCount, rows, &pvs);
  int rc = WalkExtendedChain(&map, ebrSector, extendedBase);
  LvmPvCacheClear(&pvs);
  return rc;
}

int ReadPartitionTableCached(ImageHandle* image, uint32_t baseSector, uint32_t maxRows, uint32_t* rowCount,
                             PartitionEntry* rows, LvmPvCache* pvs) {
  *rowCount = 0;
  uint8_t entries[ENTRY_COUNT * ENTRY_SIZE];
  int rc = ReadBootRecord(image, baseSector, entries);
  if (rc != 0) return rc;
  if (maxRows == 0) return 0;

  MapWalk map;
  InitMapWalk(&map, image, maxRows, rowCount, rows, pvs);
  // First EBRs of the chains walked: a chain named by several primary entries is
  // walked once.
  uint32_t chains[ENTRY_COUNT];
  uint32_t chainCount = 0;
  for (uint32_t i = 0; i < ENTRY_COUNT && !map.full; ++i) {
    const uint8_t* raw = entries + i * ENTRY_SIZE;
    uint8_t type = raw[4];
    uint32_t relative = ReadLe32(raw + 8);
    // A protective MBR announces a GPT; its other three entries are not looked at.
    if (i == 0 && type == PART_TYPE_GPT_PROTECTIVE && raw[0] == 0 && relative == 1)
      return ReadGptPartitions(image, maxRows, rowCount, rows);
    if (type == PART_TYPE_EMPTY) continue;
    uint32_t sector;
    if (!AddSectors(baseSector, relative, &sector)) continue;
    if (IsExtendedType(type)) {
      bool walked = false;
      for (uint32_t c = 0; c < chainCount; ++c) walked = walked || chains[c] == sector;
      if (walked) continue;
      chains[chainCount++] = sector;
      rc = WalkExtendedChain(&map, sector, sector);
    } else if (type == PART_TYPE_LINUX_LVM) {
      rc = AppendLvmRows(&map, raw, sector);
    } else {
      AppendPlainRow(&map, raw, sector);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

int ReadPartitionTable(ImageHandle* image, uint32_t baseSector, uint32_t maxRows, uint32_t* rowCount,
                       PartitionEntry* rows) {
  LvmPvCache pvs;
  LvmPvCacheInit(&pvs);
  int rc = ReadPartitionTableCached(image, baseSector, maxRows, rowCount, rows, &pvs);
  LvmPvCacheClear(&pvs);
  return rc;
}
