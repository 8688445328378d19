// "MVT " overlay images: changed 64 KiB blocks of a disk in a file that names
// the image underneath; unmapped ranges read through to that image.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;

enum { OVERLAY_TABLE_ENTRIES = 256 };

struct OverlayImage {
  FileHandle file;                   // the overlay file, owned
  ImageHandle* underlying;           // owned
  uint64_t size;                     // bytes of the underlying disk
  uint32_t top[OVERLAY_TABLE_ENTRIES];
  int32_t secondIndex;               // top-table index of the held second-level table, -1 for none
  uint32_t second[OVERLAY_TABLE_ENTRIES];
  int32_t thirdIndex;                // second-level index of the held third-level table, -1 for none
  uint32_t third[OVERLAY_TABLE_ENTRIES];
};

OverlayImage* OverlayImageNew();
void OverlayImageInit(OverlayImage* r);
int OverlayImageOpen(OverlayImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int OverlayImageRead(OverlayImage* r, uint64_t offset, uint32_t count, void* buffer);
void OverlayImageGetGeometry(OverlayImage* r, ImageGeometry* out);
void OverlayImageClose(OverlayImage* r);
int32_t OverlayImageUnderlyingType(const OverlayImage* r);
