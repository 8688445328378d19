#include "fs/ntfs/ntfs_boot.h"

#include <cstring>

#include "image/error_code.h"
#include "support/byte_order.h"

// Boot sector fields used:
//   0x003  8 bytes  OEM identifier "NTFS    "
//   0x00B  u16      bytes per sector (must be 512)
//   0x00D  u8       sectors per cluster (1..128, or 2^(256-v) for v > 0x80)
//   0x028  u64      total sectors of the volume
//   0x030  u64      LCN of $MFT
//   0x040  s8       clusters per MFT record (negative n: 2^-n bytes)
//   0x044  s8       clusters per index record (same encoding)
//   0x1FE  u16      0xAA55
namespace {
const uint32_t OFF_OEM = 0x03;
const uint32_t OFF_BYTES_PER_SECTOR = 0x0B;
const uint32_t OFF_SECTORS_PER_CLUSTER = 0x0D;
const uint32_t OFF_TOTAL_SECTORS = 0x28;
const uint32_t OFF_MFT_LCN = 0x30;
const uint32_t OFF_MFT_RECORD = 0x40;
const uint32_t OFF_INDEX_RECORD = 0x44;
const uint32_t OFF_SIGNATURE = 0x1FE;

// Largest cluster: 2 MiB (4096 sectors).
const uint32_t MAX_SECTORS_PER_CLUSTER = 4096;

uint32_t SectorsPerCluster(uint8_t v) {
  if (v == 0) return 0;
  if (v <= 0x80) return (v & (v - 1)) == 0 ? v : 0;
  uint32_t shift = 256u - v;
  if (shift > 12) return 0;
  return 1u << shift;
}
}  // namespace

uint32_t NtfsRecordSizeFromByte(uint8_t value, uint32_t clusterSize) {
  int8_t n = int8_t(value);
  uint64_t size;
  if (n > 0) {
    size = uint64_t(uint32_t(n)) * clusterSize;
  } else if (n < 0) {
    uint32_t shift = uint32_t(-int32_t(n));
    if (shift > 31) return 0;
    size = uint64_t(1) << shift;
  } else {
    return 0;
  }
  // Records carry one fixup per 512 bytes, so they are whole powers of two of
  // at least one sector.
  if (size < NTFS_SECTOR_SIZE || size > NTFS_MAX_RECORD_SIZE) return 0;
  if ((size & (size - 1)) != 0) return 0;
  return uint32_t(size);
}

int NtfsParseBootSector(const uint8_t* s, NtfsBootInfo* out) {
  if (std::memcmp(s + OFF_OEM, "NTFS    ", 8) != 0) return ERR_BAD_LAYOUT;
  if (ReadLe16(s + OFF_SIGNATURE) != 0xAA55) return ERR_BAD_LAYOUT;
  if (ReadLe16(s + OFF_BYTES_PER_SECTOR) != NTFS_SECTOR_SIZE) return ERR_BAD_LAYOUT;
  uint32_t spc = SectorsPerCluster(s[OFF_SECTORS_PER_CLUSTER]);
  if (spc == 0 || spc > MAX_SECTORS_PER_CLUSTER) return ERR_BAD_LAYOUT;
  uint32_t clusterSize = spc * NTFS_SECTOR_SIZE;
  uint64_t clusters = ReadLe64(s + OFF_TOTAL_SECTORS) / spc;
  if (clusters == 0 || clusters > 0xFFFFFFFFull) return ERR_BAD_LAYOUT;
  uint64_t mftLcn = ReadLe64(s + OFF_MFT_LCN);
  if (mftLcn >= clusters) return ERR_BAD_LAYOUT;
  uint32_t mftRecord = NtfsRecordSizeFromByte(s[OFF_MFT_RECORD], clusterSize);
  uint32_t indexRecord = NtfsRecordSizeFromByte(s[OFF_INDEX_RECORD], clusterSize);
  if (mftRecord == 0 || indexRecord == 0) return ERR_BAD_LAYOUT;
  out->sectorsPerCluster = spc;
  out->clusterSize = clusterSize;
  out->totalClusters = uint32_t(clusters);
  out->mftLcn = mftLcn;
  out->mftRecordSize = mftRecord;
  out->indexRecordSize = indexRecord;
  return 0;
}
