// XFS browse object: the mounted geometry of one version 4 volume. It holds
// no buffers and is not changed after the mount, so listings and file reads
// only share read-only fields.
#pragma once
#include <cstdint>

#include "image/image.h"

struct XfsVolume {
  ImageHandle* image;          // not owned
  uint32_t partitionStart;     // 512-byte sectors from the start of the disk
  uint32_t blockSize;          // bytes per file-system block
  uint32_t agBlocks;           // blocks per allocation group
  uint8_t agBlockLog;          // log2 of blocks per AG, rounded up
  uint8_t inodesPerBlockLog;   // log2 of inodes per block
  uint64_t rootInode;
  uint16_t inodeSize;
  uint8_t dirBlockLog;         // log2 of directory block size in blocks
  uint8_t blockLog;            // log2 of the block size
  uint8_t hasFileType;         // directory entries carry a file-type byte
  uint32_t agCount;
  uint64_t dataBlocks;
};

XfsVolume* XfsVolumeNew();
void XfsVolumeInit(XfsVolume* volume);
// Checks the primary superblock (version 4 without checksums only) and the
// superblock copy and inode header of every AG, then fills the volume. The
// sector count is accepted for symmetry with the other drivers and not used.
int XfsMount(XfsVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
uint64_t XfsRootInode(const XfsVolume* volume);
// Zeroes the volume; the caller frees it with MemFree.
void XfsUnmount(XfsVolume* volume);

// --- Addressing inside the volume (used by the readers) ---------------------

// Reads `count` bytes at byteOffset from the start of the volume.
int XfsReadVolume(const XfsVolume* volume, uint64_t byteOffset, uint32_t count, void* buffer);
// An AG-encoded block number (AG above agBlockLog bits) as a linear block;
// false when the AG or the block in the AG does not exist.
bool XfsLinearBlock(const XfsVolume* volume, uint64_t agEncoded, uint64_t* linear);
// Byte offset of an inode from the start of the volume; false when the
// inode number points outside the volume.
bool XfsInodeByteOffset(const XfsVolume* volume, uint64_t inode, uint64_t* offset);
// Directory block size in bytes.
inline uint32_t XfsDirBlockSize(const XfsVolume* volume) { return volume->blockSize << volume->dirBlockLog; }
