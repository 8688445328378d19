// NTFS boot sector: the first 512 bytes of the volume.
#pragma once
#include <cstdint>

// Geometry taken from a checked boot sector.
struct NtfsBootInfo {
  uint32_t sectorsPerCluster;
  uint32_t clusterSize;      // bytes
  uint32_t totalClusters;
  uint64_t mftLcn;
  uint32_t mftRecordSize;    // bytes
  uint32_t indexRecordSize;  // bytes
};

const uint32_t NTFS_SECTOR_SIZE = 512;
// Largest MFT or index record this driver accepts (allocation bound).
const uint32_t NTFS_MAX_RECORD_SIZE = 65536;

// 0, or ERR_BAD_LAYOUT when the sector is not an NTFS boot sector this driver
// can read (512-byte sectors only; every divisor and size checked).
int NtfsParseBootSector(const uint8_t* sector, NtfsBootInfo* out);

// A record size byte (clusters per MFT record at 0x40, clusters per index record
// at 0x44): positive n means n clusters, negative n means 2^-n bytes. 0 when the
// value gives no usable record size.
uint32_t NtfsRecordSizeFromByte(uint8_t value, uint32_t clusterSize);
