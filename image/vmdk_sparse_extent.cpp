#include "image/vmdk_sparse_extent.h"

#include <cstring>

#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "support/memory.h"
#include "support/zlib_alloc.h"

namespace {

int Fail(VmdkSparseExtent* e, int rc) {
  VmdkSparseExtentClose(e);
  return rc;
}

// Inflates the compressed grain at file sector `entry`, whose first sector
// in the extent is `grainSector`, into the shared grain buffer (kept until
// another grain is needed), and copies the piece asked for.
int ReadCompressedGrain(void* context, uint32_t entry, uint64_t grainSector, uint32_t offsetInGrain,
                        uint32_t length, uint8_t* dst) {
  VmdkSparseExtent* e = static_cast<VmdkSparseExtent*>(context);
  VmdkInflater* z = e->inflater;
  const GrainMap* m = &e->map;
  if (z->owner != e || z->grainSector != grainSector) {
    z->owner = nullptr;
    if (!GrainInFile(entry, VMDK_GRAIN_MARKER_SIZE, m->fileSize)) return ERR_BAD_FORMAT;
    uint64_t position = uint64_t(entry) * SECTOR_SIZE;
    uint8_t marker[VMDK_GRAIN_MARKER_SIZE];
    if (!ReadAt(e->file, position, sizeof marker, marker)) return ERR_READ_FAILED;
    uint32_t packed = ReadLe32(marker + 8);
    if (ReadLe64(marker) != grainSector || packed > 2 * uint64_t(m->grainBytes)) return ERR_BAD_FORMAT;
    if (packed > m->fileSize - position - VMDK_GRAIN_MARKER_SIZE) return ERR_BAD_FORMAT;
    if (!ReadAt(e->file, position + VMDK_GRAIN_MARKER_SIZE, packed, z->compressed)) return ERR_READ_FAILED;

    z_stream* s = &z->stream;
    s->next_in = z->compressed;
    s->avail_in = packed;
    s->next_out = z->grain;
    s->avail_out = m->grainBytes;
    if (inflateInit(s) != Z_OK) return ERR_READ_FAILED;
    int result = inflate(s, Z_FINISH);
    uint32_t produced = m->grainBytes - s->avail_out;
    inflateEnd(s);
    if ((result != Z_STREAM_END && result != Z_BUF_ERROR) || produced != m->grainBytes) return ERR_READ_FAILED;
    z->owner = e;
    z->grainSector = grainSector;
  }
  memcpy(dst, z->grain + offsetInGrain, length);
  return 0;
}

}  // namespace

void VmdkInflaterInit(VmdkInflater* z) {
  memset(&z->stream, 0, sizeof z->stream);
  ZlibStreamUseProgramAlloc(&z->stream);
  z->compressed = nullptr;
  z->grain = nullptr;
  z->capacity = 0;
  z->owner = nullptr;
  z->grainSector = 0;
}

int VmdkInflaterReserve(VmdkInflater* z, uint32_t grainBytes) {
  if (grainBytes <= z->capacity) return 0;
  MemFree(z->compressed);
  MemFree(z->grain);
  z->owner = nullptr;
  z->capacity = 0;
  z->compressed = static_cast<uint8_t*>(MemAlloc(size_t(grainBytes) * 2));
  z->grain = static_cast<uint8_t*>(MemAlloc(grainBytes));
  if (!z->compressed || !z->grain) return ERR_NO_MEMORY;
  z->capacity = grainBytes;
  return 0;
}

void VmdkInflaterFree(VmdkInflater* z) {
  MemFree(z->compressed);
  MemFree(z->grain);
  VmdkInflaterInit(z);
}

void VmdkSparseExtentInit(VmdkSparseExtent* e) {
  memset(e, 0, sizeof *e);
  e->file = nullptr;
  GrainMapInit(&e->map);
  e->inflater = nullptr;
}

int VmdkSparseExtentOpenFile(VmdkSparseExtent* e, FileHandle file, bool split, ImageHandle* parent,
                             VmdkInflater* inflater, uint32_t firstSector, uint32_t sectors) {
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
    if ((rc = VmdkInflaterReserve(inflater, m->grainBytes)) != 0) return Fail(e, rc);
    m->readGrain = ReadCompressedGrain;
    m->readGrainContext = e;
  }
  return 0;
}

int VmdkSparseExtentRead(VmdkSparseExtent* e, uint64_t offset, uint32_t count, void* buffer) {
  return GrainMapRead(&e->map, offset, count, buffer);
}

void VmdkSparseExtentClose(VmdkSparseExtent* e) {
  if (e->file) FileClose(e->file);
  GrainMapFree(&e->map);
  // A grain of this extent must not be taken for another's later.
  if (e->inflater && e->inflater->owner == e) e->inflater->owner = nullptr;
  VmdkSparseExtentInit(e);
}
