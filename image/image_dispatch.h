// The per-type tables of operations and the open variants that carry the
// chain of images being opened. Only image-layer sources include this.
#pragma once
#include <cstdint>

#include "image/image.h"

struct ParentChain;

enum {
  IMAGE_TYPE_COUNT = 35,     // types 0 to 34 have table entries
  IMAGE_TABLE_RESERVED = 40, // the read, geometry and close tables keep 35 to 39 empty
};

// Allocates, clears and opens the type's record and stores it in the handle;
// on failure the handle is unchanged. namedBy is null for a path the caller
// chose and the link of the naming image otherwise (image/parent_chain.h).
typedef int (*ImageOpenEntry)(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
typedef int (*ImageReadEntry)(void* record, uint64_t offset, uint32_t count, void* buffer);
typedef void (*ImageGeometryEntry)(void* record, ImageGeometry* out);
// Releases what the open acquired and clears the record; ImageClose frees it.
typedef void (*ImageCloseEntry)(void* record);

extern const ImageOpenEntry IMAGE_OPEN_TABLE[IMAGE_TYPE_COUNT];
extern const ImageReadEntry IMAGE_READ_TABLE[IMAGE_TABLE_RESERVED];
extern const ImageGeometryEntry IMAGE_GEOMETRY_TABLE[IMAGE_TABLE_RESERVED];
extern const ImageCloseEntry IMAGE_CLOSE_TABLE[IMAGE_TABLE_RESERVED];

// The last step of every open entry: on rc == 0 the handle takes the type and
// the record, otherwise the record is freed. Returns rc.
int ImageAdoptRecord(ImageHandle* h, int32_t type, void* record, int rc);

// The opens of image.h with the naming chain passed through.
int ImageOpenAsNamed(ImageHandle* h, const char* path, bool readOnly, int32_t type, ParentChain* namedBy);
int ImageOpenDetectNamed(ImageHandle* h, const char* path, bool readOnly, int parentPolicy,
                         ParentChain* namedBy);
int ImageOpenRawNamed(ImageHandle* h, const char* path, bool readOnly, uint32_t dataOffset,
                      ImageGeometry geometry, ParentChain* namedBy);
int ImageOpenMxiNamed(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int ImageOpenOverlayNamed(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
