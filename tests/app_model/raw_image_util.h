// The browsing-model tests open their fixture files as raw images.
#pragma once
#include <cstdint>
#include <string>

#include "image/image.h"
#include "support/memory.h"
#include "tests/common/fixture.h"

// The host file `path` as a raw image, read-only, with 16 heads and 63
// sectors per track: a new handle, or null when it does not open.
inline ImageHandle* OpenRawTestImage(const std::string& path) {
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
