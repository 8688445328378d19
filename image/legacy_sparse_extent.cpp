/*
 * Opens and checks a legacy sparse extent. The header must pass LegacySparseHeaderIsValid, and its
 * descriptor offset must match the split flag. The grain map then loads the directory at
 * redundantDirectoryOffset and reads the one at directoryOffset as a copy for GrainMapCheckTables
 * to compare. The file size must equal the end found from the tables. Every failure goes through
 * Fail, so the extent is closed and reset, its file included.
 */
#include "image/legacy_sparse_extent.h"

#include <cstring>

#include "image/error_code.h"
#include "image/image_geometry.h"
#include "support/memory.h"

namespace {

// Closing resets the extent to its initial state; rc is passed back unchanged.
int Fail(LegacySparseExtent* e, int rc) {
  LegacySparseExtentClose(e);
  return rc;
}

}  // namespace

bool LegacySparseHeaderIsValid(const VmdkSparseHeader* h) {
  return VmdkSparseHeaderCommonChecks(h) && h->version == 1 && h->flags == 3 &&
         uint32_t(h->capacity) <= LEGACY_MAX_CAPACITY && uint32_t(h->grainSize) == LEGACY_GRAIN_SECTORS &&
         h->compressAlgorithm == 0 && uint32_t(h->redundantDirectoryOffset) != 0 &&
         uint32_t(h->directoryOffset) != 0;
}

void LegacySparseExtentInit(LegacySparseExtent* e) {
  // The memset zeroes header and sizes; the file and grain map are then set through their own
  // initialisers.
  memset(e, 0, sizeof *e);
  e->file = nullptr;
  GrainMapInit(&e->map);
}

int LegacySparseExtentOpenFile(LegacySparseExtent* e, FileHandle file, bool split) {
  e->file = file;
  uint8_t raw[VMDK_SPARSE_HEADER_READ_SIZE];
  if (!ReadAt(file, 0, sizeof raw, raw)) return Fail(e, ERR_READ_FAILED);
  VmdkSparseHeaderParse(raw, &e->header);
  const VmdkSparseHeader* h = &e->header;
  if (!LegacySparseHeaderIsValid(h)) return Fail(e, ERR_BAD_FORMAT);
  // A split extent must have descriptor offset 0; an extent that carries its descriptor must have
  // 1.
  if (uint32_t(h->descriptorOffset) != (split ? 0u : 1u)) return Fail(e, ERR_BAD_FORMAT);
  e->sectors = uint32_t(h->capacity);
  uint64_t fileSize;
  if (!GetFileSize64(file, &fileSize)) return Fail(e, ERR_SIZE_UNKNOWN);

  // Reads go through the directory at offset 48; the one at offset 56 is
  // its twin.
  GrainMap* m = &e->map;
  GrainMapSetup(m, file, fileSize, LEGACY_GRAIN_SECTORS, e->sectors);
  int rc = GrainMapLoadDirectory(m, uint32_t(h->redundantDirectoryOffset));
  if (rc != 0) return Fail(e, rc);
  uint32_t* twin = nullptr;
  if ((rc = GrainMapReadDirectoryCopy(m, uint32_t(h->directoryOffset), &twin)) != 0) return Fail(e, rc);
  // A directory entry of 0 (in both copies) is a table the extent does not
  // have: its span reads as zeros or from the parent.
  uint32_t largest = 0;
  rc = GrainMapCheckTables(m, twin, true, ERR_READ_FAILED, &largest);
  // The copy is freed before rc is checked, so it is released on both paths.
  MemFree(twin);
  if (rc != 0) return Fail(e, rc);
  // With largest 1000, the file must hold 1128 sectors, ending one grain after it; with largest 0,
  // the file ends at the header's overhead.
  uint64_t fileSectors = largest ? uint64_t(largest) + LEGACY_GRAIN_SECTORS : uint32_t(h->overhead);
  if (fileSectors * SECTOR_SIZE != fileSize) return Fail(e, ERR_BAD_FORMAT);
  return 0;
}

void LegacySparseExtentClose(LegacySparseExtent* e) {
  if (e->file) FileClose(e->file);
  GrainMapFree(&e->map);
  LegacySparseExtentInit(e);
}
