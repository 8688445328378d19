#include "fs/exfat/exfat_boot_sector.h"

#include <cstring>

#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/memory.h"

namespace {
// Offsets in the boot sector (little-endian):
const uint32_t BS_FILE_SYSTEM_NAME = 0x03;      // 8 bytes "EXFAT   "
const uint32_t BS_MUST_BE_ZERO = 0x0B;          // 53 bytes where FAT keeps its parameter block
const uint32_t BS_MUST_BE_ZERO_BYTES = 53;
const uint32_t BS_PARTITION_OFFSET = 0x40;      // u64, not used
const uint32_t BS_VOLUME_LENGTH = 0x48;         // u64 sectors
const uint32_t BS_FAT_OFFSET = 0x50;            // u32 sectors: FAT #1
const uint32_t BS_FAT_LENGTH = 0x54;            // u32 sectors
const uint32_t BS_CLUSTER_HEAP_OFFSET = 0x58;   // u32 sectors: cluster 2
const uint32_t BS_CLUSTER_COUNT = 0x5C;         // u32
const uint32_t BS_ROOT_CLUSTER = 0x60;          // u32
const uint32_t BS_SERIAL_NUMBER = 0x64;         // u32, not used
const uint32_t BS_REVISION_AND_FLAGS = 0x68;    // u16 revision + u16 flags, not used
const uint32_t BS_BYTES_PER_SECTOR_SHIFT = 0x6C;
const uint32_t BS_SECTORS_PER_CLUSTER_SHIFT = 0x6D;
const uint32_t BS_SIGNATURE = 0x1FE;            // u16 0xAA55

const uint8_t MAX_BYTES_PER_SECTOR_SHIFT = 13;
const uint8_t MAX_SECTORS_PER_CLUSTER_SHIFT = 25;
// Clusters of at most 32 MiB, as the format allows: larger sums would not
// fit the 32-bit cluster size.
const uint32_t MAX_CLUSTER_SHIFT = 25;
// Cluster numbers from 0xFFFFFFF7 on are bad-cluster and end-of-chain marks.
const uint32_t MAX_CLUSTER_COUNT = 0xFFFFFFF5;
}  // namespace

void ExfatBootSectorToHost(const void* raw, ExfatBootSector* out) {
  const uint8_t* p = static_cast<const uint8_t*>(raw);
  out->partitionOffset = ReadLe64(p + BS_PARTITION_OFFSET);
  out->volumeLength = ReadLe64(p + BS_VOLUME_LENGTH);
  out->fatOffset = ReadLe32(p + BS_FAT_OFFSET);
  out->fatLength = ReadLe32(p + BS_FAT_LENGTH);
  out->clusterHeapOffset = ReadLe32(p + BS_CLUSTER_HEAP_OFFSET);
  out->clusterCount = ReadLe32(p + BS_CLUSTER_COUNT);
  out->rootCluster = ReadLe32(p + BS_ROOT_CLUSTER);
  out->serialNumber = ReadLe32(p + BS_SERIAL_NUMBER);
  out->revisionAndFlags = ReadLe32(p + BS_REVISION_AND_FLAGS);
  out->bytesPerSectorShift = p[BS_BYTES_PER_SECTOR_SHIFT];
  out->sectorsPerClusterShift = p[BS_SECTORS_PER_CLUSTER_SHIFT];
  out->signature = ReadLe16(p + BS_SIGNATURE);
}

int ExfatCheckBootSector(const void* raw, const ExfatBootSector* bs) {
  const uint8_t* p = static_cast<const uint8_t*>(raw);
  if (std::memcmp(p + BS_FILE_SYSTEM_NAME, "EXFAT   ", 8) != 0) return ERR_BAD_LAYOUT;
  if (!IsAllZero(p + BS_MUST_BE_ZERO, BS_MUST_BE_ZERO_BYTES)) return ERR_BAD_LAYOUT;
  if (bs->bytesPerSectorShift > MAX_BYTES_PER_SECTOR_SHIFT) return ERR_BAD_LAYOUT;
  if (bs->sectorsPerClusterShift > MAX_SECTORS_PER_CLUSTER_SHIFT) return ERR_BAD_LAYOUT;
  if (bs->signature != 0xAA55) return ERR_BAD_LAYOUT;
  // The sizes every later step divides or indexes by.
  if (uint32_t(bs->bytesPerSectorShift) + bs->sectorsPerClusterShift > MAX_CLUSTER_SHIFT) return ERR_BAD_LAYOUT;
  if (bs->clusterCount == 0 || bs->clusterCount > MAX_CLUSTER_COUNT) return ERR_BAD_LAYOUT;
  if (bs->fatLength == 0) return ERR_BAD_LAYOUT;
  return 0;
}

int ExfatCheckLayout(const ExfatBootSector* bs, uint64_t roomBytes) {
  // In sectors; the shifts are checked, so nothing here comes near 2^64.
  uint64_t fatEnd = uint64_t(bs->fatOffset) + bs->fatLength;
  uint64_t heapEnd = uint64_t(bs->clusterHeapOffset) + (uint64_t(bs->clusterCount) << bs->sectorsPerClusterShift);
  if (fatEnd > bs->clusterHeapOffset) return ERR_BAD_LAYOUT;
  // Writers may leave sectors after the heap unused, never the other way round.
  if (heapEnd > bs->volumeLength) return ERR_BAD_LAYOUT;
  if (heapEnd > roomBytes >> bs->bytesPerSectorShift) return ERR_BAD_LAYOUT;
  return 0;
}
