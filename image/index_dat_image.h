// Index-plus-data floppy images: an index file ("2hd", "2dd", "2d") that
// describes every sector, and a data file beside it with the same base name
// and the extension ".DAT" that holds the stored sectors in order. Sectors
// that are not stored read as their fill byte.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;

// One sector of the disk, in disk order.
struct IndexDatSector {
  uint32_t dataIndex;  // stored sectors before this one
  uint8_t status;      // 0 stored in the data file, 1 not stored
  uint8_t fill;        // the bytes of a sector that is not stored
};

struct IndexDatImage {
  FileHandle indexFile;  // owned; null when closed
  FileHandle dataFile;   // owned; null when closed
  ImageGeometry geometry;
  IndexDatSector* sectors;  // owned; geometry.totalSectors entries
};

IndexDatImage* IndexDatImageNew();
void IndexDatImageInit(IndexDatImage* d);
int IndexDatImageOpen(IndexDatImage* d, const char* path, bool readOnly, ParentChain* namedBy);
int IndexDatImageRead(IndexDatImage* d, uint64_t offset, uint32_t count, void* buffer);
void IndexDatImageGetGeometry(const IndexDatImage* d, ImageGeometry* out);
void IndexDatImageClose(IndexDatImage* d);

// Table entries.
int OpenAsIndexDat(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int IndexDatImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void IndexDatImageGeometryEntry(void* record, ImageGeometry* out);
void IndexDatImageCloseEntry(void* record);
