// Track-map floppy images: a 162-byte header with a media code and one
// presence flag per track, then the stored tracks, either every track in its
// place or only the present ones in track order. Absent tracks read as zeros.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;

enum {
  DCP_HEADER_SIZE = 162,
  DCP_MAX_TRACKS = 160,
};

struct DcpImage {
  FileHandle file;  // owned; null when closed
  ImageGeometry geometry;
  uint8_t present[DCP_MAX_TRACKS];      // 1 stored, 0 absent
  uint8_t storedIndex[DCP_MAX_TRACKS];  // place among the stored tracks
  uint32_t trackCount;
  uint32_t trackSize;                   // bytes
};

DcpImage* DcpImageNew();
void DcpImageInit(DcpImage* d);
int DcpImageOpen(DcpImage* d, const char* path, bool readOnly, ParentChain* namedBy);
int DcpImageRead(DcpImage* d, uint64_t offset, uint32_t count, void* buffer);
void DcpImageGetGeometry(const DcpImage* d, ImageGeometry* out);
void DcpImageClose(DcpImage* d);

// Table entries.
int OpenAsDcp(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int DcpImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void DcpImageGeometryEntry(void* record, ImageGeometry* out);
void DcpImageCloseEntry(void* record);
