// Bochs redologs ("Growing" and "Undoable"): a 512-byte header, a catalog of
// extents and the allocated extents, each a sector bitmap followed by the
// extent's sectors. An undoable redolog is read without its base image, so
// what it does not hold reads as zeros (unless BochsImageOpenBase gave it one).
//
// Header (little-endian):
//    0  32  "Bochs Virtual HD Image" and a NUL
//   32  16  "Redolog" and a NUL
//   48  16  "Growing" or "Undoable" and a NUL
//   64   4  version, 0x00010000
//   68   4  header size = file offset of the catalog
//   72   4  catalog entries, one per extent
//   76   4  bitmap size in bytes (the bitmap takes whole 512-byte sectors)
//   80   4  extent size in bytes (the data takes whole 512-byte sectors)
//   84   8  disk size in bytes (first place)
//   88   8  disk size in bytes (second place, overlapping the first)
// Catalog entry 0xFFFFFFFF: extent not allocated; n: the extent lies at
// header size + 4 x entries + n x (bitmap sectors + extent sectors) x 512.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;

enum { BOCHS_HEADER_SIZE = 512 };

struct BochsImage {
  ImageGeometry geometry;  // disk size / 512 sectors, 16 heads, 63 sectors per track, 512
  FileHandle file;         // owned
  uint8_t header[BOCHS_HEADER_SIZE];
  uint32_t* catalog;       // owned, host order
  uint8_t* bitmap;         // owned: the bits of one extent's sectors
  int64_t cachedExtent;    // whose bitmap is held, -1 for none (64 bits: any u32 index fits)
  uint32_t bitmapSectors;
  uint32_t extentSectors;
  uint32_t undoable;       // 0 "Growing", 1 "Undoable"
  ImageHandle* base;       // owned; null unless BochsImageOpenBase opened one
  // Kept from the header.
  uint32_t headerSize;
  uint32_t catalogEntries;
  uint32_t extentSize;     // bytes; reads split at its multiples
  uint32_t bitmapBytes;    // bytes of the bitmap read per extent
};

BochsImage* BochsImageNew();
void BochsImageInit(BochsImage* r);
int BochsImageOpen(BochsImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int BochsImageRead(BochsImage* r, uint64_t offset, uint32_t count, void* buffer);
void BochsImageGetGeometry(const BochsImage* r, ImageGeometry* out);
void BochsImageClose(BochsImage* r);
bool BochsImageIsUndoable(const BochsImage* r);
// Opens `path` read-only as the raw base image of an undoable redolog (data
// offset 0, the redolog's geometry); the record then owns it.
int BochsImageOpenBase(BochsImage* r, const char* path);

// Table slots of IMG_BOCHS.
int OpenAsBochs(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int BochsImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void BochsImageGeometryEntry(void* record, ImageGeometry* out);
void BochsImageCloseEntry(void* record);
