// The older fixed-layout VHD readers: IMG_LEGACY_VHD_DYNAMIC (11) and
// IMG_LEGACY_VHD_DIFF (13). They fill their table slots, but no road opens
// them: detection never names them.
//
// Layout they assume:
//   0      footer copy (511 bytes are read), data offset 512
//   512    dynamic disk header (its first 40 bytes are read)
//   1536   block allocation table, big-endian u32 sector numbers,
//          0xFFFFFFFF = not allocated
//   entry x 512  a block: one 512-byte sector bitmap, then 2 MiB of data
//   end    the footer: the last (file size mod 512) bytes, or for a size
//          that is a multiple of 512 the 511 bytes from 512 before the end
// A differencing disk names its parent in the data of its eighth parent
// locator entry, a path used as it stands.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/bit_map.h"
#include "support/host_file.h"

struct ParentChain;

enum : uint32_t {
  LEGACY_VHD_HEADER_OFFSET = 512,
  LEGACY_VHD_HEADER_BYTES = 40,        // read of the dynamic header
  LEGACY_VHD_TABLE_OFFSET = 1536,
  LEGACY_VHD_BLOCK_SIZE = 0x200000,    // 2 MiB of data per block
  LEGACY_VHD_BITMAP_SIZE = 512,        // one sector of bitmap before each block
  LEGACY_VHD_FOOTER_BYTES = 511,
  LEGACY_VHD_LOCATOR_OFFSET = 1248,    // the 32 bytes that end with the eighth locator entry
  LEGACY_VHD_LOCATOR_BYTES = 32,
  LEGACY_VHD_PARENT_PATH_CAPACITY = 4608,
};

struct LegacyVhdDynamicImage {
  ImageGeometry geometry;
  FileHandle file;        // owned
  uint32_t* blockTable;   // blockCount entries in host order, owned
  uint8_t footer[512];    // the first 511 bytes of the file, as stored
  uint32_t blockCount;    // the header's max table entries
  // The sector bitmap of block bitmapBlock (-1: none held), so that a
  // differencing disk's reads do not fetch a block's bitmap for every piece.
  int64_t bitmapBlock;
  uint8_t bitmap[512];
};

struct LegacyVhdDiffImage {
  LegacyVhdDynamicImage image;
  ImageHandle* parent;    // owned; always set once open
};

// Footer checks are LegacyVhdCheckFooter (vhd_fixed.h).
// The first 40 header bytes: cookie "cxsparse", data offset all ones, table
// offset 1536, version 0x00010000, max table entries ceil(sizeMiB / 2) or one
// more, block size 2 MiB.
bool LegacyVhdCheckDynamicHeader(const uint8_t* header, uint64_t sizeMiB);
// The 32 bytes at file offset 1248: the eighth locator's platform data space
// (their big-endian u32 at 12) is 512.
bool LegacyVhdCheckLocator(const uint8_t* bytes);
// Bit `sector` of a block bitmap, most significant bit first.
inline bool LegacyVhdTestBit(uint32_t sector, const uint8_t* bitmap) { return TestBitMsbFirst(sector, bitmap); }
inline void LegacyVhdSetBit(uint32_t sector, uint8_t* bitmap) { SetBitMsbFirst(sector, bitmap); }

LegacyVhdDynamicImage* LegacyVhdDynamicImageNew();
void LegacyVhdDynamicImageInit(LegacyVhdDynamicImage* r);
// Opens read-only; on failure the record is closed.
int LegacyVhdDynamicImageOpen(LegacyVhdDynamicImage* r, const char* path, bool readOnly, ParentChain* namedBy);
// The checks and tables of the open on a file already opened (the record
// takes it, and closes it on failure).
int LegacyVhdDynamicImageOpenFile(LegacyVhdDynamicImage* r, FileHandle file);
int LegacyVhdDynamicImageRead(LegacyVhdDynamicImage* r, uint64_t offset, uint32_t count, void* buffer);
void LegacyVhdDynamicImageGetGeometry(const LegacyVhdDynamicImage* r, ImageGeometry* out);
void LegacyVhdDynamicImageClose(LegacyVhdDynamicImage* r);

LegacyVhdDiffImage* LegacyVhdDiffImageNew();
void LegacyVhdDiffImageInit(LegacyVhdDiffImage* r);
int LegacyVhdDiffImageOpen(LegacyVhdDiffImage* r, const char* path, bool readOnly, ParentChain* namedBy);
// As above; self describes the file for the open of the parent it names.
int LegacyVhdDiffImageOpenFile(LegacyVhdDiffImage* r, FileHandle file, ParentChain* self);
int LegacyVhdDiffImageRead(LegacyVhdDiffImage* r, uint64_t offset, uint32_t count, void* buffer);
void LegacyVhdDiffImageGetGeometry(const LegacyVhdDiffImage* r, ImageGeometry* out);
void LegacyVhdDiffImageClose(LegacyVhdDiffImage* r);

int OpenAsLegacyVhdDynamic(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsLegacyVhdDiff(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVhdDynamicImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void LegacyVhdDynamicImageGeometryEntry(void* record, ImageGeometry* out);
void LegacyVhdDynamicImageCloseEntry(void* record);
int LegacyVhdDiffImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void LegacyVhdDiffImageGeometryEntry(void* record, ImageGeometry* out);
void LegacyVhdDiffImageCloseEntry(void* record);
