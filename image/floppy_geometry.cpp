/*
 * Maps a headerless image's file size to a floppy geometry by exact byte size.
 */
#include "image/floppy_geometry.h"

#include "image/image_geometry.h"

const ImageGeometry FLOPPY_GEOMETRY_TABLE[FLOPPY_GEOMETRY_COUNT] = {
    {1280, 2, 8, 512},   //   655,360 bytes
    {1440, 2, 9, 512},   //   737,280
    {2400, 2, 15, 512},  // 1,228,800
    {1232, 2, 8, 1024},  // 1,261,568
    {2880, 2, 18, 512},  // 1,474,560
    {5760, 2, 36, 512},  // 2,949,120
};

// All six sizes differ, so at most one entry matches. On a miss, out is left unwritten.
bool FindFloppyGeometry(uint64_t fileSize, ImageGeometry* out) {
  for (const ImageGeometry& g : FLOPPY_GEOMETRY_TABLE) {
    if (GeometryByteSize(&g) == fileSize) {
      *out = g;
      return true;
    }
  }
  return false;
}
