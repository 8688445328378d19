// The physical-device image kind. This system has no device layer: the open
// never finds a device and every transfer fails. No ImageType refers to it.
#pragma once
#include <cstdint>

#include "image/image.h"

struct DeviceImage {
  ImageGeometry geometry;
  const char* device;     // the name given to the open
  void* platformHandle;   // always null here
};

DeviceImage* DeviceImageNew();
void DeviceImageInit(DeviceImage* d);
// Always ERR_OUT_OF_RANGE: the device cannot be found.
int DeviceImageOpen(DeviceImage* d, const char* deviceName, uint32_t platformArg1, uint32_t platformArg2);
// ERR_OUT_OF_RANGE beyond total sectors x bytes per sector, else ERR_READ_FAILED.
int DeviceImageRead(DeviceImage* d, uint64_t offset, uint32_t count, void* buffer);
// ERR_OUT_OF_RANGE beyond the end, else ERR_WRITE_FAILED.
int DeviceImageWrite(DeviceImage* d, uint64_t offset, uint32_t count, const void* data);
void DeviceImageClose(DeviceImage* d);

// The platform part of the device kind, empty in this system: the start-up
// succeeds, no device is ever found, a size query answers 0 sectors and a
// release does nothing.
int DevicePlatformStart();
int DevicePlatformFind(const char* deviceName, uint32_t platformArg1, uint32_t platformArg2, void** handle);
void DevicePlatformQuerySectors(void* handle, uint64_t* sectors);
void DevicePlatformRelease(void* handle);

// A read that fills count bytes with zeros; always 0.
int ZeroFillRead(void* record, uint64_t offset, uint32_t count, void* buffer);
