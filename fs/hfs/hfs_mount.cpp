// Mounting an HFS+ or HFSX volume: the volume header, the catalog file's
// extents and the catalog B-tree's header.
#include <cstring>

#include "fs/hfs/hfs_internal.h"
#include "support/memory.h"

// Largest maximum key length a catalog header may give (keys are at most 516).
const uint32_t HFS_CATALOG_MAX_KEY_LENGTH = 518;

HfsVolume* HfsVolumeNew() { return static_cast<HfsVolume*>(MemAlloc(sizeof(HfsVolume))); }

void HfsVolumeInit(HfsVolume* volume) {
  HfsVolumeHeadClear(&volume->head);
  volume->image = nullptr;
  volume->catalogRows = nullptr;
  volume->catalogRowCount = 0;
  volume->catalogCache = nullptr;
  std::memset(&volume->catalogHeader, 0, sizeof volume->catalogHeader);
}

int HfsMount(HfsVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t /*sectorCount*/) {
  int status = HfsReadVolumeHeader(&volume->head, image, startSector);
  if (status != 0) return status;
  HfsExtent* rows = nullptr;
  uint32_t rowCount = 0;
  status = HfsCollectForkExtentsAlloc(&volume->head, image, &volume->head.header.catalogFile, HFS_CATALOG_FILE_ID,
                                      &rows, &rowCount);
  if (status == 0 && rowCount == 0) status = ERR_BAD_FORMAT;  // a catalog without blocks
  HfsBtreeHeader header;
  if (status == 0)
    status = HfsReadBtreeHeader(&volume->head, image, rows, rowCount, HFS_CATALOG_MAX_KEY_LENGTH, &header);
  HfsNodeCache* cache = nullptr;
  if (status == 0) {
    cache = HfsNodeCacheNew(header.nodeSize, HFS_CATALOG_CACHE_SLOTS);
    if (!cache) status = ERR_NO_MEMORY;
  }
  if (status != 0) {
    MemFree(rows);
    HfsVolumeInit(volume);
    return status;
  }
  volume->image = image;
  volume->catalogHeader = header;
  volume->catalogRows = rows;
  volume->catalogRowCount = rowCount;
  volume->catalogCache = cache;
  return 0;
}

void HfsUnmount(HfsVolume* volume) {
  MemFree(volume->catalogRows);
  MemFree(volume->catalogCache);
  HfsVolumeInit(volume);
}
