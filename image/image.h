// The image handle: a type code and the type's record, routed through per-type tables.
#pragma once
#include <cstdint>

#include "image/error_code.h"

enum ImageType : int32_t {
  IMG_VMDK = 0,
  IMG_LEGACY_VMDK_MONOLITHIC = 1,
  IMG_LEGACY_VMDK_SPLIT = 2,
  IMG_LEGACY_VMDK_MONOLITHIC_CHILD = 3,
  IMG_LEGACY_VMDK_SPLIT_CHILD = 4,
  IMG_COWD_SET = 5,
  IMG_COWD_SET_CHILD = 6,
  IMG_COWD = 7,
  IMG_COWD_CHILD = 8,
  IMG_VHD = 9,
  IMG_VHD_FIXED = 10,
  IMG_LEGACY_VHD_DYNAMIC = 11,
  IMG_VHD_FIXED_VARIANT = 12,
  IMG_LEGACY_VHD_DIFF = 13,
  IMG_PARALLELS = 14,
  IMG_PARALLELS_BUNDLE = 15,
  IMG_BOCHS = 16,
  IMG_CHAIN = 17,
  IMG_QCOW = 18,
  IMG_VDI = 19,
  IMG_HDI = 20,
  IMG_THD = 21,
  IMG_NHD = 22,
  IMG_HDD100 = 23,
  IMG_RAW_66M = 24,
  IMG_RAW_HN = 25,
  IMG_FDI = 26,
  IMG_D88 = 27,
  IMG_NFD_R0 = 28,
  IMG_NFD_R1 = 29,
  IMG_DCP = 30,
  IMG_INDEX_DAT = 31,
  IMG_FICT = 32,
  IMG_ZIP_FLOPPY = 33,
  IMG_RAW_512K = 34,
  IMG_NONE = 35,
  IMG_RAW = -1,
  IMG_OVERLAY = -2,
  IMG_VIEW = -5,
};

struct ImageGeometry {
  uint32_t totalSectors;
  uint32_t heads;
  uint32_t sectorsPerTrack;
  uint32_t bytesPerSector;
};

struct ImageHandle {
  int32_t type;   // ImageType
  void* record;   // the type's record, owned; null when nothing is open
};

ImageHandle* ImageNew();
void ImageInit(ImageHandle* h);
int ImageOpenAs(ImageHandle* h, const char* path, bool readOnly, int32_t type);
int ImageRead(ImageHandle* h, uint64_t offset, uint32_t count, void* buffer);
void ImageGetGeometry(ImageHandle* h, ImageGeometry* out);
void ImageClose(ImageHandle* h);
// Closes and frees a handle the caller owns and sets *h to null; nothing
// for a null *h.
void ImageCloseOwned(ImageHandle** h);
// Compares the image's bytes [offset, offset + count) with the buffer:
// *result -1, 0 or 1 as the buffer's first differing byte is smaller, equal
// or larger (unsigned). Returns 0 or the code of a failed read.
int ImageCompare(const void* buffer, ImageHandle* h, uint64_t offset, uint32_t count, int* result);

// Multi-disk floppy containers (D88, FICT): choose the disk that reads go to,
// or list one text entry per disk (entries may be null to get the count).
// ERR_BAD_FORMAT for every other type.
enum { IMAGE_SUB_IMAGE_TEXT_SIZE = 4096 };
int ImageSelectSubImage(ImageHandle* h, uint32_t index);
int ImageListSubImages(ImageHandle* h, uint32_t* count, char (*entries)[IMAGE_SUB_IMAGE_TEXT_SIZE]);

// Detection and the special open entry points. Images are always opened
// read-only; every open leaves the handle unchanged when it fails.
// ImageOpen tries the candidates of the file-name extension, then a fixed
// probe order; the first candidate that succeeds, or answers ERR_OPEN_FAILED
// or ERR_KEY_REQUIRED, ends the search with that code, and ERR_OUT_OF_RANGE
// means nothing recognised the file.
int ImageOpen(ImageHandle* h, const char* path, bool readOnly);
// True when the file carries the signature of a container format (a VMDK
// sparse header or descriptor, COWD, a VHD footer or its copy, VDI, QCOW,
// Parallels, Bochs): such a file is never a raw disk, even when no reader
// accepts it. False for anything else and for a file that cannot be read.
bool ImageFileHasContainerSignature(const char* path);
int ImageOpenDetect(ImageHandle* h, const char* path, bool readOnly, int parentPolicy);
int ImageOpenQcowWithKey(ImageHandle* h, const char* path, bool readOnly, const uint8_t* key, uint32_t keyLength);
int ImageOpenRaw(ImageHandle* h, const char* path, bool readOnly, uint32_t dataOffset, ImageGeometry geometry);
int ImageOpenVdiChain(ImageHandle* h, const char* path, bool readOnly, uint32_t parentCount, const char* const* parentPaths);
int ImageOpenParallelsSnapshot(ImageHandle* h, const char* path, bool readOnly, const char* snapshotGuid);
int ImageOpenView(ImageHandle* h, ImageHandle* inner, bool ownsInner, uint32_t totalSectors);
int ImageOpenMxi(ImageHandle* h, const char* path, bool readOnly);

// The six headerless floppy sizes; true and the geometry when the size matches one.
bool FindFloppyGeometry(uint64_t fileSize, ImageGeometry* out);
