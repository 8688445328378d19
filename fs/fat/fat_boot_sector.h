// The FAT boot sector (BIOS parameter block) and the volume layout derived from it.
#pragma once
#include <cstdint>

// Bytes of the boot sector the driver reads.
const uint32_t FAT_BOOT_SECTOR_BYTES = 90;

enum FatType : int32_t {
  FAT_TYPE_12 = 0,
  FAT_TYPE_16 = 1,
  FAT_TYPE_32 = 2,
};

// The boot sector's fields in host order (see the offsets in fat_boot_sector.cpp).
struct FatBootSector {
  uint16_t bytesPerSector;
  uint8_t sectorsPerCluster;
  uint16_t reservedSectors;
  uint8_t fatCount;
  uint16_t rootEntries;
  uint16_t totalSectors16;
  uint8_t media;
  uint16_t sectorsPerFat16;
  uint16_t sectorsPerTrack;
  uint16_t heads;
  uint32_t hiddenSectors;
  uint32_t totalSectors32;
  uint32_t sectorsPerFat32;
  uint16_t extFlags;
  uint16_t fsVersion;
  uint32_t rootCluster;
  uint16_t fsInfoSector;
  uint16_t backupBootSector;
  uint32_t volumeSerial32;
};

// Computed by FatComputeLayout; lives only while a volume is opened.
struct FatLayout {
  uint32_t rootDirSectors;
  uint32_t sectorsPerFat;
  uint32_t totalSectors;
  uint32_t dataSectors;
  uint32_t clusterCount;
};

// Decodes the first FAT_BOOT_SECTOR_BYTES bytes of a volume.
void FatBootSectorToHost(const void* raw, FatBootSector* out);
// True when the parameter block is plausible (sector and cluster sizes, counts, media).
bool FatCheckBootSector(const FatBootSector* bs);
// Fills the layout and returns the FAT type (decided by the cluster count alone).
int32_t FatComputeLayout(const FatBootSector* bs, FatLayout* out);
// False when the areas before the data do not fit in the volume or no cluster
// remains, so that the layout must not be used.
bool FatLayoutIsUsable(const FatBootSector* bs, const FatLayout* layout);
