#include "image/device_image.h"

#include "image/image_geometry.h"
#include "support/memory.h"

DeviceImage* DeviceImageNew() { return static_cast<DeviceImage*>(MemAlloc(sizeof(DeviceImage))); }

void DeviceImageInit(DeviceImage* d) {
  d->geometry = ImageGeometry{0, 0, 0, 0};
  d->device = nullptr;
  d->platformHandle = nullptr;
}

int DeviceImageOpen(DeviceImage*, const char*, uint32_t, uint32_t) { return ERR_OUT_OF_RANGE; }

int DeviceImageRead(DeviceImage* d, uint64_t offset, uint32_t count, void*) {
  return RangeInside(offset, count, GeometryByteSize(&d->geometry)) ? ERR_READ_FAILED : ERR_OUT_OF_RANGE;
}

int DeviceImageWrite(DeviceImage* d, uint64_t offset, uint32_t count, const void*) {
  return RangeInside(offset, count, GeometryByteSize(&d->geometry)) ? ERR_WRITE_FAILED : ERR_OUT_OF_RANGE;
}

void DeviceImageClose(DeviceImage* d) { DeviceImageInit(d); }
