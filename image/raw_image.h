// Images whose disk is the sectors in order at a fixed offset of one file:
// IMG_RAW and every headered or headerless type built on it.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;

struct RawImage {
  FileHandle file;       // null when closed
  uint32_t dataOffset;   // byte offset of sector 0 in the file
  ImageGeometry geometry;
};

RawImage* RawImageNew();
void RawImageInit(RawImage* r);
void RawImageSet(RawImage* r, FileHandle file, uint32_t dataOffset, ImageGeometry geometry);
FileHandle RawImageFile(const RawImage* r);
void RawImageClose(RawImage* r);

// Opens the file as a raw disk of the given geometry: ERR_OPEN_FAILED, then
// ERR_OUT_OF_RANGE for a zero or impossible geometry, ERR_SIZE_UNKNOWN, and
// ERR_BAD_FORMAT when the file is shorter than the disk.
int RawImageOpenWithGeometry(RawImage* r, const char* path, bool readOnly, uint32_t dataOffset,
                             ImageGeometry geometry, ParentChain* namedBy);
// Reads the image's ".mxi" descriptor and opens the image with its geometry.
int MxiImageOpen(RawImage* r, const char* imagePath, bool readOnly, ParentChain* namedBy);

int RawImageRead(RawImage* r, uint64_t offset, uint32_t count, void* buffer);
void RawImageGetGeometry(const RawImage* r, ImageGeometry* out);

// The first step of every headered type's open: opens the image's file
// (ParentChainOpenFile) and reads `size` bytes at offset 0 into `header`
// (ERR_READ_FAILED, also for a shorter file, with the file closed again).
int RawImageOpenHeader(const char* path, ParentChain* namedBy, void* header, uint32_t size, FileHandle* out);
// The last step: on rc == 0 stores file, data offset and geometry in the
// record; otherwise closes the file and clears the record. Returns rc.
int RawImageFinishOpen(RawImage* r, FileHandle file, int rc, uint32_t dataOffset, ImageGeometry geometry);
// Headerless types recognised by one exact file size: opens the file and
// keeps it with `geometry` when it is `fileSize` bytes long (ERR_SIZE_UNKNOWN,
// ERR_BAD_FORMAT otherwise).
int RawImageOpenExactSize(RawImage* r, const char* path, ParentChain* namedBy, uint64_t fileSize,
                          ImageGeometry geometry);

// Table entries shared by every type that keeps a RawImage.
int RawImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void RawImageGeometryEntry(void* record, ImageGeometry* out);
void RawImageCloseEntry(void* record);

// Opens a RawImage-based type: allocates and clears the record, runs `open`
// on it and hands it to the handle as `type`.
typedef int (*RawImageOpenFn)(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int RawImageOpenAs(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy, int32_t type,
                   RawImageOpenFn open);
