#include "app/open_road.h"

#include <cstring>

#include "app/mox_directory.h"
#include "support/host_file.h"

void RawGeometryDefaults(uint64_t fileSize, uint32_t* dataOffset, ImageGeometry* geometry) {
  uint64_t sectors = fileSize / 512;
  *dataOffset = 0;
  geometry->totalSectors = sectors > UINT32_MAX ? UINT32_MAX : uint32_t(sectors);
  geometry->heads = 16;
  geometry->sectorsPerTrack = 63;
  geometry->bytesPerSector = 512;
}

int OpenImageRoad(ImageHandle* image, const char* path, const OpenRoadQuestions* q, bool* wholeDisk) {
  int rc = ImageOpen(image, path, true);
  if (rc == 0) {
    *wholeDisk = image->type >= IMG_FDI && image->type <= IMG_RAW_512K;
    return 0;
  }
  if (rc == ERR_KEY_REQUIRED) {
    uint8_t key[16];
    if (!q->askKey || !q->askKey(q->context, key)) return RESULT_CANCELLED;
    rc = ImageOpenQcowWithKey(image, path, true, key, sizeof key);
    // The key lives only as long as the open needs it.
    volatile uint8_t* wipe = key;
    for (size_t i = 0; i < sizeof key; ++i) wipe[i] = 0;
    *wholeDisk = false;
    return rc;
  }
  // A file that cannot be read, or an image whose parent chain is too deep,
  // is no registry, bundle or raw disk either.
  if (rc == ERR_OPEN_FAILED || rc == ERR_CHAIN_TOO_DEEP) return rc;

  bool handled = false;
  if (q->openRegistry) {
    rc = q->openRegistry(q->context, image, path, &handled);
    if (handled) {
      *wholeDisk = false;
      return rc;
    }
  }
  if (q->openBundle) {
    rc = q->openBundle(q->context, image, path, &handled);
    if (handled) {
      *wholeDisk = false;
      return rc;
    }
  }

  // A container that no reader took (too large, damaged) is not a flat disk:
  // reading it as one would show its metadata as sectors.
  if (ImageFileHasContainerSignature(path)) return ERR_BAD_FORMAT;

  uint64_t size = 0;
  if (!GetFileSizeByPath(path, &size)) return ERR_SIZE_UNKNOWN;
  ImageGeometry geometry;
  if (FindFloppyGeometry(size, &geometry)) {
    *wholeDisk = true;
    return ImageOpenRaw(image, path, true, 0, geometry);
  }
  uint32_t dataOffset = 0;
  RawGeometryDefaults(size, &dataOffset, &geometry);
  if (!q->askGeometry || !q->askGeometry(q->context, &dataOffset, &geometry)) return RESULT_CANCELLED;
  *wholeDisk = false;
  return ImageOpenRaw(image, path, true, dataOffset, geometry);
}
