/*
 * Serves the device image kind over a platform layer that finds nothing. The open asks
 * DevicePlatformFind, which always fails. Reads and writes only check the range against the
 * geometry before failing. ZeroFillRead is separate: a read that succeeds with zeros.
 */
#include "image/device_image.h"

#include <cstring>

#include "image/image_geometry.h"
#include "support/memory.h"

DeviceImage* DeviceImageNew() { return static_cast<DeviceImage*>(MemAlloc(sizeof(DeviceImage))); }

void DeviceImageInit(DeviceImage* d) {
  d->geometry = ImageGeometry{0, 0, 0, 0};
  d->device = nullptr;
  d->platformHandle = nullptr;
}

int DeviceImageOpen(DeviceImage* d, const char* deviceName, uint32_t platformArg1, uint32_t platformArg2) {
  return DevicePlatformFind(deviceName, platformArg1, platformArg2, &d->platformHandle);
}

int DeviceImageRead(DeviceImage* d, uint64_t offset, uint32_t count, void*) {
  return RangeInside(offset, count, GeometryByteSize(&d->geometry)) ? ERR_READ_FAILED : ERR_OUT_OF_RANGE;
}

int DeviceImageWrite(DeviceImage* d, uint64_t offset, uint32_t count, const void*) {
  return RangeInside(offset, count, GeometryByteSize(&d->geometry)) ? ERR_WRITE_FAILED : ERR_OUT_OF_RANGE;
}

// Only resets fields; no platform handle is released, since none is ever found.
void DeviceImageClose(DeviceImage* d) { DeviceImageInit(d); }

int DevicePlatformStart() { return 0; }

int DevicePlatformFind(const char*, uint32_t, uint32_t, void** handle) {
  *handle = nullptr;
  return ERR_OUT_OF_RANGE;
}

void DevicePlatformQuerySectors(void*, uint64_t* sectors) { *sectors = 0; }

void DevicePlatformRelease(void*) {}

int ZeroFillRead(void*, uint64_t, uint32_t count, void* buffer) {
  // A zero count leaves the buffer untouched, so a null buffer is accepted then.
  if (count) memset(buffer, 0, count);
  return 0;
}
