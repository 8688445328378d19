// Numbered-chain images: fixed-size clusters behind a 256-byte header and a
// cluster table. The parent is found by name: the same path with its last
// character, a digit 1 to 9, one lower (disk.3 -> disk.2 -> ... -> disk.0),
// opened as the same type; it supplies the clusters the child does not hold.
//
// Header (little-endian):
//    0    4  magic 0x02468ACE
//    4    4  version, 1
//    8    4  cluster size in bytes, a power of two
//   12    4  cluster count = entries of the cluster table
//   16  240  (not read)
// Cluster table: u32 entries at 256; 0xFFFFFFFF: not allocated; n: the
// cluster lies at data offset + n x cluster size, where the data offset is
// 256 + 4 x cluster count rounded up to a multiple of the cluster size.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;

enum { CHAIN_HEADER_SIZE = 256 };

struct ChainImage {
  ImageGeometry geometry;  // cluster count x (cluster size / 512) sectors, 16, 63, 512
  FileHandle file;         // owned
  uint8_t header[CHAIN_HEADER_SIZE];
  uint32_t* clusterTable;  // owned, host order
  uint64_t dataOffset;
  ImageHandle* parent;     // owned, null for none
  uint32_t clusterSize;
  uint32_t clusterCount;
};

ChainImage* ChainImageNew();
void ChainImageInit(ChainImage* r);
int ChainImageOpen(ChainImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int ChainImageRead(ChainImage* r, uint64_t offset, uint32_t count, void* buffer);
void ChainImageGetGeometry(const ChainImage* r, ImageGeometry* out);
void ChainImageClose(ChainImage* r);

// Table slots of IMG_CHAIN.
int OpenAsChain(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int ChainImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void ChainImageGeometryEntry(void* record, ImageGeometry* out);
void ChainImageCloseEntry(void* record);
