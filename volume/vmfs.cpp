// VMFS volume header at partition byte 0x100000 (1 MiB):
//   0  u32 magic 0xC001D00D, then the rest of the 162-byte header; 148 more bytes of
//      volume information follow at 1 MiB + 512.
// File-system descriptor 2 MiB past the descriptor base (0x1100000 into the partition):
//   0  u32 magic 0x2FABF15E, 221 bytes read.
#include "volume/vmfs.h"

#include "support/byte_order.h"
#include "support/memory.h"

struct VmfsUsageMap {
  uint8_t unused;
};

namespace {
constexpr uint32_t VMFS_HEADER_MAGIC = 0xC001D00D;
constexpr uint32_t VMFS_FS_DESCRIPTOR_MAGIC = 0x2FABF15E;
constexpr uint64_t VMFS_HEADER_OFFSET = 1u << 20;
constexpr uint32_t VMFS_HEADER_SIZE = 162;
constexpr uint32_t VMFS_VOLUME_INFO_SIZE = 148;
constexpr uint64_t VMFS_FS_DESCRIPTOR_BASE = 0x1100000;
constexpr uint64_t VMFS_FS_DESCRIPTOR_DISTANCE = 2u << 20;
constexpr uint32_t VMFS_FS_DESCRIPTOR_SIZE = 221;
}  // namespace

VmfsUsageMap* VmfsUsageNew() { return static_cast<VmfsUsageMap*>(MemAlloc(sizeof(VmfsUsageMap))); }
void VmfsUsageInit(VmfsUsageMap*) {}
int VmfsUsageOpen(VmfsUsageMap*, ImageHandle*, uint32_t, uint32_t) { return ERR_UNSUPPORTED; }
int VmfsUsageIsUsed(VmfsUsageMap*, uint32_t, uint32_t, uint8_t*, uint32_t) { return ERR_UNSUPPORTED; }
void VmfsUsageClose(VmfsUsageMap*) {}

int VmfsCheckFsDescriptor(ImageHandle* image, uint64_t baseOffset) {
  uint8_t descriptor[VMFS_FS_DESCRIPTOR_SIZE];
  int rc = ImageRead(image, baseOffset + VMFS_FS_DESCRIPTOR_DISTANCE, sizeof descriptor, descriptor);
  if (rc != 0) return rc;
  if (Le32ToHost(ReadLe32(descriptor)) != VMFS_FS_DESCRIPTOR_MAGIC) return ERR_BAD_LAYOUT;
  return 0;
}

int VmfsProbe(ImageHandle* image, uint32_t startSector) {
  uint64_t partition = uint64_t(startSector) * 512;
  uint8_t header[VMFS_HEADER_SIZE];
  int rc = ImageRead(image, partition + VMFS_HEADER_OFFSET, sizeof header, header);
  if (rc != 0) return rc;
  if (Le32ToHost(ReadLe32(header)) != VMFS_HEADER_MAGIC) return ERR_BAD_LAYOUT;
  uint8_t info[VMFS_VOLUME_INFO_SIZE];
  rc = ImageRead(image, partition + VMFS_HEADER_OFFSET + 512, sizeof info, info);
  if (rc != 0) return rc;
  // The descriptor lies inside this partition, not at a fixed place on the disk.
  rc = VmfsCheckFsDescriptor(image, partition + VMFS_FS_DESCRIPTOR_BASE);
  if (rc != 0) return rc;
  return ERR_UNSUPPORTED;
}
