// The per-AG headers that follow the AG's superblock copy, one sector each:
// the free-space header (AGF) in sector 1, the inode header (AGI) in sector 2
// and the free list (AGFL) in sector 3.
#pragma once
#include <cstdint>

const uint32_t XFS_AGF_MAGIC = 0x58414746;  // "XAGF"
const uint32_t XFS_AGI_MAGIC = 0x58414749;  // "XAGI"
const uint32_t XFS_AGF_READ_SIZE = 64;
const uint32_t XFS_AGI_READ_SIZE = 296;

struct XfsAgFreeHeader {
  uint32_t magic;        // 0x00 "XAGF"
  uint32_t version;      // 0x04
  uint32_t sequence;     // 0x08 AG number
  uint32_t length;       // 0x0C blocks in this AG
  uint32_t byBlockRoot;  // 0x10 root block (in the AG) of the by-block free-space B+tree
  uint32_t byCountRoot;  // 0x14 root of the by-count tree (not used)
  uint32_t byBlockLevels;  // 0x1C levels of the by-block tree
  uint32_t byCountLevels;  // 0x20
};

struct XfsAgInodeHeader {
  uint32_t magic;     // 0x00 "XAGI"
  uint32_t version;   // 0x04
  uint32_t sequence;  // 0x08
  uint32_t length;    // 0x0C
  uint32_t count;     // 0x10 allocated inodes
  uint32_t root;      // 0x14 inode B+tree root
  uint32_t level;     // 0x18
  uint32_t freeCount; // 0x1C
  uint32_t newInode;  // 0x20
  uint32_t dirInode;  // 0x24
};

void XfsAgFreeHeaderToHost(const uint8_t* raw, XfsAgFreeHeader* out);
void XfsAgInodeHeaderToHost(const uint8_t* raw, XfsAgInodeHeader* out);

struct ImageHandle;
struct XfsSuperblock;

// Reads, converts and checks the primary superblock of the volume at
// partitionStart (512-byte sectors): the read status, or XfsSuperblockCheck's.
int XfsReadSuperblock(ImageHandle* image, uint32_t partitionStart, XfsSuperblock* out);

// Reads AG `ag`'s superblock copy (magic "XFSB" required) and, when asked
// for, its AGF and AGI (magics required). The read status or ERR_BAD_LAYOUT.
int XfsReadAgHeaders(ImageHandle* image, uint32_t partitionStart, const XfsSuperblock* sb, uint32_t ag,
                     XfsAgFreeHeader* agf, XfsAgInodeHeader* agi);

// Byte offset of AG `ag`'s first block from the start of the volume.
uint64_t XfsAgByteOffset(const XfsSuperblock* sb, uint32_t ag);
