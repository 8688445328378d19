#include "image/vmdk_sparse_extent.h"

#include <cstring>

#include "support/byte_order.h"
#include "support/memory.h"

namespace {

enum { SECTOR_SIZE = 512 };

int Fail(VmdkSparseExtent* e, int rc) {
  VmdkSparseExtentClose(e);
  return rc;
}

// Inflates the compressed grain at file sector `entry`, whose first sector
// in the extent is `grainSector`, into grainBuffer (kept until another grain
// is needed), and copies the piece asked for.
int ReadCompressedGrain(void* context, uint32_t entry, uint64_t grainSector, uint32_t offsetInGrain,
                        uint32_t length, uint8_t* dst) {
  VmdkSparseExtent* e = static_cast<VmdkSparseExtent*>(context);
  const GrainMap* m = &e->map;
  if (e->cachedGrain != grainSector) {
    e->cachedGrain = VMDK_NO_GRAIN;
    if (!GrainInFile(entry, VMDK_GRAIN_MARKER_SIZE, m->fileSize)) return ERR_BAD_FORMAT;
    uint64_t position = uint64_t(entry) * SECTOR_SIZE;
    uint8_t marker[VMDK_GRAIN_MARKER_SIZE];
    if (!ReadAt(e->file, position, sizeof marker, marker)) return ERR_READ_FAILED;
    uint32_t packed = ReadLe32(marker + 8);
    if (ReadLe64(marker) != grainSector || packed > 2 * uint64_t(m->grainBytes)) return ERR_BAD_FORMAT;
    if (packed > m->fileSize - position - VMDK_GRAIN_MARKER_SIZE) return ERR_BAD_FORMAT;
    if (!ReadAt(e->file, position + VMDK_GRAIN_MARKER_SIZE, packed, e->compressedBuffer)) return ERR_READ_FAILED;

    z_stream* z = e->inflater;
    z->next_in = e->compressedBuffer;
    z->avail_in = packed;
    z->next_out = e->grainBuffer;
    z->avail_out = m->grainBytes;
    if (inflateInit(z) != Z_OK) return ERR_READ_FAILED;
    int result = inflate(z, Z_FINISH);
    uint32_t produced = m->grainBytes - z->avail_out;
    inflateEnd(z);
    if ((result != Z_STREAM_END && result != Z_BUF_ERROR) || produced != m->grainBytes) return ERR_READ_FAILED;
    e->cachedGrain = grainSector;
  }
  memcpy(dst, e->grainBuffer + offsetInGrain, length);
  return 0;
}

}  // namespace

void VmdkSparseExtentInit(VmdkSparseExtent* e) {
  memset(e, 0, sizeof *e);
  e->file = nullptr;
  GrainMapInit(&e->map);
  e->inflater = nullptr;
  e->compressedBuffer = nullptr;
  e->grainBuffer = nullptr;
  e->cachedGrain = VMDK_NO_GRAIN;
}

int VmdkSparseExtentOpenFile(VmdkSparseExtent* e, FileHandle file, bool split, ImageHandle* parent,
                             z_stream* inflater, uint32_t firstSector, uint32_t sectors) {
  e->file = file;
  uint8_t raw[VMDK_SPARSE_HEADER_READ_SIZE];
  if (!ReadAt(file, 0, sizeof raw, raw)) return Fail(e, ERR_READ_FAILED);
  VmdkSparseHeaderParse(raw, &e->header);
  const VmdkSparseHeader* h = &e->header;
  if (!VmdkSparseHeaderIsValid(h)) return Fail(e, ERR_BAD_FORMAT);
  // The single extent of a monolithic layout carries the descriptor. The
  // extents of a split layout may have a descriptor area of their own
  // (qemu writes an empty one); it is not read.
  if (!split && uint32_t(h->descriptorOffset) != 1) return Fail(e, ERR_BAD_FORMAT);
  if (h->directoryOffset == 0) return Fail(e, ERR_BAD_FORMAT);
  if (h->grainSize == 0 || h->grainSize > GRAIN_MAX_SECTORS) return Fail(e, ERR_BAD_FORMAT);

  e->sectors = sectors;
  e->firstSector = firstSector;
  e->compressed = (h->flags & VMDK_FLAG_COMPRESSED) != 0;
  e->inflater = inflater;
  uint64_t fileSize;
  if (!GetFileSize64(file, &fileSize)) return Fail(e, ERR_SIZE_UNKNOWN);
  GrainMap* m = &e->map;
  GrainMapSetup(m, file, fileSize, uint32_t(h->grainSize), sectors);
  int rc = GrainMapLoadDirectory(m, h->directoryOffset);
  if (rc != 0) return Fail(e, rc);
  uint32_t* redundant = nullptr;
  if (h->redundantDirectoryOffset != 0) {
    rc = GrainMapReadDirectoryCopy(m, h->redundantDirectoryOffset, &redundant);
    if (rc != 0) return Fail(e, rc);
  }
  // Every table must exist and match its redundant copy.
  uint32_t largest = 0;
  rc = GrainMapCheckTables(m, redundant, false, ERR_BAD_FORMAT, &largest);
  MemFree(redundant);
  if (rc != 0) return Fail(e, rc);

  // An uncompressed extent ends right after its last grain, or after its
  // metadata when it holds no grain.
  if (!e->compressed) {
    uint64_t fileSectors = largest ? uint64_t(largest) + m->grainSectors : uint32_t(h->overhead);
    if (fileSectors * SECTOR_SIZE != fileSize) return Fail(e, ERR_BAD_FORMAT);
  }
  m->parent = parent;
  m->virtualBase = uint64_t(firstSector) * SECTOR_SIZE;
  if (e->compressed) {
    e->compressedBuffer = static_cast<uint8_t*>(MemAlloc(size_t(m->grainBytes) * 2));
    e->grainBuffer = static_cast<uint8_t*>(MemAlloc(m->grainBytes));
    if (!e->compressedBuffer || !e->grainBuffer) return Fail(e, ERR_NO_MEMORY);
    m->readGrain = ReadCompressedGrain;
    m->readGrainContext = e;
  }
  e->cachedGrain = VMDK_NO_GRAIN;
  return 0;
}

int VmdkSparseExtentRead(VmdkSparseExtent* e, uint64_t offset, uint32_t count, void* buffer) {
  return GrainMapRead(&e->map, offset, count, buffer);
}

void VmdkSparseExtentClose(VmdkSparseExtent* e) {
  if (e->file) FileClose(e->file);
  GrainMapFree(&e->map);
  MemFree(e->compressedBuffer);
  MemFree(e->grainBuffer);
  VmdkSparseExtentInit(e);
}
