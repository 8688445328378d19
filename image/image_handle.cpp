// The image handle and the dispatch of its operations by type.
#include <cstring>

#include "image/d88_image.h"
#include "image/fict_image.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/image_view.h"
#include "image/overlay_image.h"
#include "image/raw_image.h"
#include "support/memory.h"

namespace {

// Only codes 0 to 34 index the tables. IMG_NONE (35) and the negative IMG_RAW, IMG_OVERLAY and
// IMG_VIEW take the explicit branches below or are refused.
bool HasTableEntry(int32_t type) { return type >= 0 && type < IMAGE_TYPE_COUNT; }

enum { COMPARE_PIECE = 512 };

}  // namespace

// The handle is allocated but not set up here; ImageInit must run before any other call reads its
// type or record.
ImageHandle* ImageNew() { return static_cast<ImageHandle*>(MemAlloc(sizeof(ImageHandle))); }

void ImageInit(ImageHandle* h) {
  h->type = IMG_NONE;
  h->record = nullptr;
}

// A failed open frees the record and never touches the handle, which is how every open leaves the
// handle unchanged on failure.
int ImageAdoptRecord(ImageHandle* h, int32_t type, void* record, int rc) {
  if (rc != 0) {
    MemFree(record);
    return rc;
  }
  h->type = type;
  h->record = record;
  return 0;
}

// IMG_RAW, IMG_OVERLAY, IMG_VIEW and IMG_NONE answer ERR_OUT_OF_RANGE here; they are opened only
// through their own entry points.
int ImageOpenAsNamed(ImageHandle* h, const char* path, bool readOnly, int32_t type, ParentChain* namedBy) {
  if (!HasTableEntry(type)) return ERR_OUT_OF_RANGE;
  return IMAGE_OPEN_TABLE[type](h, path, readOnly, namedBy);
}

int ImageOpenAs(ImageHandle* h, const char* path, bool readOnly, int32_t type) {
  return ImageOpenAsNamed(h, path, readOnly, type, nullptr);
}

// With no record open, *out is left as the caller set it, so the callers zero it first.
void ImageGetGeometry(ImageHandle* h, ImageGeometry* out) {
  if (!h->record) return;
  if (HasTableEntry(h->type))
    IMAGE_GEOMETRY_TABLE[h->type](h->record, out);
  else if (h->type == IMG_RAW)
    RawImageGetGeometry(static_cast<RawImage*>(h->record), out);
  else if (h->type == IMG_OVERLAY)
    OverlayImageGetGeometry(static_cast<OverlayImage*>(h->record), out);
  else if (h->type == IMG_VIEW)
    ImageViewGetGeometry(static_cast<ImageView*>(h->record), out);
}

int ImageRead(ImageHandle* h, uint64_t offset, uint32_t count, void* buffer) {
  if (!h->record) return ERR_OUT_OF_RANGE;
  if (!HasTableEntry(h->type) && h->type != IMG_RAW && h->type != IMG_OVERLAY && h->type != IMG_VIEW)
    return ERR_OUT_OF_RANGE;
  // Every type's disk ends at total sectors x bytes per sector; refuse what
  // reaches beyond before any reader runs (each reader checks again).
  ImageGeometry g{0, 0, 0, 0};
  // Example: a disk of 100 sectors of 512 bytes is 51200 bytes. Offset 51000 with count 512 fails,
  // because 512 is more than the 200 bytes left.
  ImageGetGeometry(h, &g);
  if (!RangeInside(offset, count, GeometryByteSize(&g))) return ERR_OUT_OF_RANGE;
  if (HasTableEntry(h->type)) return IMAGE_READ_TABLE[h->type](h->record, offset, count, buffer);
  if (h->type == IMG_RAW) return RawImageRead(static_cast<RawImage*>(h->record), offset, count, buffer);
  if (h->type == IMG_OVERLAY) return OverlayImageRead(static_cast<OverlayImage*>(h->record), offset, count, buffer);
  // Only IMG_VIEW can reach this line, because the type check above refused every other code.
  return ImageViewRead(static_cast<ImageView*>(h->record), offset, count, buffer);
}

// The type's close entry releases what the open acquired, then the record is freed here. ImageInit
// resets the handle, so closing it twice does nothing.
void ImageClose(ImageHandle* h) {
  if (h->record) {
    if (HasTableEntry(h->type))
      IMAGE_CLOSE_TABLE[h->type](h->record);
    else if (h->type == IMG_RAW)
      RawImageClose(static_cast<RawImage*>(h->record));
    else if (h->type == IMG_OVERLAY)
      OverlayImageClose(static_cast<OverlayImage*>(h->record));
    else if (h->type == IMG_VIEW)
      ImageViewClose(static_cast<ImageView*>(h->record));
    MemFree(h->record);
  }
  ImageInit(h);
}

void ImageCloseOwned(ImageHandle** h) {
  if (!*h) return;
  ImageClose(*h);
  MemFree(*h);
  *h = nullptr;
}

// Reads in 512-byte pieces, so a count of 1300 takes pieces of 512, 512 and 276. A count of 0 sets
// *result to 0 without reading. A failed read leaves *result unset.
int ImageCompare(const void* buffer, ImageHandle* h, uint64_t offset, uint32_t count, int* result) {
  const uint8_t* expected = static_cast<const uint8_t*>(buffer);
  uint8_t piece[COMPARE_PIECE];
  uint32_t done = 0;
  while (done < count) {
    uint32_t n = count - done < COMPARE_PIECE ? count - done : uint32_t(COMPARE_PIECE);
    int rc = ImageRead(h, offset + done, n, piece);
    if (rc != 0) return rc;
    for (uint32_t i = 0; i < n; ++i) {
      if (expected[done + i] != piece[i]) {
        *result = expected[done + i] < piece[i] ? -1 : 1;
        return 0;
      }
    }
    done += n;
  }
  *result = 0;
  return 0;
}

// The record goes to the D88 or FICT routine as is; a closed handle has type IMG_NONE and gets
// ERR_BAD_FORMAT.
int ImageSelectSubImage(ImageHandle* h, uint32_t index) {
  if (h->type == IMG_D88) return D88ImageSelectDisk(h->record, index);
  if (h->type == IMG_FICT) return FictImageSelectDisk(h->record, index);
  return ERR_BAD_FORMAT;
}

int ImageListSubImages(ImageHandle* h, uint32_t* count, char (*entries)[IMAGE_SUB_IMAGE_TEXT_SIZE]) {
  if (h->type == IMG_D88) return D88ImageListDisks(h->record, count, entries);
  if (h->type == IMG_FICT) return FictImageListDisks(h->record, count, entries);
  return ERR_BAD_FORMAT;
}
