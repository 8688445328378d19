// Zipped floppy images: a zip archive holding exactly one 1,474,560-byte
// floppy image, decompressed whole into memory when the image is opened.
#pragma once
#include <cstdint>

#include "image/image.h"

struct ParentChain;

enum : uint32_t { ZIP_FLOPPY_IMAGE_SIZE = 1474560 };

struct ZipFloppyImage {
  void* archive;  // the zip reader's handle, open until the image is closed
  ImageGeometry geometry;
  bool readOnly;
  uint8_t* image;   // owned; ZIP_FLOPPY_IMAGE_SIZE bytes
  char* path;       // owned copies, kept from the open
  char* entryName;
  char* comment;
};

ZipFloppyImage* ZipFloppyImageNew();
void ZipFloppyImageInit(ZipFloppyImage* z);
// An archive that cannot be opened is ERR_BAD_FORMAT, so detection goes on.
int ZipFloppyImageOpen(ZipFloppyImage* z, const char* path, bool readOnly, ParentChain* namedBy);
int ZipFloppyImageRead(ZipFloppyImage* z, uint64_t offset, uint32_t count, void* buffer);
void ZipFloppyImageGetGeometry(const ZipFloppyImage* z, ImageGeometry* out);
void ZipFloppyImageClose(ZipFloppyImage* z);

// Table entries.
int OpenAsZipFloppy(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int ZipFloppyImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void ZipFloppyImageGeometryEntry(void* record, ImageGeometry* out);
void ZipFloppyImageCloseEntry(void* record);
