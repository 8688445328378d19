// A view of an opened image with another total size: a larger inner image is
// cut, a smaller one padded with zeros.
#pragma once
#include <cstdint>

#include "image/image.h"

struct ImageView {
  ImageHandle* inner;
  bool ownsInner;               // closing the view closes and frees the inner handle
  ImageGeometry innerGeometry;  // copied when attached
  uint32_t shownTotalSectors;
};

ImageView* ImageViewNew();
void ImageViewInit(ImageView* r);
int ImageViewAttach(ImageView* r, ImageHandle* inner, bool ownsInner, uint32_t shownTotalSectors);
int ImageViewRead(ImageView* r, uint64_t offset, uint32_t count, void* buffer);
void ImageViewGetGeometry(const ImageView* r, ImageGeometry* out);
void ImageViewClose(ImageView* r);
