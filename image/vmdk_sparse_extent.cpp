#include "image/vmdk_sparse_extent.h"

#include <cstring>

#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "support/zlib_alloc.h"

namespace {

int Fail(VmdkSparseExtent* e, int rc) {
  VmdkSparseExtentClose(e);
  return rc;
}

// The cached slot that holds grain `grainSector` of e, or null.
VmdkGrainSlot* FindGrain(VmdkInflater* z, const VmdkSparseExtent* e, uint64_t grainSector) {
  for (uint32_t i = 0; i < z->slotCount; ++i)
    if (z->slots[i].owner == e && z->slots[i].grainSector == grainSector) return &z->slots[i];
  return nullptr;
}

// A free slot, or else the one read least recently.
VmdkGrainSlot* OldestSlot(VmdkInflater* z) {
  VmdkGrainSlot* oldest = &z->slots[0];
  for (uint32_t i = 0; i < z->slotCount && oldest->owner; ++i)
    if (!z->slots[i].owner || z->slots[i].lastUse < oldest->lastUse) oldest = &z->slots[i];
  return oldest;
}

// Inflates the compressed grain at file sector `entry`, whose first sector
// in the extent is `grainSector`, into `grain` (grainBytes).
int InflateGrain(VmdkSparseExtent* e, uint32_t entry, uint64_t grainSector, uint8_t* grain) {
  VmdkInflater* z = e->inflater;
  const GrainMap* m = &e->map;
  if (!GrainInFile(entry, VMDK_GRAIN_MARKER_SIZE, m->fileSize)) return ERR_BAD_FORMAT;
  uint64_t position = uint64_t(entry) * SECTOR_SIZE;
  uint64_t inFile = m->fileSize - position;
  // Marker and data in one host read: as many bytes as the last grain took
  // (the grains of one disk pack alike), up to its sector's end; the rest
  // of a larger grain follows in a second read.
  uint64_t most = VMDK_GRAIN_MARKER_SIZE + 2 * uint64_t(m->grainBytes);  // the buffer
  uint64_t first = CeilDivU64(VMDK_GRAIN_MARKER_SIZE + uint64_t(z->lastPacked), SECTOR_SIZE) * SECTOR_SIZE;
  if (first > most) first = most;
  if (first > inFile) first = inFile;
  uint8_t* marker = z->compressed;
  if (!ReadAt(e->file, position, uint32_t(first), marker)) return ERR_READ_FAILED;
  uint32_t packed = ReadLe32(marker + 8);
  if (ReadLe64(marker) != grainSector || packed > 2 * uint64_t(m->grainBytes)) return ERR_BAD_FORMAT;
  if (packed > inFile - VMDK_GRAIN_MARKER_SIZE) return ERR_BAD_FORMAT;
  uint32_t whole = VMDK_GRAIN_MARKER_SIZE + packed;
  if (whole > first && !ReadAt(e->file, position + first, uint32_t(whole - first), marker + first))
    return ERR_READ_FAILED;
  z->lastPacked = packed;

  ++g_vmdkGrainInflations;
  z_stream* s = &z->stream;
  s->next_in = marker + VMDK_GRAIN_MARKER_SIZE;
  s->avail_in = packed;
  s->next_out = grain;
  s->avail_out = m->grainBytes;
  if (inflateInit(s) != Z_OK) return ERR_READ_FAILED;
  int result = inflate(s, Z_FINISH);
  uint32_t produced = m->grainBytes - s->avail_out;
  inflateEnd(s);
  if ((result != Z_STREAM_END && result != Z_BUF_ERROR) || produced != m->grainBytes) return ERR_READ_FAILED;
  return 0;
}

// Copies the piece asked for of a compressed grain (see InflateGrain) from the
// cache, inflating the grain into it first when it is not held. A whole grain
// that is not held is inflated straight into the caller's buffer: long reads
// pass through without a copy and without pushing other grains out.
int ReadCompressedGrain(void* context, uint32_t entry, uint64_t grainSector, uint32_t offsetInGrain,
                        uint32_t length, uint8_t* dst) {
  VmdkSparseExtent* e = static_cast<VmdkSparseExtent*>(context);
  VmdkInflater* z = e->inflater;
  VmdkGrainSlot* slot = FindGrain(z, e, grainSector);
  if (!slot && length == e->map.grainBytes) return InflateGrain(e, entry, grainSector, dst);
  if (!slot) {
    slot = OldestSlot(z);
    // Dropped first: a failed inflate must not leave a half-written grain standing.
    slot->owner = nullptr;
    int rc = InflateGrain(e, entry, grainSector, slot->data);
    if (rc != 0) return rc;
    slot->owner = e;
    slot->grainSector = grainSector;
  }
  slot->lastUse = ++z->uses;
  memcpy(dst, slot->data + offsetInGrain, length);
  return 0;
}

// Frees the buffers of every slot.
void FreeSlots(VmdkInflater* z) {
  for (uint32_t i = 0; i < z->slotCount; ++i) {
    MemFree(z->slots[i].data);
    z->slots[i].data = nullptr;
    z->slots[i].owner = nullptr;
  }
  z->slotCount = 0;
}

}  // namespace

uint64_t g_vmdkGrainInflations = 0;

void VmdkInflaterInit(VmdkInflater* z) {
  memset(z, 0, sizeof *z);  // no buffers, every slot free
  ZlibStreamUseProgramAlloc(&z->stream);
}

int VmdkInflaterReserve(VmdkInflater* z, uint32_t grainBytes, uint64_t grains) {
  if (grainBytes > z->capacity) {
    FreeSlots(z);
    MemFree(z->compressed);
    z->capacity = 0;
    z->compressed = static_cast<uint8_t*>(MemAlloc(VMDK_GRAIN_MARKER_SIZE + size_t(grainBytes) * 2));
    if (!z->compressed) return ERR_NO_MEMORY;
    z->capacity = grainBytes;
  }
  uint32_t items = grains < VMDK_GRAIN_CACHE_SLOTS ? uint32_t(grains) : uint32_t(VMDK_GRAIN_CACHE_SLOTS);
  uint32_t wanted = CacheSlotCount(z->capacity, VMDK_GRAIN_CACHE_BYTES, VMDK_GRAIN_CACHE_SLOTS, items);
  // Grains beyond the first are only a speed-up: when their buffers cannot
  // be had, fewer grains are cached.
  for (; z->slotCount < wanted; ++z->slotCount) {
    VmdkGrainSlot* slot = &z->slots[z->slotCount];
    slot->data = static_cast<uint8_t*>(MemAlloc(z->capacity));
    if (!slot->data) break;
    slot->owner = nullptr;
  }
  return z->slotCount > 0 ? 0 : ERR_NO_MEMORY;
}

void VmdkInflaterFree(VmdkInflater* z) {
  FreeSlots(z);
  MemFree(z->compressed);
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
    uint64_t grains = uint64_t(m->directoryEntries) * GRAIN_TABLE_ENTRIES;
    if ((rc = VmdkInflaterReserve(inflater, m->grainBytes, grains)) != 0) return Fail(e, rc);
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
  if (e->inflater)
    for (uint32_t i = 0; i < e->inflater->slotCount; ++i)
      if (e->inflater->slots[i].owner == e) e->inflater->slots[i].owner = nullptr;
  VmdkSparseExtentInit(e);
}
