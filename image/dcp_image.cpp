/*
 * Opens a track-map floppy image, learns its layout from the header, and serves byte reads of the
 * whole disk. Open reaches the file through the parent chain. ReadLayout then picks the geometry
 * from the media code, loads the presence flags and maps each track to its place in the file.
 * Reads walk the range track by track, zero-filling absent tracks and reading stored ones through
 * that map.
 */
#include "image/dcp_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

// Header: byte 0 the media code (1 to 5), bytes 1 to tracks the presence
// flags (1 stored, 0 absent, nothing else); the rest up to 161 is not read.
// Track data follow at offset 162.
struct Media {
  uint32_t tracks;
  ImageGeometry geometry;
};
// Indexed by media code minus one. Each track count is total sectors over sectors per track, e.g.
// 1232 / 8 = 154 for code 1, so the tracks cover the disk exactly.
const Media MEDIA[] = {
    {154, {1232, 2, 8, 1024}},  // 1
    {160, {2400, 2, 15, 512}},  // 2
    {160, {2880, 2, 18, 512}},  // 3
    {160, {1280, 2, 8, 512}},   // 4
    {160, {1440, 2, 9, 512}},   // 5
};

int ReadLayout(DcpImage* d) {
  uint8_t code;
  if (!ReadAt(d->file, 0, 1, &code)) return ERR_READ_FAILED;
  if (code < 1 || code > 5) return ERR_BAD_FORMAT;
  const Media& m = MEDIA[code - 1];
  d->geometry = m.geometry;
  d->trackCount = m.tracks;
  d->trackSize = m.geometry.sectorsPerTrack * m.geometry.bytesPerSector;
  if (!ReadAt(d->file, 1, m.tracks, d->present)) return ERR_READ_FAILED;
  uint32_t presentCount = 0;
  for (uint32_t t = 0; t < m.tracks; t++) {
    if (d->present[t] > 1) return ERR_BAD_FORMAT;
    presentCount += d->present[t];
  }
  uint64_t fileSize;
  if (!GetFileSize64(d->file, &fileSize)) return ERR_SIZE_UNKNOWN;
  // The full layout is tried first: for code 5 that is 162 + 160 x 4608 = 737,442 bytes.
  if (fileSize == DCP_HEADER_SIZE + uint64_t(m.tracks) * d->trackSize) {
    // Every track in its place, absent ones included.
    for (uint32_t t = 0; t < m.tracks; t++) d->storedIndex[t] = uint8_t(t);
    return 0;
  }
  // Otherwise only present tracks are stored, so a present track's place is the number of present
  // tracks before it. Absent tracks get 0 here but are zero-filled on read, never looked up.
  uint32_t stored = 0;
  for (uint32_t t = 0; t < m.tracks; t++) d->storedIndex[t] = d->present[t] ? uint8_t(stored++) : 0;
  // A size that fits neither layout.
  if (fileSize != DCP_HEADER_SIZE + uint64_t(presentCount) * d->trackSize) return ERR_SIZE_UNKNOWN;
  return 0;
}

}  // namespace

DcpImage* DcpImageNew() { return static_cast<DcpImage*>(MemAlloc(sizeof(DcpImage))); }

void DcpImageInit(DcpImage* d) { memset(d, 0, sizeof *d); }

int DcpImageOpen(DcpImage* d, const char* path, bool, ParentChain* namedBy) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &d->file, &self);
  if (rc != 0) {
    // Keeps the record marked closed, so a later close skips FileClose.
    d->file = nullptr;
    return rc;
  }
  rc = ReadLayout(d);
  // Close also zeroes the record, so a failed open leaves nothing to free.
  if (rc != 0) DcpImageClose(d);
  return rc;
}

int DcpImageRead(DcpImage* d, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&d->geometry))) return ERR_OUT_OF_RANGE;
  if (count == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  ChunkIterator it;
  for (ChunkIteratorInit(&it, d->trackSize, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    uint32_t t = it.chunkIndex;  // below the track count: the range is inside the disk
    if (!d->present[t]) {
      memset(out, 0, it.pieceLength);
    } else {
      uint64_t at = DCP_HEADER_SIZE + uint64_t(d->storedIndex[t]) * d->trackSize + it.offsetInChunk;
      if (!ReadAt(d->file, at, it.pieceLength, out)) return ERR_READ_FAILED;
    }
    out += it.pieceLength;
  }
  return 0;
}

void DcpImageGetGeometry(const DcpImage* d, ImageGeometry* out) { *out = d->geometry; }

void DcpImageClose(DcpImage* d) {
  if (d->file) FileClose(d->file);
  DcpImageInit(d);
}

int OpenAsDcp(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  DcpImage* d = DcpImageNew();
  if (!d) return ERR_NO_MEMORY;
  DcpImageInit(d);
  // The open runs first, and ImageAdoptRecord receives its status along with the record.
  return ImageAdoptRecord(h, IMG_DCP, d, DcpImageOpen(d, path, readOnly, namedBy));
}

int DcpImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return DcpImageRead(static_cast<DcpImage*>(record), offset, count, buffer);
}

void DcpImageGeometryEntry(void* record, ImageGeometry* out) {
  DcpImageGetGeometry(static_cast<DcpImage*>(record), out);
}

void DcpImageCloseEntry(void* record) { DcpImageClose(static_cast<DcpImage*>(record)); }
