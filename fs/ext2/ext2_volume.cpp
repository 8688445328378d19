// Mounting, and block and inode access.
#include <cstring>

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_group_desc.h"
#include "fs/ext2/ext2_internal.h"
#include "support/memory.h"

Ext2Volume* Ext2VolumeNew() { return static_cast<Ext2Volume*>(MemAlloc(sizeof(Ext2Volume))); }

void Ext2VolumeInit(Ext2Volume* volume) { std::memset(volume, 0, sizeof(*volume)); }

// Everything that can fail runs before any field of `volume` is written, so a failed mount leaves
// it as it was.
int Ext2Mount(Ext2Volume* volume, ImageHandle* image, uint32_t startSector, uint32_t /*sectorCount*/) {
  Ext2Superblock sb;
  int rc = Ext2ReadSuperblock(image, startSector, &sb);
  if (rc != 0) return rc;
  // Ext2ReadInode reads each inode whole into a 256-byte buffer, so other sizes are refused here.
  if (sb.inodeSize != 128 && sb.inodeSize != 256) return ERR_BAD_LAYOUT;
  uint8_t* scratch = static_cast<uint8_t*>(MemAlloc(sb.blockSize));
  if (!scratch) return ERR_NO_MEMORY;
  volume->image = image;
  volume->startSector = startSector;
  volume->inodesPerGroup = sb.inodesPerGroup;
  volume->blockSize = sb.blockSize;
  volume->firstDataBlock = sb.firstDataBlock;
  volume->blocksPerGroup = sb.blocksPerGroup;
  volume->inodeSize = sb.inodeSize;
  // Block pointers are 32 bits wide, so a 1 KiB block holds 256 of them.
  volume->pointersPerBlock = sb.blockSize / 4;
  volume->scratch = scratch;
  volume->superblock = sb;
  return 0;
}

void Ext2Unmount(Ext2Volume* volume) {
  MemFree(volume->scratch);
  // Zeroing also clears the cached inode table group.
  Ext2VolumeInit(volume);
}

int Ext2ReadBlocks(Ext2Volume* volume, uint64_t block, uint32_t count, void* buffer) {
  if (!Ext2BlockInVolume(volume, block, count)) return ERR_BAD_LAYOUT;
  uint64_t bytes = uint64_t(count) * volume->blockSize;
  // The byte count must fit the 32-bit length passed on; with 4 KiB blocks that is at most
  // 1,048,575 blocks per call.
  if (bytes > 0xFFFFFFFFull) return ERR_OUT_OF_RANGE;
  return ImageRead(volume->image, Ext2BlockOffset(volume->startSector, volume->blockSize, block), uint32_t(bytes),
                   buffer);
}

int Ext2ReadInode(Ext2Volume* volume, uint32_t number, Ext2Inode* out) {
  const Ext2Superblock* sb = &volume->superblock;
  // The highest valid number is the smaller of the groups' total capacity and s_inodes_count.
  uint64_t lastInode = uint64_t(sb->inodesPerGroup) * sb->groupCount;
  if (sb->inodesCount < lastInode) lastInode = sb->inodesCount;
  if (number == 0 || number > lastInode) return ERR_BAD_LAYOUT;
  // Numbers start at 1: with 8192 inodes per group, inode 8193 is group 1, index 0.
  uint32_t group = (number - 1) / volume->inodesPerGroup;
  uint32_t index = (number - 1) % volume->inodesPerGroup;
  int rc;
  // A one-entry cache keyed by group + 1, so the zeroed value 0 means nothing is cached.
  if (volume->cachedGroupPlusOne != group + 1) {
    Ext2GroupDescriptor gd;
    rc = Ext2ReadGroupDescriptor(volume->image, volume->startSector, sb, group, &gd);
    if (rc != 0) return rc;
    volume->cachedGroupPlusOne = group + 1;
    volume->cachedInodeTable = gd.inodeTable;
  }
  uint64_t inodeTable = volume->cachedInodeTable;
  uint64_t byteInTable = uint64_t(index) * volume->inodeSize;
  uint64_t block = inodeTable + byteInTable / volume->blockSize;
  if (inodeTable == 0 || !Ext2BlockInVolume(volume, block, 1)) return ERR_BAD_LAYOUT;
  // Mount admits 128- and 256-byte inodes only; the whole inode is read.
  uint8_t raw[EXT2_INODE_MAX_READ_SIZE];
  // After Mount this is always inodeSize. For example, with 256-byte inodes and 4 KiB blocks,
  // index 20 is byte 5120, which is block table + 1 at offset 1024.
  uint32_t rawSize = volume->inodeSize <= EXT2_INODE_MAX_READ_SIZE ? volume->inodeSize : EXT2_INODE_MAX_READ_SIZE;
  uint64_t offset = Ext2BlockOffset(volume->startSector, volume->blockSize, block) + byteInTable % volume->blockSize;
  rc = ImageRead(volume->image, offset, rawSize, raw);
  if (rc != 0) return rc;
  Ext2ParseInode(raw, rawSize, (sb->featureIncompat & EXT2_INCOMPAT_LARGEDIR) != 0, out);
  return 0;
}
