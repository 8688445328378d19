// Test images opened as raw disks: the host file as it stands, read-only,
// with 16 heads and 63 sectors per track.
#pragma once
#include <cstdint>
#include <string>

#include "image/image.h"
#include "support/memory.h"
#include "tests/common/fixture.h"

// A new handle on the host file `path`, or null when it does not open.
inline ImageHandle* OpenTestImage(const std::string& path) {
  ImageHandle* image = ImageNew();
  if (!image) return nullptr;
  ImageInit(image);
  ImageGeometry g{uint32_t(FileSectors(path)), 16, 63, 512};
  if (ImageOpenRaw(image, path.c_str(), true, 0, g) != 0) {
    MemFree(image);
    return nullptr;
  }
  return image;
}

// Closes and frees a handle of OpenTestImage; null is ignored.
inline void CloseTestImage(ImageHandle* image) {
  if (!image) return;
  ImageClose(image);
  MemFree(image);
}
