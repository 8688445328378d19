// The road from a file name to an opened image: detection, then the password,
// the registry and bundle flows, the floppy sizes and the raw geometry. The GUI
// answers the questions with dialogs, the walker with its options.
#pragma once
#include <cstdint>

#include "image/image.h"

struct OpenRoadQuestions {
  void* context;
  // An encrypted image: fill the 16-byte key; false when the user cancels.
  bool (*askKey)(void* context, uint8_t key[16]);
  // A VirtualBox registry or a Parallels bundle: *handled is false when the file
  // is not of that kind; else 0, RESULT_CANCELLED or an ErrorCode. Null: not offered.
  int (*openRegistry)(void* context, ImageHandle* image, const char* path, bool* handled);
  int (*openBundle)(void* context, ImageHandle* image, const char* path, bool* handled);
  // No known size: the data offset and geometry of a raw image, preset with the
  // defaults; false when the user cancels.
  bool (*askGeometry)(void* context, uint32_t* dataOffset, ImageGeometry* geometry);
};

// Opens path into the (initialised, empty) handle. 0 with *wholeDisk set when the
// image is one volume without a partition map; RESULT_CANCELLED when the user
// stopped; else an ErrorCode. On failure the handle is left empty. A file that
// carries a container format's signature but that no reader accepts gives
// ERR_BAD_FORMAT: only files without a known signature are offered as raw.
int OpenImageRoad(ImageHandle* image, const char* path, const OpenRoadQuestions* questions, bool* wholeDisk);

// The raw-geometry defaults for a file of the given size: offset 0, size / 512
// sectors (clamped to 32 bits), 16 heads, 63 sectors per track, 512-byte sectors.
void RawGeometryDefaults(uint64_t fileSize, uint32_t* dataOffset, ImageGeometry* geometry);
