// Image handle and dispatch. (Bootstrap version: raw images only; the per-type
// tables and detection are filled in by the image-layer work.)
#include "image/image.h"

#include "support/host_file.h"
#include "support/memory.h"

namespace {
struct BootstrapRaw {
  FileHandle file;
  uint32_t dataOffset;
  ImageGeometry geometry;
};
}  // namespace

ImageHandle* ImageNew() { return static_cast<ImageHandle*>(MemAlloc(sizeof(ImageHandle))); }

void ImageInit(ImageHandle* h) {
  h->type = IMG_NONE;
  h->record = nullptr;
}

int ImageOpenRaw(ImageHandle* h, const char* path, bool readOnly, uint32_t dataOffset, ImageGeometry geometry) {
  BootstrapRaw* r = static_cast<BootstrapRaw*>(MemAlloc(sizeof(BootstrapRaw)));
  if (!r) return ERR_NO_MEMORY;
  if (!FileOpen(path, readOnly, &r->file)) {
    MemFree(r);
    return ERR_OPEN_FAILED;
  }
  r->dataOffset = dataOffset;
  r->geometry = geometry;
  h->type = IMG_RAW;
  h->record = r;
  return 0;
}

int ImageRead(ImageHandle* h, uint64_t offset, uint32_t count, void* buffer) {
  if (h->type != IMG_RAW) return ERR_OUT_OF_RANGE;
  BootstrapRaw* r = static_cast<BootstrapRaw*>(h->record);
  uint64_t size = uint64_t(r->geometry.totalSectors) * r->geometry.bytesPerSector;
  if (offset > size || count > size - offset) return ERR_OUT_OF_RANGE;
  return ReadAt(r->file, offset + r->dataOffset, count, buffer) ? 0 : ERR_READ_FAILED;
}

void ImageGetGeometry(ImageHandle* h, ImageGeometry* out) {
  if (h->type == IMG_RAW) *out = static_cast<BootstrapRaw*>(h->record)->geometry;
}

void ImageClose(ImageHandle* h) {
  if (h->record) {
    if (h->type == IMG_RAW) FileClose(static_cast<BootstrapRaw*>(h->record)->file);
    MemFree(h->record);
  }
  ImageInit(h);
}
