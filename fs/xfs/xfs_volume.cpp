/*
 * Builds the mounted geometry from the superblock and turns AG-encoded block and inode numbers
 * into byte offsets from the volume start. XfsMount reads the superblock and each AG's inode
 * header, then copies the fields the readers need; the addressing functions only read those
 * fields, and XfsReadVolume adds the partition start to every image read.
 */
#include "fs/xfs/xfs_volume.h"

#include <cstring>

#include "fs/xfs/xfs_ag_headers.h"
#include "fs/xfs/xfs_superblock.h"
#include "support/memory.h"

XfsVolume* XfsVolumeNew() { return static_cast<XfsVolume*>(MemAlloc(sizeof(XfsVolume))); }

void XfsVolumeInit(XfsVolume* volume) { std::memset(volume, 0, sizeof *volume); }

int XfsMount(XfsVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t /*sectorCount*/) {
  XfsSuperblock sb;
  int rc = XfsReadSuperblock(image, startSector, &sb);
  if (rc != 0) return rc;
  // All AGs are read before any field is written, so a failing mount leaves the volume as
  // XfsVolumeInit left it.
  for (uint32_t ag = 0; ag < sb.agCount; ++ag) {
    XfsAgInodeHeader agi;
    rc = XfsReadAgHeaders(image, startSector, &sb, ag, nullptr, &agi);
    if (rc != 0) return rc;
  }
  volume->image = image;
  volume->partitionStart = startSector;
  volume->blockSize = sb.blockSize;
  volume->agBlocks = sb.agBlocks;
  volume->agBlockLog = sb.agBlockLog;
  volume->inodesPerBlockLog = sb.inodesPerBlockLog;
  volume->rootInode = sb.rootInode;
  volume->inodeSize = sb.inodeSize;
  volume->dirBlockLog = sb.dirBlockLog;
  volume->blockLog = sb.blockLog;
  volume->hasFileType = XfsSuperblockHasFileType(&sb) ? 1 : 0;
  volume->agCount = sb.agCount;
  volume->dataBlocks = sb.dataBlocks;
  return 0;
}

uint64_t XfsRootInode(const XfsVolume* volume) { return volume->rootInode; }

void XfsUnmount(XfsVolume* volume) { std::memset(volume, 0, sizeof *volume); }

int XfsReadVolume(const XfsVolume* volume, uint64_t byteOffset, uint32_t count, void* buffer) {
  return ImageRead(volume->image, uint64_t(volume->partitionStart) * 512 + byteOffset, count, buffer);
}

// Example: agBlockLog 4, agBlocks 10, agEncoded 0x23 gives AG 2, block 3 in it, linear 2 * 10 + 3
// = 23.
bool XfsLinearBlock(const XfsVolume* volume, uint64_t agEncoded, uint64_t* linear) {
  uint64_t ag = agEncoded >> volume->agBlockLog;
  uint64_t inAg = agEncoded & ((uint64_t(1) << volume->agBlockLog) - 1);
  // agBlockLog is rounded up, so in-AG values from agBlocks up to the next power of two are
  // encodable but name no block.
  if (ag >= volume->agCount || inAg >= volume->agBlocks) return false;
  uint64_t block = ag * volume->agBlocks + inAg;
  // Catches blocks past the end of a shorter last AG.
  if (block >= volume->dataBlocks) return false;
  *linear = block;
  return true;
}

bool XfsInodeByteOffset(const XfsVolume* volume, uint64_t inode, uint64_t* offset) {
  // The low inodesPerBlockLog bits pick the inode in its block, the rest is the AG-encoded block.
  // Example: 8 inodes of 512 bytes per block, inode 0x1A3 is index 3 of encoded block 0x34, at
  // linear * blockSize + 1536.
  uint32_t index = uint32_t(inode & ((uint64_t(1) << volume->inodesPerBlockLog) - 1));
  uint64_t linear;
  if (!XfsLinearBlock(volume, inode >> volume->inodesPerBlockLog, &linear)) return false;
  *offset = linear * volume->blockSize + uint64_t(index) * volume->inodeSize;
  return true;
}
