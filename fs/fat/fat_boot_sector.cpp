#include "fs/fat/fat_boot_sector.h"

#include "support/byte_order.h"

namespace {
// Offsets in the boot sector (all little-endian).
const uint32_t BS_BYTES_PER_SECTOR = 0x0B;    // u16: 512, 1024, 2048 or 4096
const uint32_t BS_SECTORS_PER_CLUSTER = 0x0D; // u8: power of two, 1..128
const uint32_t BS_RESERVED_SECTORS = 0x0E;    // u16: sectors before FAT #1
const uint32_t BS_FAT_COUNT = 0x10;           // u8: copies of the FAT
const uint32_t BS_ROOT_ENTRIES = 0x11;        // u16: entries of the fixed root (0 on FAT32)
const uint32_t BS_TOTAL_SECTORS_16 = 0x13;    // u16: 0 means use the 32-bit field
const uint32_t BS_MEDIA = 0x15;               // u8: 0xF0 or 0xF8..0xFF
const uint32_t BS_SECTORS_PER_FAT_16 = 0x16;  // u16: 0 means use the FAT32 field
const uint32_t BS_SECTORS_PER_TRACK = 0x18;   // u16: not used
const uint32_t BS_HEADS = 0x1A;               // u16: not used
const uint32_t BS_HIDDEN_SECTORS = 0x1C;      // u32: not used
const uint32_t BS_TOTAL_SECTORS_32 = 0x20;    // u32
const uint32_t BS_SECTORS_PER_FAT_32 = 0x24;  // u32 (FAT32 extension)
const uint32_t BS_EXT_FLAGS = 0x28;           // u16: not used
const uint32_t BS_FS_VERSION = 0x2A;          // u16: not used
const uint32_t BS_ROOT_CLUSTER = 0x2C;        // u32: first cluster of the FAT32 root
const uint32_t BS_FS_INFO = 0x30;             // u16: not used
const uint32_t BS_BACKUP_BOOT = 0x32;         // u16: not used
const uint32_t BS_VOLUME_SERIAL_32 = 0x43;    // u32: not used

// Largest cluster the format allows.
const uint32_t FAT_MAX_CLUSTER_BYTES = 32768;
// Cluster counts at which the FAT type changes.
const uint32_t FAT12_CLUSTER_LIMIT = 4085;
const uint32_t FAT16_CLUSTER_LIMIT = 65525;

uint64_t MetadataSectors(const FatBootSector* bs, const FatLayout* layout) {
  return uint64_t(bs->reservedSectors) + uint64_t(bs->fatCount) * layout->sectorsPerFat + layout->rootDirSectors;
}
}  // namespace

void FatBootSectorToHost(const void* raw, FatBootSector* out) {
  const uint8_t* p = static_cast<const uint8_t*>(raw);
  out->bytesPerSector = ReadLe16(p + BS_BYTES_PER_SECTOR);
  out->sectorsPerCluster = p[BS_SECTORS_PER_CLUSTER];
  out->reservedSectors = ReadLe16(p + BS_RESERVED_SECTORS);
  out->fatCount = p[BS_FAT_COUNT];
  out->rootEntries = ReadLe16(p + BS_ROOT_ENTRIES);
  out->totalSectors16 = ReadLe16(p + BS_TOTAL_SECTORS_16);
  out->media = p[BS_MEDIA];
  out->sectorsPerFat16 = ReadLe16(p + BS_SECTORS_PER_FAT_16);
  out->sectorsPerTrack = ReadLe16(p + BS_SECTORS_PER_TRACK);
  out->heads = ReadLe16(p + BS_HEADS);
  out->hiddenSectors = ReadLe32(p + BS_HIDDEN_SECTORS);
  out->totalSectors32 = ReadLe32(p + BS_TOTAL_SECTORS_32);
  out->sectorsPerFat32 = ReadLe32(p + BS_SECTORS_PER_FAT_32);
  out->extFlags = ReadLe16(p + BS_EXT_FLAGS);
  out->fsVersion = ReadLe16(p + BS_FS_VERSION);
  out->rootCluster = ReadLe32(p + BS_ROOT_CLUSTER);
  out->fsInfoSector = ReadLe16(p + BS_FS_INFO);
  out->backupBootSector = ReadLe16(p + BS_BACKUP_BOOT);
  out->volumeSerial32 = ReadLe32(p + BS_VOLUME_SERIAL_32);
}

bool FatCheckBootSector(const FatBootSector* bs) {
  uint32_t bps = bs->bytesPerSector;
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
  uint32_t spc = bs->sectorsPerCluster;
  if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) return false;
  if (bps * spc > FAT_MAX_CLUSTER_BYTES) return false;
  if (bs->reservedSectors == 0) return false;
  if (bs->fatCount == 0) return false;
  if ((uint32_t(bs->rootEntries) * 32) % bps != 0) return false;
  if (bs->media != 0xF0 && bs->media < 0xF8) return false;
  return true;
}

int32_t FatComputeLayout(const FatBootSector* bs, FatLayout* out) {
  uint32_t bps = bs->bytesPerSector;
  out->rootDirSectors = (uint32_t(bs->rootEntries) * 32 + bps - 1) / bps;
  out->sectorsPerFat = bs->sectorsPerFat16 ? bs->sectorsPerFat16 : bs->sectorsPerFat32;
  out->totalSectors = bs->totalSectors16 ? bs->totalSectors16 : bs->totalSectors32;
  // A volume too small for its own metadata has no data area (and no clusters)
  // instead of a wrapped-around one; FatLayoutIsUsable refuses it.
  uint64_t meta = MetadataSectors(bs, out);
  out->dataSectors = meta <= out->totalSectors ? uint32_t(out->totalSectors - meta) : 0;
  out->clusterCount = out->dataSectors / bs->sectorsPerCluster;
  if (out->clusterCount < FAT12_CLUSTER_LIMIT) return FAT_TYPE_12;
  if (out->clusterCount < FAT16_CLUSTER_LIMIT) return FAT_TYPE_16;
  return FAT_TYPE_32;
}

bool FatLayoutIsUsable(const FatBootSector* bs, const FatLayout* layout) {
  if (layout->sectorsPerFat == 0 || layout->clusterCount == 0) return false;
  return MetadataSectors(bs, layout) <= layout->totalSectors;
}
