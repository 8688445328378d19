/*
 * Geometry helpers: an open image's geometry, checks on values read from a header, and a 64-bit
 * product that reports overflow.
 */
#include "image/image_geometry.h"

#include "support/memory.h"

// Starts at zero because ImageGetGeometry writes nothing when no record is open.
ImageGeometry ImageGeometryOf(ImageHandle* h) {
  ImageGeometry g = {0, 0, 0, 0};
  ImageGetGeometry(h, &g);
  return g;
}

bool GeometryIsSane(const ImageGeometry* g) {
  uint32_t bps = g->bytesPerSector;
  if (bps < 128 || bps > 4096 || !IsPowerOfTwo(bps)) return false;
  return g->heads != 0 && g->sectorsPerTrack != 0;
}

// The builtin writes the wrapped product to *out even on overflow, so callers use *out only after
// a true result.
bool MulChecked64(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

void GeometrySetHeadsSectors(ImageGeometry* g, uint32_t heads, uint32_t sectorsPerTrack) {
  g->heads = heads;
  g->sectorsPerTrack = sectorsPerTrack;
}

ImageGeometry* ImageGeometryNew() { return static_cast<ImageGeometry*>(MemAlloc(sizeof(ImageGeometry))); }

void ImageGeometryClear(ImageGeometry* g) { *g = ImageGeometry{0, 0, 0, 0}; }

void ImageGeometryCopy(ImageGeometry* dst, const ImageGeometry* src) { *dst = *src; }
