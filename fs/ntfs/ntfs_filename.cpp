/*
 * Decodes the fixed fields of a $FILE_NAME value into a key whose name pointer stays inside the
 * caller's buffer, and compares that name with ASCII text. The comparison parses first, so a value
 * too short for its name never matches.
 */
#include "fs/ntfs/ntfs_filename.h"

#include <cstring>

#include "support/byte_order.h"

bool NtfsParseFileName(const uint8_t* value, uint32_t length, NtfsFileNameKey* out) {
  if (length < NTFS_FILE_NAME_HEADER) return false;
  out->creationTime = ReadLe64(value + 0x08);
  out->modificationTime = ReadLe64(value + 0x10);
  out->accessTime = ReadLe64(value + 0x20);
  out->realSize = ReadLe64(value + 0x30);
  out->attributes = ReadLe32(value + 0x38);
  out->nameLength = value[0x40];
  out->nameSpace = value[0x41];
  out->name = value + NTFS_FILE_NAME_HEADER;
  // The fields above are filled even when this fails, because the name length is only known once
  // the header has been read.
  return NTFS_FILE_NAME_HEADER + 2u * out->nameLength <= length;
}

bool NtfsFileNameIs(const uint8_t* value, uint32_t length, const char* name) {
  uint32_t len = uint32_t(std::strlen(name));
  NtfsFileNameKey key;
  if (!NtfsParseFileName(value, length, &key) || key.nameLength != len) return false;
  // Each UTF-16 unit must equal one byte of the text, so the match is case-sensitive.
  for (uint32_t i = 0; i < len; ++i)
    if (ReadLe16(key.name + 2 * i) != uint8_t(name[i])) return false;
  return true;
}
