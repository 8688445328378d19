// The 2048-byte header at the start of every "COWD" file (u32 fields,
// little-endian; a sector is 512 bytes of this file):
//      0  magic 0x44574F43 ("COWD" in file order)
//      4  version: 3 for the pieces of a split set, 1 for a single file
//      8  flags: bit 0 a disk without parent, bit 3 a set of several pieces
//     12  sectors
//     16  grain size in sectors
//     20  grain directory sector (4)
//     24  grain directory entries (not read)
//     28  free sector (used by writers only)
//     32  root geometry: cylinders, heads, sectors per track (without parent)
//     32  parent file name, 1024 bytes, zero-terminated (with parent)
//   1056  parent generation
//   1060  generation
//   1636  saved generation
//   1640  adapter type, 4 bytes: "ide" and a zero, or "scsi"
//   1648  piece index (split sets, from 0)
//   1652  piece count (split sets)
//   1656  disk cylinders, heads, sectors per track, sectors (whole disk)
//   1676  piece size in sectors (4,192,256)
#pragma once
#include <cstdint>

enum {
  COWD_MAGIC = 0x44574F43,
  COWD_HEADER_SIZE = 2048,
  COWD_PARENT_NAME_OFFSET = 32,
  COWD_PARENT_NAME_SIZE = 1024,
  COWD_DIRECTORY_SECTOR = 4,
  COWD_SET_GRAIN_SECTORS = 128,
  COWD_PIECE_SECTORS = 4192256,  // 0x3FF800
  COWD_FLAGS_ONE_PIECE = 19,
  COWD_FLAGS_SEVERAL_PIECES = 27,
  COWD_FLAGS_ONE_PIECE_CHILD = 18,
  COWD_FLAGS_SEVERAL_PIECES_CHILD = 26,
};

struct CowdHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t flags;
  uint32_t sectors;
  uint32_t grainSize;
  uint32_t directorySector;
  uint32_t freeSector;
  uint32_t rootCylinders;
  uint32_t rootHeads;
  uint32_t rootSectorsPerTrack;
  uint8_t parentName[COWD_PARENT_NAME_SIZE];
  uint32_t parentGeneration;
  uint32_t generation;
  uint32_t savedGeneration;
  uint8_t adapterType[4];
  uint32_t pieceIndex;
  uint32_t pieceCount;
  uint32_t diskCylinders;
  uint32_t diskHeads;
  uint32_t diskSectorsPerTrack;
  uint32_t diskSectors;
  uint32_t pieceSize;
};

void CowdHeaderParse(const uint8_t* bytes, CowdHeader* out);
