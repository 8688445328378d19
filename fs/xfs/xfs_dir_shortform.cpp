// Short-form directory (data fork of a directory in local format):
//   header: u8 entry count; u8 count of entries with 8-byte inode numbers
//           (non-zero: every number is 8 bytes, else 4); parent inode number
//   entry:  u8 name length; u16 offset (hash order, not used); name bytes;
//           u8 file type when the volume has the file-type feature;
//           inode number of 4 or 8 bytes (big-endian)
// "." and ".." are not stored.
#include "fs/xfs/xfs_directory.h"
#include "fs/xfs/xfs_volume.h"
#include "image/error_code.h"
#include "support/byte_order.h"

namespace {

uint64_t ReadInodeNumber(const uint8_t* p, uint32_t size) {
  // 8-byte numbers keep 56 significant bits.
  return size == 8 ? ReadBe64(p) & 0x00FFFFFFFFFFFFFFull : ReadBe32(p);
}

}  // namespace

int XfsParseShortFormDirectory(XfsListing* listing, const uint8_t* fork, uint32_t forkSize) {
  if (forkSize < 6) return ERR_BAD_LAYOUT;
  uint32_t entryCount = fork[0];
  uint32_t inodeSize = fork[1] ? 8 : 4;
  uint32_t typeSize = listing->volume->hasFileType ? 1 : 0;
  uint32_t pos = 2 + inodeSize;
  if (pos > forkSize) return ERR_BAD_LAYOUT;
  for (uint32_t i = 0; i < entryCount; ++i) {
    if (forkSize - pos < 3) return ERR_BAD_LAYOUT;
    uint32_t nameLength = fork[pos];
    uint32_t entrySize = 3 + nameLength + typeSize + inodeSize;
    if (nameLength == 0 || entrySize > forkSize - pos) return ERR_BAD_LAYOUT;
    const uint8_t* name = fork + pos + 3;
    int rc = XfsListingAdd(listing, name, nameLength, ReadInodeNumber(name + nameLength + typeSize, inodeSize));
    if (rc != 0) return rc;
    pos += entrySize;
  }
  return 0;
}
