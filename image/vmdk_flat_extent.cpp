/*
 * Serves one flat extent from a plain file. Opening checks that the extent's sectors fit inside
 * the file, and each read maps an offset within the extent to dataOffset plus that offset. Open
 * takes the handle, and Close closes it and resets the record through Init, so the record can be
 * opened again.
 */
#include "image/vmdk_flat_extent.h"

#include "image/error_code.h"
#include "image/image_geometry.h"

void VmdkFlatExtentInit(VmdkFlatExtent* e) {
  e->file = nullptr;
  e->dataOffset = 0;
  e->sectors = 0;
  e->firstSector = 0;
}

int VmdkFlatExtentOpenFile(VmdkFlatExtent* e, FileHandle file, uint64_t dataOffsetSectors, uint32_t firstSector,
                           uint32_t sectors) {
  e->file = file;
  uint64_t fileSize;
  int rc = 0;
  if (!GetFileSize64(file, &fileSize)) {
    rc = ERR_SIZE_UNKNOWN;
  } else {
    // With offset 1 sector, 4 sectors and a 2,048-byte file: 2,048 bytes exceed the 1,536 left
    // after the offset, so the open fails.
    uint64_t bytes = uint64_t(sectors) * SECTOR_SIZE;
    // dataOffset + bytes <= fileSize, without letting either sum wrap.
    if (dataOffsetSectors > fileSize / SECTOR_SIZE || bytes > fileSize - dataOffsetSectors * SECTOR_SIZE)
      rc = ERR_BAD_FORMAT;
  }
  if (rc != 0) {
    VmdkFlatExtentClose(e);
    return rc;
  }
  e->dataOffset = dataOffsetSectors * SECTOR_SIZE;
  e->sectors = sectors;
  e->firstSector = firstSector;
  return 0;
}

int VmdkFlatExtentRead(VmdkFlatExtent* e, uint64_t offset, uint32_t count, void* buffer) {
  // offset is in bytes within the extent. Comparing count with the space left keeps offset + count
  // from wrapping.
  if (offset > uint64_t(e->sectors) * SECTOR_SIZE || count > uint64_t(e->sectors) * SECTOR_SIZE - offset)
    return ERR_OUT_OF_RANGE;
  return ReadAt(e->file, e->dataOffset + offset, count, buffer) ? 0 : ERR_READ_FAILED;
}

void VmdkFlatExtentClose(VmdkFlatExtent* e) {
  if (e->file) FileClose(e->file);
  VmdkFlatExtentInit(e);
}
