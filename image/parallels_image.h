// Parallels expanding disk images ("WithoutFreeSpace"): a 64-byte header, a
// table of u32 block positions and the allocated blocks, all in one file.
// The header and table layout is shared with the "Compressed" layer files of
// Parallels disk bundles (parallels_layer.h).
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/image_geometry.h"
#include "support/host_file.h"

struct ParentChain;

enum {
  PARALLELS_HEADER_SIZE = 64,
};

// The header fields, little-endian on disk:
//    0  16  signature "WithoutFreeSpace", no terminator
//   16   4  version (not read)
//   20   4  heads
//   24   4  cylinders
//   28   4  sectors per block (block size = x 512; also sectors per track)
//   32   4  block table entries (u32 each, right after the header)
//   36   8  total sectors (bundle layer files only, low 32 bits)
//   44   4  (not read)
//   48   4  data offset in sectors (bundle layer files only)
//   52  12  (not read)
struct ParallelsHeader {
  uint32_t heads;
  uint32_t cylinders;
  uint32_t sectorsPerBlock;
  uint32_t tableEntries;
  uint32_t totalSectors;  // low half of the 64-bit field
  uint32_t dataOffset;    // sectors
};

// False when the signature is not "WithoutFreeSpace".
bool ParallelsHeaderParse(const uint8_t bytes[PARALLELS_HEADER_SIZE], ParallelsHeader* out);
// Bytes the header and table are taken to occupy: (4 x entries + 65) rounded
// down to 512, plus 512 (so one sector more when 64 + 4 x entries is already
// a multiple of 512).
uint64_t ParallelsTableEnd(uint32_t entries);
// Block size in bytes for a sectors-per-block value; false for 0 or a block
// of 4 GiB or more.
bool ParallelsBlockSize(uint32_t sectorsPerBlock, uint32_t* blockSize);
// Allocates and reads the block table at offset 64 (ERR_NO_MEMORY,
// ERR_READ_FAILED); *allocated counts the non-zero entries. The caller has
// checked that the file holds the table (so the allocation is bounded by the
// file's size).
int ParallelsLoadBlockTable(FileHandle f, uint32_t entries, uint32_t** table, uint32_t* allocated);
// True when every allocated block (entry e at (e + baseSectors) x 512) lies
// within a file of fileSize bytes.
bool ParallelsBlocksInside(const uint32_t* table, uint32_t entries, uint64_t baseSectors, uint32_t blockSize,
                           uint64_t fileSize);

struct ParallelsImage {
  ImageGeometry geometry;  // cylinders x heads x sectors per block sectors of 512 bytes
  FileHandle file;         // owned
  uint32_t* blockTable;    // owned; host order; 0 = not allocated, else the block's sector in the file
  uint32_t blockSize;      // bytes
  uint32_t sectorsPerBlock;
  uint32_t tableEntries;   // at least one per block of the disk
};

ParallelsImage* ParallelsImageNew();
void ParallelsImageInit(ParallelsImage* r);
int ParallelsImageOpen(ParallelsImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int ParallelsImageRead(ParallelsImage* r, uint64_t offset, uint32_t count, void* buffer);
void ParallelsImageGetGeometry(const ParallelsImage* r, ImageGeometry* out);
void ParallelsImageClose(ParallelsImage* r);

// Table slots of IMG_PARALLELS.
int OpenAsParallels(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int ParallelsImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void ParallelsImageGeometryEntry(void* record, ImageGeometry* out);
void ParallelsImageCloseEntry(void* record);
