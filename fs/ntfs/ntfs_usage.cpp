// Usage map: the cluster bitmap kept in $Bitmap (MFT record 6).
#include "fs/ntfs/ntfs_usage.h"

#include <cstring>

#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "support/bit_map.h"
#include "support/memory.h"

namespace {
const uint32_t BITMAP_RECORD = 6;

// Reads record 6 raw first, to require it in use and holding the file name "$Bitmap", and only
// then opens it as a file and reads ceil(totalClusters / 8) bytes into map->bitmap. A bitmap
// allocated before a failed read is left in map and freed by NtfsUsageClose in NtfsUsageOpen.
int OpenBitmap(NtfsUsageMap* map, NtfsVolume* volume) {
  uint8_t* record = static_cast<uint8_t*>(MemAlloc(volume->mftRecordSize));
  if (!record) return ERR_NO_MEMORY;
  int rc = NtfsReadMftRecordInUse(volume, BITMAP_RECORD, record);
  if (rc == 0 && !NtfsRecordHasFileName(record, volume->mftRecordSize, "$Bitmap")) rc = ERR_DECODE_FAILED;
  MemFree(record);
  if (rc != 0) return rc;

  NtfsFile file;
  rc = NtfsFileOpen(volume, &file, BITMAP_RECORD, 0);
  // ERR_UNSUPPORTED from the open is reported as ERR_DECODE_FAILED, so this caller sees only read,
  // memory or decode failures.
  if (rc == ERR_UNSUPPORTED) rc = ERR_DECODE_FAILED;
  if (rc != 0) return rc;
  // One bit per cluster; a shorter bitmap is damaged.
  uint32_t needed = uint32_t((uint64_t(volume->totalClusters) + 7) / 8);
  // The bitmap must also fit inside the image, checked before anything is allocated.
  if (NtfsFileSize(&file) < needed || !NtfsSizeFitsImage(volume, needed)) rc = ERR_DECODE_FAILED;
  if (rc == 0) {
    map->bitmap = static_cast<uint8_t*>(MemAlloc(needed));
    if (!map->bitmap) rc = ERR_NO_MEMORY;
  }
  // Exactly `needed` bytes are read, so the tail of a longer bitmap is ignored.
  if (rc == 0) rc = NtfsFileRead(volume, &file, needed, map->bitmap);
  // bitmapBytes is set only after a full read, so a failed read leaves a zero length that
  // NtfsUsageIsUsed would treat as all used.
  if (rc == 0) map->bitmapBytes = needed;
  NtfsFileClose(volume, &file);
  return rc;
}
}  // namespace

// The memory is not set here; NtfsUsageInit and NtfsUsageOpen both zero every field first.
NtfsUsageMap* NtfsUsageNew() { return static_cast<NtfsUsageMap*>(MemAlloc(sizeof(NtfsUsageMap))); }

void NtfsUsageInit(NtfsUsageMap* map) { std::memset(map, 0, sizeof(*map)); }

// Mounts a volume only for the time of the bitmap read and keeps just its geometry and the bitmap,
// so the map holds no reference to the volume.
int NtfsUsageOpen(NtfsUsageMap* map, ImageHandle* image, uint32_t startSector, uint32_t sectorCount) {
  NtfsUsageInit(map);
  NtfsVolume volume;
  int rc = NtfsMount(&volume, image, startSector, sectorCount);
  if (rc != 0) return rc;
  rc = OpenBitmap(map, &volume);
  if (rc == 0) {
    // Geometry is copied only on success; otherwise sectorsPerCluster stays 0, which
    // NtfsUsageIsUsed reads as not open.
    map->startSector = startSector;
    map->sectorsPerCluster = volume.sectorsPerCluster;
    map->totalClusters = volume.totalClusters;
  }
  NtfsUnmount(&volume);
  if (rc != 0) NtfsUsageClose(map);
  return rc;
}

// Sector to cluster by division: with 8 sectors per cluster, firstSector 100 and k 3 give sector
// 103 and cluster 12, so bit 12 of the bitmap decides. Clusters past totalClusters or past the
// bitmap count as used.
int NtfsUsageIsUsed(NtfsUsageMap* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit) {
  for (uint32_t k = 0; k < sectorCount; ++k) {
    if (map->sectorsPerCluster == 0) {  // not open: nothing is known to be free
      SetBit(firstBit + k, bits, true);
      continue;
    }
    uint64_t cluster = (uint64_t(firstSector) + k) / map->sectorsPerCluster;
    bool used = true;
    if (cluster < map->totalClusters && cluster / 8 < map->bitmapBytes) used = TestBit(uint32_t(cluster), map->bitmap);
    SetBit(firstBit + k, bits, used);
  }
  return 0;
}

void NtfsUsageClose(NtfsUsageMap* map) {
  MemFree(map->bitmap);
  // Zeroing resets sectorsPerCluster, so later NtfsUsageIsUsed calls mark every sector used.
  std::memset(map, 0, sizeof(*map));
}
