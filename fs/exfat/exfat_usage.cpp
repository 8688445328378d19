// The exFAT usage map: the volume list's detection test (boot sector, FAT and
// allocation bitmap readable) and, per sector, whether it is in use.
#include "fs/exfat/exfat_usage.h"

#include <cstring>

#include "fs/exfat/exfat_volume.h"
#include "support/byte_order.h"
#include "support/bit_map.h"
#include "support/memory.h"

// Filled by ExfatUsageOpen and zeroed by ExfatUsageClose; a null bitmap marks a map that is not
// open.
struct ExfatUsageMap {
  ExfatBootPart boot;
  uint32_t sectorsPerCluster;
  uint32_t rootCluster;
  uint32_t clusterCount;
  uint8_t* bitmap;  // owned
  uint32_t bitmapBytes;
};

ExfatUsageMap* ExfatUsageNew() { return static_cast<ExfatUsageMap*>(MemAlloc(sizeof(ExfatUsageMap))); }

void ExfatUsageInit(ExfatUsageMap* map) { std::memset(map, 0, sizeof(*map)); }

int ExfatUsageOpen(ExfatUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t sectorCount) {
  uint8_t raw[EXFAT_BOOT_SECTOR_BYTES];
  int rc = ExfatReadBootSector(&map->boot, image, startSector, sectorCount, raw);
  if (rc != 0) {
    ExfatUsageClose(map);
    return rc;
  }
  map->sectorsPerCluster = map->boot.clusterSize / map->boot.bytesPerSector;
  // The root directory's first cluster, read from the raw boot sector at offset 0x60; the
  // allocation bitmap entry is looked for there.
  map->rootCluster = ReadLe32(raw + 0x60);
  map->clusterCount = map->boot.clusterCount;
  // One cluster of scratch space for the root directory cluster that ExfatLoadBitmap scans; it is
  // freed as soon as the bitmap is loaded.
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(map->boot.clusterSize));
  if (!buffer) {
    rc = ERR_NO_MEMORY;
  } else {
    rc = ExfatLoadBitmap(&map->boot, image, map->rootCluster, buffer, &map->bitmap, &map->bitmapBytes);
    MemFree(buffer);
  }
  // Close frees the FAT and any bitmap and zeroes the map, so a failed open leaves nothing
  // allocated.
  if (rc != 0) ExfatUsageClose(map);
  return rc;
}

int ExfatUsageIsUsed(ExfatUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit) {
  // A map that never opened, or failed to open, has no bitmap.
  if (!map->bitmap) return ERR_BAD_LAYOUT;
  uint64_t heapStart = uint64_t(map->boot.bytesPerSector) * map->boot.clusterHeapOffset;
  for (uint32_t i = 0; i < sectorCount; ++i) {
    // Offsets count 512-byte sectors from the volume start. Example: 512-byte sectors, heap offset
    // 2048 and 4096-byte clusters give heapStart 1048576; sector 2056 is offset 1052672, index 1,
    // which is cluster 3.
    uint64_t offset = (uint64_t(firstSector) + i) * 512;
    // Sectors before the heap (boot region, FAT), and any past the cluster count or the bitmap's
    // bytes, count as used.
    bool used = true;
    if (offset >= heapStart) {
      uint64_t index = (offset - heapStart) / map->boot.clusterSize;  // bit 0 is cluster 2
      if (index < map->clusterCount && index / 8 < map->bitmapBytes) used = TestBit(uint32_t(index), map->bitmap);
    }
    SetBit(firstBit + i, bits, used);
  }
  return 0;
}

void ExfatUsageClose(ExfatUsageMap* map) {
  MemFree(map->bitmap);
  ExfatFreeFat(&map->boot);
  // Zeroing leaves a null bitmap, so a later ExfatUsageIsUsed returns ERR_BAD_LAYOUT.
  ExfatUsageInit(map);
}
