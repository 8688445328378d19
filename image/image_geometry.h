// Helpers on ImageGeometry shared by the image formats: size, sanity of
// header-derived values and overflow-checked products.
#pragma once
#include <cstdint>

#include "image/image.h"

// The disk sector every image format and partition map counts in.
constexpr uint32_t SECTOR_SIZE = 512;

// Total sectors x bytes per sector, in 64 bits.
inline uint64_t GeometryByteSize(const ImageGeometry* g) {
  return uint64_t(g->totalSectors) * g->bytesPerSector;
}

// The open image's geometry; all zero when nothing is open.
ImageGeometry ImageGeometryOf(ImageHandle* h);

// The open image's size in bytes; 0 when nothing is open.
inline uint64_t ImageByteSize(ImageHandle* h) {
  ImageGeometry g = ImageGeometryOf(h);
  return GeometryByteSize(&g);
}

// True when [offset, offset + count) lies inside a disk of `size` bytes.
// Written so that no sum can wrap.
inline bool RangeInside(uint64_t offset, uint32_t count, uint64_t size) {
  return offset <= size && count <= size - offset;
}

// Values read from an image header: bytes per sector a power of two from 128
// to 4096, heads and sectors per track non-zero.
bool GeometryIsSane(const ImageGeometry* g);

// a x b x c (x d) without wrapping; false when the product needs more than 64 bits.
bool MulChecked64(uint64_t a, uint64_t b, uint64_t* out);

// Stores heads and sectors per track.
void GeometrySetHeadsSectors(ImageGeometry* g, uint32_t heads, uint32_t sectorsPerTrack);

ImageGeometry* ImageGeometryNew();
// Clears all four words; copies all four.
void ImageGeometryClear(ImageGeometry* g);
void ImageGeometryCopy(ImageGeometry* dst, const ImageGeometry* src);
