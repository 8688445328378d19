/*
 * Decodes block group descriptors and reads them from the table that starts in the block after the
 * superblock's. The single reader costs one image read per group. The piece reader keeps a window
 * of consecutive descriptors in the caller's buffer and refills it, starting at the wanted group,
 * only when that group is not already held.
 */
#include "fs/ext2/ext2_group_desc.h"

#include "support/byte_order.h"

void Ext2ParseGroupDescriptor(const uint8_t* raw, uint32_t descriptorSize, Ext2GroupDescriptor* out) {
  out->blockBitmap = ReadLe32(raw + 0x00);
  out->inodeBitmap = ReadLe32(raw + 0x04);
  out->inodeTable = ReadLe32(raw + 0x08);
  out->freeBlocks = ReadLe16(raw + 0x0C);
  out->flags = ReadLe16(raw + 0x12);
  // Only descriptors of 64 bytes or more carry the upper halves, at 0x20 to 0x2C.
  if (descriptorSize >= 64) {
    out->blockBitmap |= uint64_t(ReadLe32(raw + 0x20)) << 32;
    out->inodeBitmap |= uint64_t(ReadLe32(raw + 0x24)) << 32;
    out->inodeTable |= uint64_t(ReadLe32(raw + 0x28)) << 32;
    out->freeBlocks |= uint32_t(ReadLe16(raw + 0x2C)) << 16;
  }
}

namespace {
uint64_t DescriptorOffset(uint32_t startSector, const Ext2Superblock* sb, uint32_t group) {
  // With firstDataBlock 1 the table starts in block 2; with 32-byte descriptors, group 3 lies 96
  // bytes in.
  return Ext2BlockOffset(startSector, sb->blockSize, sb->firstDataBlock + 1) + uint64_t(group) * sb->descriptorSize;
}
}  // namespace

int Ext2ReadGroupDescriptor(ImageHandle* image, uint32_t startSector, const Ext2Superblock* sb, uint32_t group,
                            Ext2GroupDescriptor* out) {
  if (group >= sb->groupCount) return ERR_BAD_LAYOUT;
  uint8_t raw[64];
  // Only the first 64 bytes are decoded, so a larger descriptor is cut to fit raw.
  uint32_t size = sb->descriptorSize < 64 ? sb->descriptorSize : 64;
  int rc = ImageRead(image, DescriptorOffset(startSector, sb, group), size, raw);
  if (rc != 0) return rc;
  Ext2ParseGroupDescriptor(raw, sb->descriptorSize, out);
  return 0;
}

int Ext2ReadGroupDescriptorInPiece(ImageHandle* image, uint32_t startSector, const Ext2Superblock* sb, uint32_t group,
                                   Ext2DescriptorPiece* piece, Ext2GroupDescriptor* out) {
  if (group >= sb->groupCount) return ERR_BAD_LAYOUT;
  if (group < piece->firstGroup || group - piece->firstGroup >= piece->groups) {
    // Descriptors are at most 1024 bytes, so a piece holds at least 64.
    uint32_t count = EXT2_DESCRIPTOR_PIECE_BYTES / sb->descriptorSize;
    // The count is clamped so the read never runs past the last group's descriptor.
    if (count > sb->groupCount - group) count = sb->groupCount - group;
    // The count is cleared before reading, so a failed read leaves an empty piece rather than one
    // naming stale bytes.
    piece->groups = 0;
    int rc = ImageRead(image, DescriptorOffset(startSector, sb, group), count * sb->descriptorSize, piece->bytes);
    if (rc != 0) return rc;
    piece->firstGroup = group;
    piece->groups = count;
  }
  Ext2ParseGroupDescriptor(piece->bytes + size_t(group - piece->firstGroup) * sb->descriptorSize, sb->descriptorSize,
                           out);
  return 0;
}
