// $FILE_NAME value, also the key of a directory index entry.
//   +0x00 u64 parent directory reference
//   +0x08 u64 creation time         +0x10 u64 modification time
//   +0x18 u64 MFT change time       +0x20 u64 access time   (FILETIMEs)
//   +0x28 u64 allocated size        +0x30 u64 real size
//   +0x38 u32 file attribute flags  +0x3C u32 reparse/EA
//   +0x40 u8 name length (UTF-16 units)
//   +0x41 u8 name space             +0x42 name, UTF-16LE
#pragma once
#include <cstdint>

struct NtfsFileNameKey {
  uint64_t creationTime;
  uint64_t modificationTime;
  uint64_t accessTime;
  uint64_t realSize;
  uint32_t attributes;
  uint8_t nameLength;
  uint8_t nameSpace;
  const uint8_t* name;  // inside the value
};

const uint32_t NTFS_FILE_NAME_HEADER = 0x42;

// False when the value is too short for its header or its name.
bool NtfsParseFileName(const uint8_t* value, uint32_t length, NtfsFileNameKey* out);

// True when the $FILE_NAME value is whole and its name is the given ASCII text.
bool NtfsFileNameIs(const uint8_t* value, uint32_t length, const char* name);
