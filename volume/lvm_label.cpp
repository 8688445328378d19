// LVM2 label sector (in one of sectors 0-3 of the physical volume):
//   0   8   "LABELONE"
//   8   u64 number of the sector that holds the label
//   16  u32 checksum of bytes 20-511 of the sector
//   20  u32 offset of the PV header from the start of the sector
//   24  8   "LVM2 001"
// PV header:
//   0   32  PV UUID (ASCII, no dashes)
//   32  u64 device size
//   40      data area list {u64 offset, u64 size}..., ended by an offset of 0
//           metadata area list, same form, follows the data area terminator
// Metadata area header (first 512 bytes of the metadata area):
//   0   u32 checksum of bytes 4-511
//   4   16  magic " LVM2 x[5A%r0N*>"
//   20  u32 version, 1
//   24  u64 start of the area (from the PV start)
//   32  u64 size of the area
//   40      raw locations {u64 offset from the area start, u64 size, u32 checksum,
//           u32 flags}...; the first is the current metadata text
#include "volume/lvm_label.h"

#include <cstring>

#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "volume/lvm_checksum.h"

namespace {
constexpr uint32_t LOCATION_SIZE = 16;
// UUID, device size, one data area, its terminator, one metadata area, its terminator.
constexpr uint32_t PV_HEADER_SIZE = LVM_UUID_LENGTH + 8 + 4 * LOCATION_SIZE;
const char kLabelId[8] = {'L', 'A', 'B', 'E', 'L', 'O', 'N', 'E'};
const char kLabelType[8] = {'L', 'V', 'M', '2', ' ', '0', '0', '1'};
const char kMdaMagic[16] = {' ', 'L', 'V', 'M', '2', ' ', 'x', '[', '5', 'A', '%', 'r', '0', 'N', '*', '>'};

bool IsLabelSector(const uint8_t* sector, uint32_t index) {
  if (std::memcmp(sector, kLabelId, sizeof kLabelId) != 0) return false;
  if (Le64ToHost(ReadLe64(sector + 8)) != index) return false;
  if (LvmChecksum(LVM2_INITIAL_CRC, sector + 20, SECTOR_SIZE - 20) != Le32ToHost(ReadLe32(sector + 16))) return false;
  return std::memcmp(sector + 24, kLabelType, sizeof kLabelType) == 0;
}
}  // namespace

LvmDiskLocation LvmDiskLocationToHost(const uint8_t* bytes) {
  LvmDiskLocation location;
  location.offset = Le64ToHost(ReadLe64(bytes));
  location.size = Le64ToHost(ReadLe64(bytes + 8));
  return location;
}

bool LvmFindPvHeader(const uint8_t* scan, LvmPvHeader* header) {
  for (uint32_t k = 0; k < LVM_LABEL_SCAN_SECTORS; ++k) {
    const uint8_t* sector = scan + k * SECTOR_SIZE;
    if (!IsLabelSector(sector, k)) continue;
    // The PV header must lie wholly within the bytes read.
    uint64_t at = uint64_t(k) * SECTOR_SIZE + Le32ToHost(ReadLe32(sector + 20));
    if (at + PV_HEADER_SIZE > LVM_LABEL_SCAN_SIZE) return false;
    const uint8_t* pv = scan + at;
    std::memcpy(header->uuid, pv, LVM_UUID_LENGTH);
    const uint8_t* list = pv + LVM_UUID_LENGTH + 8;
    header->dataArea = LvmDiskLocationToHost(list);
    if (header->dataArea.offset == 0) return false;
    if (LvmDiskLocationToHost(list + LOCATION_SIZE).offset != 0) return false;
    header->metadataArea = LvmDiskLocationToHost(list + 2 * LOCATION_SIZE);
    if (header->metadataArea.offset == 0 || header->metadataArea.size == 0) return false;
    if (LvmDiskLocationToHost(list + 3 * LOCATION_SIZE).offset != 0) return false;
    return true;
  }
  return false;
}

bool LvmParseMdaHeader(const uint8_t* bytes, const LvmDiskLocation* area, LvmRawLocation* raw) {
  if (LvmChecksum(LVM2_INITIAL_CRC, bytes + 4, LVM_MDA_HEADER_SIZE - 4) != Le32ToHost(ReadLe32(bytes))) return false;
  if (std::memcmp(bytes + 4, kMdaMagic, sizeof kMdaMagic) != 0) return false;
  if (Le32ToHost(ReadLe32(bytes + 20)) != 1) return false;
  LvmDiskLocation self = LvmDiskLocationToHost(bytes + 24);
  if (self.offset != area->offset || self.size != area->size) return false;
  LvmDiskLocation text = LvmDiskLocationToHost(bytes + 40);
  raw->offset = text.offset;
  raw->size = text.size;
  raw->checksum = Le32ToHost(ReadLe32(bytes + 56));
  raw->flags = Le32ToHost(ReadLe32(bytes + 60));
  return true;
}
