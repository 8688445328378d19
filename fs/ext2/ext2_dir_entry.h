// Directory entries: a directory block is a chain of variable-length records
// whose lengths add up to the block size.
#pragma once
#include <cstdint>

// The fixed part before the name.
const uint32_t EXT2_DIR_ENTRY_HEADER = 8;

struct Ext2DirEntryView {
  uint32_t inode;        // +0 u32 inode number; 0: an unused record (also htree nodes, checksum tails)
  uint16_t recordLength; // +4 u16 distance to the next record
  uint8_t nameLength;    // +6 u8 name length (+7 is the file type, not used)
  const uint8_t* name;   // +8 the name bytes, not terminated
};

// Decodes the record at `offset` of a directory block and checks it against
// the block: the header and the record fit, the length is a multiple of 4 and
// at least the header, and a used record holds a name of 1 byte or more.
// ERR_BAD_LAYOUT otherwise (a record length of 0 would never advance).
int Ext2ParseDirEntry(const uint8_t* block, uint32_t blockSize, uint32_t offset, Ext2DirEntryView* out);
