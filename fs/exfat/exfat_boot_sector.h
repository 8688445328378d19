// The exFAT boot sector (main boot region, sector 0 of the volume).
#pragma once
#include <cstdint>

const uint32_t EXFAT_BOOT_SECTOR_BYTES = 512;

// The fields in host order (offsets in exfat_boot_sector.cpp).
struct ExfatBootSector {
  uint64_t partitionOffset;
  uint64_t volumeLength;
  uint32_t fatOffset;         // sectors
  uint32_t fatLength;         // sectors
  uint32_t clusterHeapOffset; // sectors
  uint32_t clusterCount;
  uint32_t rootCluster;
  uint32_t serialNumber;
  uint32_t revisionAndFlags;
  uint8_t bytesPerSectorShift;
  uint8_t sectorsPerClusterShift;
  uint16_t signature;
};

// Decodes the fields of a 512-byte boot sector.
void ExfatBootSectorToHost(const void* raw, ExfatBootSector* out);
// 0 when the sector is an exFAT boot sector whose sizes this driver can use,
// else ERR_BAD_LAYOUT.
int ExfatCheckBootSector(const void* raw, const ExfatBootSector* bs);
// 0 when FAT #1 ends by the cluster heap and the heap (cluster count x
// sectors per cluster from its offset) ends by the volume length and within
// `roomBytes`, the bytes from the volume's first byte to the end of its
// partition or image; else ERR_BAD_LAYOUT. For a boot sector that passed
// ExfatCheckBootSector.
int ExfatCheckLayout(const ExfatBootSector* bs, uint64_t roomBytes);
