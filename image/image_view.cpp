/*
 * Shows an inner image at a different total size: reads inside the inner image's bytes go straight
 * to it, reads past its end return zeros, and a read across that end does both. The shown byte
 * size is shownTotalSectors times the inner sector size captured at attach time. ImageOpenView
 * allocates and initialises a view, attaches it, and passes the record and the attach result to
 * ImageAdoptRecord.
 */
#include "image/image_view.h"

#include <cstring>

#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/memory.h"

ImageView* ImageViewNew() { return static_cast<ImageView*>(MemAlloc(sizeof(ImageView))); }

void ImageViewInit(ImageView* r) {
  r->inner = nullptr;
  r->ownsInner = false;
  r->innerGeometry = ImageGeometry{0, 0, 0, 0};
  r->shownTotalSectors = 0;
}

int ImageViewAttach(ImageView* r, ImageHandle* inner, bool ownsInner, uint32_t shownTotalSectors) {
  r->inner = inner;
  r->ownsInner = ownsInner;
  ImageGetGeometry(inner, &r->innerGeometry);
  r->shownTotalSectors = shownTotalSectors;
  return 0;
}

int ImageViewRead(ImageView* r, uint64_t offset, uint32_t count, void* buffer) {
  uint64_t shown = uint64_t(r->shownTotalSectors) * r->innerGeometry.bytesPerSector;
  uint64_t inner = GeometryByteSize(&r->innerGeometry);
  if (!RangeInside(offset, count, shown)) return ERR_OUT_OF_RANGE;
  // When the inner image is at least the shown size, every in-range read lies inside it.
  if (inner >= shown || offset + count <= inner) return ImageRead(r->inner, offset, count, buffer);
  if (offset >= inner) {
    if (count) memset(buffer, 0, count);
    return 0;
  }
  // Example: inner 51200 bytes, shown 61440, offset 51000, count 400: head is 200 bytes read from
  // the inner image, then 200 zero bytes follow.
  uint32_t head = uint32_t(inner - offset);
  int rc = ImageRead(r->inner, offset, head, buffer);
  if (rc != 0) return rc;
  memset(static_cast<uint8_t*>(buffer) + head, 0, count - head);
  return 0;
}

void ImageViewGetGeometry(const ImageView* r, ImageGeometry* out) {
  *out = r->innerGeometry;
  out->totalSectors = r->shownTotalSectors;
}

void ImageViewClose(ImageView* r) {
  // ImageViewInit clears ownsInner, so a second close does not close the inner handle again.
  if (r->ownsInner) ImageCloseOwned(&r->inner);
  ImageViewInit(r);
}

int ImageOpenView(ImageHandle* h, ImageHandle* inner, bool ownsInner, uint32_t totalSectors) {
  ImageView* r = ImageViewNew();
  if (!r) return ERR_NO_MEMORY;
  ImageViewInit(r);
  // ImageViewAttach runs before ImageAdoptRecord, which receives its return code.
  return ImageAdoptRecord(h, IMG_VIEW, r, ImageViewAttach(r, inner, ownsInner, totalSectors));
}
