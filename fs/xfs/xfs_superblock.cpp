#include "fs/xfs/xfs_superblock.h"

#include "image/error_code.h"
#include "support/byte_order.h"

void XfsSuperblockToHost(const uint8_t* raw, XfsSuperblock* out) {
  out->magic = ReadBe32(raw + 0x00);
  out->blockSize = ReadBe32(raw + 0x04);
  out->dataBlocks = ReadBe64(raw + 0x08);
  out->rootInode = ReadBe64(raw + 0x38);
  out->agBlocks = ReadBe32(raw + 0x54);
  out->agCount = ReadBe32(raw + 0x58);
  out->versionNum = ReadBe16(raw + 0x64);
  out->sectorSize = ReadBe16(raw + 0x66);
  out->inodeSize = ReadBe16(raw + 0x68);
  out->inodesPerBlock = ReadBe16(raw + 0x6A);
  out->blockLog = raw[0x78];
  out->sectorLog = raw[0x79];
  out->inodeLog = raw[0x7A];
  out->inodesPerBlockLog = raw[0x7B];
  out->agBlockLog = raw[0x7C];
  out->dirBlockLog = raw[0xC0];
  out->features2 = ReadBe32(raw + 0xC8);
  out->badFeatures2 = ReadBe32(raw + 0xCC);
}

namespace {

// log2 of a power of two in [1 << lo, 1 << hi], or -1.
int ExactLog2(uint32_t v, int lo, int hi) {
  for (int i = lo; i <= hi; ++i)
    if (v == (1u << i)) return i;
  return -1;
}

uint32_t Features2(const XfsSuperblock* sb) {
  if (!(sb->versionNum & XFS_SB_VERSION_MOREBITS)) return 0;
  // Some kernels wrote the word one slot late; the two are merged on mount.
  return sb->features2 | sb->badFeatures2;
}

}  // namespace

bool XfsSuperblockHasFileType(const XfsSuperblock* sb) { return (Features2(sb) & XFS_SB_FEATURES2_FTYPE) != 0; }

int XfsSuperblockCheck(const XfsSuperblock* sb) {
  if (sb->magic != XFS_SUPERBLOCK_MAGIC) return ERR_BAD_LAYOUT;
  // Version 5 has checksummed metadata with other block layouts; 1 to 3
  // predate version 2 directories. Only version 4 with them is read.
  uint32_t version = sb->versionNum & XFS_SB_VERSION_NUMBER_MASK;
  if (version != 4) return version >= 1 && version <= 5 ? ERR_UNSUPPORTED : ERR_BAD_LAYOUT;
  if (!(sb->versionNum & XFS_SB_VERSION_DIRV2)) return ERR_UNSUPPORTED;
  if (Features2(sb) & ~XFS_SB_FEATURES2_KNOWN) return ERR_UNSUPPORTED;

  // Sizes: the AG headers are one sector each, blocks hold whole sectors,
  // inodes fit whole into blocks, directory blocks are at most 64 KiB.
  int sectorLog = ExactLog2(sb->sectorSize, 9, 15);
  int blockLog = ExactLog2(sb->blockSize, 9, 16);
  int inodeLog = ExactLog2(sb->inodeSize, 8, 11);
  if (sectorLog < 0 || blockLog < 0 || inodeLog < 0) return ERR_UNSUPPORTED;
  if (sb->sectorLog != sectorLog || sb->blockLog != blockLog || sb->inodeLog != inodeLog) return ERR_BAD_LAYOUT;
  if (blockLog < sectorLog || inodeLog > blockLog) return ERR_UNSUPPORTED;
  if (sb->inodesPerBlockLog != blockLog - inodeLog || sb->inodesPerBlock != (1u << (blockLog - inodeLog)))
    return ERR_BAD_LAYOUT;
  if (sb->dirBlockLog > 16 - blockLog) return ERR_UNSUPPORTED;

  // AG geometry: every AG but the last is full, block numbers within an AG
  // fit into agBlockLog bits, and the usage map keeps a 32-bit block count.
  if (sb->agCount == 0 || sb->agBlocks == 0 || sb->dataBlocks == 0) return ERR_BAD_LAYOUT;
  if (sb->agBlockLog == 0 || sb->agBlockLog > 31) return ERR_BAD_LAYOUT;
  if (sb->agBlocks > (1u << sb->agBlockLog)) return ERR_BAD_LAYOUT;
  uint64_t full = uint64_t(sb->agCount) * sb->agBlocks;
  if (sb->dataBlocks > full || sb->dataBlocks <= full - sb->agBlocks) return ERR_BAD_LAYOUT;
  if (sb->dataBlocks > 0xFFFFFFFFull) return ERR_UNSUPPORTED;
  return 0;
}
