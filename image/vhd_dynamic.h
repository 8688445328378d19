// Dynamic and differencing VHD images (IMG_VHD): footer copy, dynamic disk
// header, block allocation table, and data blocks that each start with a
// sector bitmap. A differencing disk names its parent (any image format) in
// UTF-16; the parent supplies every sector the child does not hold.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/parent_fill.h"
#include "image/vhd_format.h"
#include "support/host_file.h"

struct ParentChain;

// What a differencing disk does about its parent.
enum VhdParentPolicy {
  VHD_PARENT_REQUIRED = 0,  // the parent must open, else its code is returned
  VHD_PARENT_OPTIONAL = 1,  // a parent that fails to open is dropped
  VHD_PARENT_IGNORED = 2,   // no parent is opened; locators are not checked
};

struct VhdImage {
  ImageGeometry geometry;
  FileHandle file;          // owned
  uint32_t* blockTable;     // blockCount entries in host order, owned
  // Sector bitmaps in a direct-mapped cache (block b in slot b mod bitmapSlots),
  // so that reads going back and forth between blocks do not re-read them.
  uint8_t* bitmapCache;     // bitmapSlots x bitmapSize bytes, owned
  int64_t* slotBlock;       // per slot the block whose bitmap it holds, -1 for none; owned
  uint32_t bitmapSlots;
  uint8_t* bitmap;          // the bitmap found last (inside bitmapCache)
  VhdFooter footer;         // the footer at the end of the file
  uint32_t blockSize;       // bytes, a power of two >= 512
  uint32_t sectorsPerBlock;
  uint32_t blockCount;
  uint64_t tableOffset;
  uint64_t footerOffset;    // file size minus footer length
  uint32_t footerLength;    // 512 or 511
  uint32_t bitmapSize;      // bytes of sector bitmap before each block's data
  ImageHandle* parent;      // owned; null without a parent
};

VhdImage* VhdImageNew();
void VhdImageInit(VhdImage* r);
// Opens the file (named by the image of namedBy, or chosen by the caller when
// it is null). parentPath, when not null, receives the resolved parent path
// (empty without a parent) in parentPathCapacity bytes. On failure the record
// is closed.
int VhdImageOpen(VhdImage* r, const char* path, bool readOnly, char* parentPath, uint32_t parentPathCapacity,
                 int parentPolicy, ParentChain* namedBy);
int VhdImageOpenWithPolicy(VhdImage* r, const char* path, bool readOnly, int parentPolicy, ParentChain* namedBy);
int VhdImageOpenStrict(VhdImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int VhdImageRead(VhdImage* r, uint64_t offset, uint32_t count, void* buffer);
void VhdImageGetGeometry(const VhdImage* r, ImageGeometry* out);
// Closes the file and the parent chain and clears the record.
void VhdImageClose(VhdImage* r);

// One piece [offsetInBlock, + length) of an allocated block whose sector
// bitmap is `bitmap` (bit s, most significant first, set: sector s is stored
// at dataPosition + s x 512): runs of stored sectors join `run` as pieces of
// its file, the others as pieces of its parent at virtualBlock + offset (zeros
// without a parent). The caller flushes the run.
int VhdReadSectorRuns(PieceRun* run, const uint8_t* bitmap, uint64_t dataPosition, uint64_t virtualBlock,
                      uint32_t offsetInBlock, uint32_t length, uint8_t* dst);

// Table entries of IMG_VHD, and the "vhd" extension candidate with the
// caller's parent policy.
int OpenAsVhd(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsVhdWithPolicy(ImageHandle* h, const char* path, bool readOnly, int parentPolicy, ParentChain* namedBy);
int VhdImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void VhdImageGeometryEntry(void* record, ImageGeometry* out);
void VhdImageCloseEntry(void* record);
