/*
 * Converts the big-endian per-AG headers into host structs and reads them from the image.
 * XfsReadSuperblock reads and checks the primary superblock at the partition start.
 * XfsReadAgHeaders finds an AG's first byte with XfsAgByteOffset, checks the superblock copy there
 * and then reads the AGF one sector and the AGI two sectors further on. Partition starts are in
 * 512-byte sectors.
 */
#include "fs/xfs/xfs_ag_headers.h"

#include "fs/xfs/xfs_superblock.h"
#include "image/error_code.h"
#include "image/image.h"
#include "support/byte_order.h"

// Only the fields in XfsAgFreeHeader are copied; the word at 0x18 has no field and is skipped.
void XfsAgFreeHeaderToHost(const uint8_t* raw, XfsAgFreeHeader* out) {
  out->magic = ReadBe32(raw + 0x00);
  out->version = ReadBe32(raw + 0x04);
  out->sequence = ReadBe32(raw + 0x08);
  out->length = ReadBe32(raw + 0x0C);
  out->byBlockRoot = ReadBe32(raw + 0x10);
  out->byCountRoot = ReadBe32(raw + 0x14);
  out->byBlockLevels = ReadBe32(raw + 0x1C);
  out->byCountLevels = ReadBe32(raw + 0x20);
}

void XfsAgInodeHeaderToHost(const uint8_t* raw, XfsAgInodeHeader* out) {
  out->magic = ReadBe32(raw + 0x00);
  out->version = ReadBe32(raw + 0x04);
  out->sequence = ReadBe32(raw + 0x08);
  out->length = ReadBe32(raw + 0x0C);
  out->count = ReadBe32(raw + 0x10);
  out->root = ReadBe32(raw + 0x14);
  out->level = ReadBe32(raw + 0x18);
  out->freeCount = ReadBe32(raw + 0x1C);
  out->newInode = ReadBe32(raw + 0x20);
  out->dirInode = ReadBe32(raw + 0x24);
}


// ag is widened first, so the product is formed in 64 bits: AG 3 with 1000 blocks of 4096 bytes
// starts at byte 12,288,000.
uint64_t XfsAgByteOffset(const XfsSuperblock* sb, uint32_t ag) {
  return uint64_t(ag) * sb->agBlocks * sb->blockSize;
}

int XfsReadSuperblock(ImageHandle* image, uint32_t partitionStart, XfsSuperblock* out) {
  uint8_t raw[XFS_SUPERBLOCK_READ_SIZE];
  int rc = ImageRead(image, uint64_t(partitionStart) * 512, sizeof raw, raw);
  if (rc != 0) return rc;
  XfsSuperblockToHost(raw, out);
  // out is filled even when the check fails, and the check's code is returned as is.
  return XfsSuperblockCheck(out);
}

int XfsReadAgHeaders(ImageHandle* image, uint32_t partitionStart, const XfsSuperblock* sb, uint32_t ag,
                     XfsAgFreeHeader* agf, XfsAgInodeHeader* agi) {
  uint64_t base = uint64_t(partitionStart) * 512 + XfsAgByteOffset(sb, ag);
  uint8_t raw[XFS_AGI_READ_SIZE];
  // Only the 4-byte magic of the AG's superblock copy is read, enough to show that ag and the
  // geometry land on an AG start.
  int rc = ImageRead(image, base, 4, raw);
  if (rc != 0) return rc;
  if (ReadBe32(raw) != XFS_SUPERBLOCK_MAGIC) return ERR_BAD_LAYOUT;
  // agf and agi may each be null to skip that header.
  if (agf) {
    // The one buffer is sized for the larger AGI read, so the 64-byte AGF read fits in it too.
    rc = ImageRead(image, base + sb->sectorSize, XFS_AGF_READ_SIZE, raw);
    if (rc != 0) return rc;
    XfsAgFreeHeaderToHost(raw, agf);
    if (agf->magic != XFS_AGF_MAGIC) return ERR_BAD_LAYOUT;
  }
  if (agi) {
    // 2ull keeps the sector offset in 64 bits.
    rc = ImageRead(image, base + 2ull * sb->sectorSize, XFS_AGI_READ_SIZE, raw);
    if (rc != 0) return rc;
    XfsAgInodeHeaderToHost(raw, agi);
    if (agi->magic != XFS_AGI_MAGIC) return ERR_BAD_LAYOUT;
  }
  return 0;
}
