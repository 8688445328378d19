// The open entry points that bypass detection, and the two detection
// candidates that have no table entry (the ".mxi" descriptor and the overlay).
#include "image/image_dispatch.h"
#include "image/overlay_image.h"
#include "image/raw_image.h"

namespace {

int OpenRawWithGeometry(RawImage* r, const char* path, bool readOnly, uint32_t dataOffset, ImageGeometry g,
                        ParentChain* namedBy) {
  return RawImageOpenWithGeometry(r, path, readOnly, dataOffset, g, namedBy);
}

}  // namespace

// Allocation failure returns before anything is opened, leaving the handle as it was. After that,
// ImageAdoptRecord either hands the record to the handle as IMG_RAW or frees it.
int ImageOpenRawNamed(ImageHandle* h, const char* path, bool readOnly, uint32_t dataOffset, ImageGeometry geometry,
                      ParentChain* namedBy) {
  RawImage* r = RawImageNew();
  if (!r) return ERR_NO_MEMORY;
  RawImageInit(r);
  return ImageAdoptRecord(h, IMG_RAW, r, OpenRawWithGeometry(r, path, readOnly, dataOffset, geometry, namedBy));
}

int ImageOpenRaw(ImageHandle* h, const char* path, bool readOnly, uint32_t dataOffset, ImageGeometry geometry) {
  return ImageOpenRawNamed(h, path, readOnly, dataOffset, geometry, nullptr);
}

// The ".mxi" descriptor opens into a RawImage, so the handle ends up as IMG_RAW and is read
// through the RawImage branches of image_handle.cpp.
int ImageOpenMxiNamed(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_RAW, MxiImageOpen);
}

int ImageOpenMxi(ImageHandle* h, const char* path, bool readOnly) {
  return ImageOpenMxiNamed(h, path, readOnly, nullptr);
}

// Follows the same allocate, init, open and adopt steps as the raw open. The handle gets
// IMG_OVERLAY, which has no table entry and is dispatched by the explicit branches in
// image_handle.cpp.
int ImageOpenOverlayNamed(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  OverlayImage* r = OverlayImageNew();
  if (!r) return ERR_NO_MEMORY;
  OverlayImageInit(r);
  return ImageAdoptRecord(h, IMG_OVERLAY, r, OverlayImageOpen(r, path, readOnly, namedBy));
}
