// The XFS superblock: the first sector of the volume and of every allocation
// group (AG). Only the fields the driver uses are kept, in host order.
#pragma once
#include <cstdint>

// Bytes read: the fields below end with the second copy of the feature bits.
const uint32_t XFS_SUPERBLOCK_READ_SIZE = 208;
const uint32_t XFS_SUPERBLOCK_MAGIC = 0x58465342;  // "XFSB"

// Low nibble of the version word and the bits the driver cares about.
const uint16_t XFS_SB_VERSION_NUMBER_MASK = 0x000F;
const uint16_t XFS_SB_VERSION_DIRV2 = 0x2000;     // version 2 directories
const uint16_t XFS_SB_VERSION_MOREBITS = 0x8000;  // the second feature word is valid
// Second feature word: lazy counters, attr2, 32-bit project ids, file-type byte.
const uint32_t XFS_SB_FEATURES2_FTYPE = 0x00000200;
const uint32_t XFS_SB_FEATURES2_KNOWN = 0x00000002 | 0x00000008 | 0x00000080 | XFS_SB_FEATURES2_FTYPE;

struct XfsSuperblock {
  uint32_t magic;          // 0x00 "XFSB"
  uint32_t blockSize;      // 0x04 bytes per file-system block
  uint64_t dataBlocks;     // 0x08 blocks in the data section
  uint64_t rootInode;      // 0x38 inode number of the root directory
  uint32_t agBlocks;       // 0x54 blocks per allocation group (the last may be shorter)
  uint32_t agCount;        // 0x58 number of allocation groups
  uint16_t versionNum;     // 0x64 version in the low nibble, feature bits above
  uint16_t sectorSize;     // 0x66 bytes per sector (AG headers sit one sector apart)
  uint16_t inodeSize;      // 0x68 bytes per inode
  uint16_t inodesPerBlock; // 0x6A
  uint8_t blockLog;        // 0x78 log2 of the block size
  uint8_t sectorLog;       // 0x79 log2 of the sector size
  uint8_t inodeLog;        // 0x7A log2 of the inode size
  uint8_t inodesPerBlockLog;  // 0x7B log2 of inodes per block
  uint8_t agBlockLog;      // 0x7C log2 of blocks per AG, rounded up
  uint8_t dirBlockLog;     // 0xC0 log2 of directory block size in blocks
  uint32_t features2;      // 0xC8 second feature word
  uint32_t badFeatures2;   // 0xCC copy of it that old kernels wrote at the wrong place
};

// Converts the first XFS_SUPERBLOCK_READ_SIZE bytes of a superblock sector.
void XfsSuperblockToHost(const uint8_t* raw, XfsSuperblock* out);

// 0 when the superblock describes a volume this driver reads: a version 4
// volume with version 2 directories (no metadata checksums), sizes it can
// address. ERR_BAD_LAYOUT without the magic or with inconsistent geometry,
// ERR_UNSUPPORTED for a well-formed volume of a kind it does not read.
int XfsSuperblockCheck(const XfsSuperblock* sb);

// True when directory entries carry a file-type byte after the name.
bool XfsSuperblockHasFileType(const XfsSuperblock* sb);
