/*
 * Mounts a FAT volume from a disk image. FatReadBootSector reads, decodes and checks the boot
 * sector and derives the layout and FAT type; FatMount then builds the FAT table and copies the
 * geometry into the FatVolume. The volume owns the table until FatUnmount releases it and zeroes
 * the record. Chain queries go through FAT_TABLE_OPS indexed by the stored fatType, so they need a
 * mounted volume.
 */
#include "fs/fat/fat_volume.h"

#include <cstring>

#include "support/memory.h"

int FatReadBootSector(ImageHandle* image, uint32_t startSector, FatBootSector* bs, FatLayout* layout, int32_t* type) {
  uint8_t raw[FAT_BOOT_SECTOR_BYTES];
  // startSector counts 512-byte units whatever the volume's sector size, so sector 2048 is read at
  // byte 1048576.
  int rc = ImageRead(image, uint64_t(startSector) * 512, sizeof(raw), raw);
  if (rc != 0) return rc;
  FatBootSectorToHost(raw, bs);
  if (!FatCheckBootSector(bs)) return ERR_BAD_LAYOUT;
  *type = FatComputeLayout(bs, layout);
  if (!FatLayoutIsUsable(bs, layout)) return ERR_BAD_LAYOUT;
  return 0;
}

FatVolume* FatVolumeNew() { return static_cast<FatVolume*>(MemAlloc(sizeof(FatVolume))); }

void FatVolumeInit(FatVolume* volume) { std::memset(volume, 0, sizeof(*volume)); }

int FatMount(FatVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t /*sectorCount*/) {
  FatBootSector bs;
  FatLayout layout;
  int32_t type;
  int rc = FatReadBootSector(image, startSector, &bs, &layout, &type);
  if (rc != 0) return rc;
  FatTable* table;
  rc = FatTableCreate(&bs, &layout, type, image, startSector, &table);
  // On either failure nothing has been stored yet, so the volume record stays as it was.
  if (rc != 0) return rc;
  volume->image = image;
  volume->partitionStart = startSector;
  volume->fatType = type;
  volume->table = table;
  volume->dataOffset = table->dataOffset;
  volume->clusterSize = table->clusterSize;
  volume->rootCluster = type == FAT_TYPE_32 ? bs.rootCluster : 0;
  volume->fixedRootSize = uint32_t(bs.bytesPerSector) * layout.rootDirSectors;
  return 0;
}

void FatUnmount(FatVolume* volume) {
  FatTableRelease(volume->table, volume->fatType);
  FatVolumeInit(volume);
}

uint32_t FatRootCluster(const FatVolume* volume) { return volume->rootCluster; }

uint32_t FatNextCluster(const FatVolume* volume, uint32_t cluster) {
  return FAT_TABLE_OPS[volume->fatType].entry(volume->table, cluster);
}

bool FatIsEndOfChain(const FatVolume* volume, uint32_t value) {
  return FAT_TABLE_OPS[volume->fatType].isEndOfChain(value);
}
