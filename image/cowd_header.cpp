/*
 * Copies a raw 2048-byte COWD header into a CowdHeader: each u32 from its fixed offset, and the
 * parent name and adapter type as bytes.
 */
#include "image/cowd_header.h"

#include <cstring>

#include "support/byte_order.h"

void CowdHeaderParse(const uint8_t* b, CowdHeader* out) {
  out->magic = ReadLe32(b + 0);
  out->version = ReadLe32(b + 4);
  out->flags = ReadLe32(b + 8);
  out->sectors = ReadLe32(b + 12);
  out->grainSize = ReadLe32(b + 16);
  out->directorySector = ReadLe32(b + 20);
  out->freeSector = ReadLe32(b + 28);
  // The root geometry shares offset 32 with the parent name; both are filled for every header, and
  // each caller uses the field its kind has.
  out->rootCylinders = ReadLe32(b + 32);
  out->rootHeads = ReadLe32(b + 36);
  out->rootSectorsPerTrack = ReadLe32(b + 40);
  memcpy(out->parentName, b + COWD_PARENT_NAME_OFFSET, COWD_PARENT_NAME_SIZE);
  out->parentGeneration = ReadLe32(b + 1056);
  out->generation = ReadLe32(b + 1060);
  out->savedGeneration = ReadLe32(b + 1636);
  memcpy(out->adapterType, b + 1640, 4);
  out->pieceIndex = ReadLe32(b + 1648);
  out->pieceCount = ReadLe32(b + 1652);
  out->diskCylinders = ReadLe32(b + 1656);
  out->diskHeads = ReadLe32(b + 1660);
  out->diskSectorsPerTrack = ReadLe32(b + 1664);
  out->diskSectors = ReadLe32(b + 1668);
  out->pieceSize = ReadLe32(b + 1676);
}
