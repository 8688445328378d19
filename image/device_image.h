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
