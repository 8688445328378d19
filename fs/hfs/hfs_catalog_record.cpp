// Catalog leaf records: folder, file and the two thread records.
#include "fs/hfs/hfs_internal.h"
#include "support/byte_order.h"

namespace {
// BSD info (16 bytes):
//   0 u32 owner ID       9 u8  owner flags (0x20: compressed)
//   4 u32 group ID      10 u16 file mode
//   8 u8  admin flags   12 u32 special (hard links: the indirect node's number)
void BsdInfoToHost(const uint8_t* src, HfsBsdInfo* dst) {
  dst->ownerId = ReadBe32(src + 0);
  dst->groupId = ReadBe32(src + 4);
  dst->adminFlags = src[8];
  dst->ownerFlags = src[9];
  dst->fileMode = ReadBe16(src + 10);
  dst->special = ReadBe32(src + 12);
}
}  // namespace

// Folder record (88 bytes):
//   0 s16 record type 1      20 u32 attribute modification date
//   2 u16 flags              24 u32 access date
//   4 u32 valence            28 u32 backup date
//   8 u32 folder ID          32 BSD info (16)
//  12 u32 create date        48 Finder user info (16), 64 Finder info (16)
//  16 u32 content mod date   80 u32 text encoding, 84 reserved
// Dates are seconds since 1904-01-01 UTC.
void HfsFolderRecordToHost(const uint8_t* src, HfsFolderRecord* dst) {
  dst->recordType = int16_t(ReadBe16(src + 0));
  dst->flags = ReadBe16(src + 2);
  dst->valence = ReadBe32(src + 4);
  dst->folderId = ReadBe32(src + 8);
  dst->createDate = ReadBe32(src + 12);
  dst->contentModDate = ReadBe32(src + 16);
  dst->attributeModDate = ReadBe32(src + 20);
  dst->accessDate = ReadBe32(src + 24);
  dst->backupDate = ReadBe32(src + 28);
  BsdInfoToHost(src + 32, &dst->permissions);
  dst->textEncoding = ReadBe32(src + 80);
}

// File record (248 bytes):
//   0 s16 record type 2      32 BSD info (16)
//   2 u16 flags              48 u32 Finder file type
//   4 u32 reserved           52 u32 Finder creator
//   8 u32 file ID            56 u16 Finder flags, 58 location, 62 reserved
//  12 u32 create date        64 extended Finder info (16)
//  16 u32 content mod date   80 u32 text encoding, 84 reserved
//  20 u32 attribute mod date 88 data fork (80)
//  24 u32 access date       168 resource fork (80)
//  28 u32 backup date
void HfsFileRecordToHost(const uint8_t* src, HfsFileRecord* dst) {
  dst->recordType = int16_t(ReadBe16(src + 0));
  dst->flags = ReadBe16(src + 2);
  dst->fileId = ReadBe32(src + 8);
  dst->createDate = ReadBe32(src + 12);
  dst->contentModDate = ReadBe32(src + 16);
  dst->attributeModDate = ReadBe32(src + 20);
  dst->accessDate = ReadBe32(src + 24);
  dst->backupDate = ReadBe32(src + 28);
  BsdInfoToHost(src + 32, &dst->permissions);
  dst->fileType = ReadBe32(src + 48);
  dst->fileCreator = ReadBe32(src + 52);
  dst->finderFlags = ReadBe16(src + 56);
  dst->textEncoding = ReadBe32(src + 80);
  HfsForkDataToHost(src + 88, &dst->dataFork);
  HfsForkDataToHost(src + 168, &dst->resourceFork);
}

// Folder and file thread (10 + 2 x name length bytes):
//   0 s16 record type 3 or 4
//   2 s16 reserved
//   4 u32 parent ID of the folder or file
//   8 u16 name length, then the name (UTF-16BE)
bool HfsThreadRecordToHost(const uint8_t* src, uint32_t available, HfsThreadRecord* dst) {
  if (available < HFS_THREAD_RECORD_MIN_SIZE) return false;
  dst->recordType = int16_t(ReadBe16(src + 0));
  dst->parentId = ReadBe32(src + 4);
  return HfsUniStr255ToHost(src + 8, available - 8, &dst->name);
}
