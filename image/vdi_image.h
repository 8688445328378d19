// VirtualBox VDI images (IMG_VDI): a little-endian header, a block map and
// the stored blocks. A differencing VDI is opened with the explicit list of
// its parent files (nearest first), which supply the blocks it lacks.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;

enum { VDI_HEADER_SIZE = 472 };

struct VdiImage {
  ImageGeometry geometry;
  FileHandle file;             // owned
  uint8_t header[VDI_HEADER_SIZE];
  uint32_t* blockMap;          // blockCount entries, owned
  uint32_t blockCount;
  uint32_t blockSize;          // bytes of disk data per block
  uint32_t extraBytes;         // bytes stored before each block's data
  uint64_t blockStride;        // blockSize + extraBytes
  uint64_t dataOffset;         // file position of stored block 0
  VdiImage* parent;            // owned; null for none
};

VdiImage* VdiImageNew();
void VdiImageInit(VdiImage* r);
// Opens the image with parentCount parent files, nearest first (each file of
// the chain is opened with the paths that follow it). Parents go through the
// chain rules of parent_chain.h. On failure the record is closed.
int VdiImageOpen(VdiImage* r, const char* path, bool readOnly, uint32_t parentCount, const char* const* parentPaths,
                 ParentChain* namedBy);
int VdiImageOpenSingle(VdiImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int VdiImageRead(VdiImage* r, uint64_t offset, uint32_t count, void* buffer);
void VdiImageGetGeometry(const VdiImage* r, ImageGeometry* out);
void VdiImageClose(VdiImage* r);

int OpenAsVdi(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int VdiImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void VdiImageGeometryEntry(void* record, ImageGeometry* out);
void VdiImageCloseEntry(void* record);
