// The FAT usage map: the volume list's detection test (a plausible boot sector
// and FAT copies whose used entries all equal those of FAT #1) and, per sector,
// whether it is in use.
#include "fs/fat/fat_usage.h"

#include <cstring>

#include "fs/fat/fat_volume.h"
#include "support/bit_map.h"
#include "support/memory.h"

struct FatUsageMap {
  int32_t fatType;
  FatTable* table;  // owned
};

FatUsageMap* FatUsageNew() { return static_cast<FatUsageMap*>(MemAlloc(sizeof(FatUsageMap))); }

void FatUsageInit(FatUsageMap* map) { std::memset(map, 0, sizeof(*map)); }

int FatUsageOpen(FatUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t /*sectorCount*/) {
  FatBootSector bs;
  FatLayout layout;
  int32_t type;
  int rc = FatReadBootSector(image, startSector, &bs, &layout, &type);
  if (rc == 0) rc = FatTableCreate(&bs, &layout, type, image, startSector, &map->table);
  if (rc != 0) {
    FatUsageClose(map);
    return rc;
  }
  map->fatType = type;
  return 0;
}

int FatUsageIsUsed(FatUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit) {
  if (!map->table) return ERR_BAD_LAYOUT;
  const FatTableOps* ops = &FAT_TABLE_OPS[map->fatType];
  for (uint32_t i = 0; i < sectorCount; ++i) {
    uint64_t offset = (uint64_t(firstSector) + i) * 512;
    SetBit(firstBit + i, bits, ops->isRangeUsed(map->table, offset, 512));
  }
  return 0;
}

void FatUsageClose(FatUsageMap* map) {
  FatTableRelease(map->table, map->fatType);
  FatUsageInit(map);
}
