/*
 * Decodes one directory record and checks it against its block, so a caller can step from record
 * to record by record length.
 */
#include "fs/ext2/ext2_dir_entry.h"

#include "image/error_code.h"
#include "support/byte_order.h"

int Ext2ParseDirEntry(const uint8_t* block, uint32_t blockSize, uint32_t offset, Ext2DirEntryView* out) {
  // The offset is compared first so that blockSize - offset cannot wrap.
  if (offset > blockSize || blockSize - offset < EXT2_DIR_ENTRY_HEADER) return ERR_BAD_LAYOUT;
  const uint8_t* p = block + offset;
  out->inode = ReadLe32(p + 0);
  out->recordLength = ReadLe16(p + 4);
  out->nameLength = p[6];
  out->name = p + EXT2_DIR_ENTRY_HEADER;
  if (out->recordLength < EXT2_DIR_ENTRY_HEADER || out->recordLength % 4 != 0 ||
      out->recordLength > blockSize - offset)
    return ERR_BAD_LAYOUT;
  // A 12-byte record holds at most 4 name bytes.
  if (out->inode != 0 && (out->nameLength == 0 || out->nameLength > out->recordLength - EXT2_DIR_ENTRY_HEADER))
    return ERR_BAD_LAYOUT;
  return 0;
}
