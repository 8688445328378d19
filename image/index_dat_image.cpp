#include "image/index_dat_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"
#include "support/text_buffer.h"
#include "support/text_search.h"

namespace {

// Index file:
//    0  10  version text: "ver 1.10  ", "2DD ver1.0" or "2D  ver1.0"
//   10   1  cylinders C; the disk has 2 x C tracks
//   11      2 x C track records, one after another
// Track record: sector count n (byte), a flag (byte, must be 1), then n
// sector records of 8 bytes:
//    0   1  status: 0 the data is in the data file, 1 not stored
//    1   1  fill byte of a sector that is not stored
//    5   1  size code N: 128 << N bytes per sector, N 0 to 4
// (bytes 2 to 4, 6 and 7 are not read). Every track has the first track's
// sector count and every sector the first sector's size code.
enum {
  VERSION_SIZE = 10,
  CYLINDERS = 10,
  TRACKS_START = 11,
  TRACK_HEAD_SIZE = 2,
  SECTOR_RECORD_SIZE = 8,
  SECTOR_STATUS = 0,
  SECTOR_FILL = 1,
  SECTOR_SIZE_CODE = 5,
  MAX_SIZE_CODE = 4,
  STATUS_STORED = 0,
  STATUS_FILLED = 1,
};
const char* const VERSIONS[] = {"ver 1.10  ", "2DD ver1.0", "2D  ver1.0"};

bool VersionKnown(const uint8_t* text) {
  for (const char* v : VERSIONS)
    if (memcmp(text, v, VERSION_SIZE) == 0) return true;
  return false;
}

// Walks the track records and fills the per-sector table; *stored is the
// number of sectors the data file must hold.
int ReadTracks(IndexDatImage* d, uint32_t cylinders, uint64_t indexSize, uint32_t* stored) {
  uint8_t head[TRACK_HEAD_SIZE];
  if (!ReadAt(d->indexFile, TRACKS_START, TRACK_HEAD_SIZE, head)) return ERR_READ_FAILED;
  uint32_t spt = head[0];
  if (spt == 0) return ERR_BAD_FORMAT;
  uint32_t tracks = 2 * cylinders;
  // Every track has spt sectors, so the index file's length is known before
  // anything is allocated; each record must lie wholly inside the file.
  uint32_t trackRecordSize = TRACK_HEAD_SIZE + spt * SECTOR_RECORD_SIZE;
  if (TRACKS_START + uint64_t(tracks) * trackRecordSize > indexSize) return ERR_BAD_FORMAT;
  uint32_t total = spt * tracks;
  d->sectors = static_cast<IndexDatSector*>(MemAlloc(size_t(total) * sizeof(IndexDatSector)));
  if (!d->sectors) return ERR_NO_MEMORY;

  uint8_t record[TRACK_HEAD_SIZE + 255 * SECTOR_RECORD_SIZE];
  uint32_t sizeCode = 0;
  uint32_t running = 0;
  for (uint32_t t = 0; t < tracks; t++) {
    if (!ReadAt(d->indexFile, TRACKS_START + uint64_t(t) * trackRecordSize, trackRecordSize, record))
      return ERR_READ_FAILED;
    if (record[0] != spt || record[1] != 1) return ERR_BAD_FORMAT;
    for (uint32_t s = 0; s < spt; s++) {
      const uint8_t* sr = record + TRACK_HEAD_SIZE + s * SECTOR_RECORD_SIZE;
      if (t == 0 && s == 0) {
        sizeCode = sr[SECTOR_SIZE_CODE];
        if (sizeCode > MAX_SIZE_CODE) return ERR_BAD_FORMAT;
      } else if (sr[SECTOR_SIZE_CODE] != sizeCode) {
        return ERR_BAD_FORMAT;
      }
      uint8_t status = sr[SECTOR_STATUS];
      if (status != STATUS_STORED && status != STATUS_FILLED) return ERR_BAD_FORMAT;
      IndexDatSector& sector = d->sectors[t * spt + s];
      sector.status = status;
      sector.fill = sr[SECTOR_FILL];
      sector.dataIndex = running;
      if (status == STATUS_STORED) running++;
    }
  }
  d->geometry = ImageGeometry{total, 2, spt, 128u << sizeCode};
  *stored = running;
  return 0;
}

// The data file: the index path's directory and base name with ".DAT".
int OpenDataFile(IndexDatImage* d, const char* indexPath, ParentChain* self, uint32_t stored) {
  char path[IMAGE_PATH_CAPACITY];
  TextBuffer b;
  TextBufferInit(&b, path, 0, sizeof path);
  TextView dir, base, ext;
  Utf8SplitExtension(MakeTextView(indexPath, uint32_t(strlen(indexPath))), &dir, &base, &ext);
  if (!TextBufferAppend(&b, dir) || !TextBufferAppend(&b, base) ||
      !TextBufferAppend(&b, MakeTextView(".DAT", 4)) || !Utf8BufferTerminate(&b))
    return ERR_OPEN_FAILED;  // a companion that cannot be named cannot be opened
  int rc = ParentChainOpenCompanion(self, path, &d->dataFile);
  if (rc != 0) {
    d->dataFile = nullptr;
    return rc;
  }
  // An index file that is itself named ".DAT" would be its own data file.
  uint64_t device, inode;
  if (self->known && FileIdentity(d->dataFile, &device, &inode) && device == self->device &&
      inode == self->inode)
    return ERR_BAD_FORMAT;
  uint64_t size;
  if (!GetFileSize64(d->dataFile, &size)) return ERR_SIZE_UNKNOWN;
  if (size != uint64_t(stored) * d->geometry.bytesPerSector) return ERR_BAD_FORMAT;
  return 0;
}

int OpenIndex(IndexDatImage* d, const char* path, ParentChain* self) {
  uint64_t size;
  if (!GetFileSize64(d->indexFile, &size)) return ERR_SIZE_UNKNOWN;
  if (size <= VERSION_SIZE) return ERR_BAD_FORMAT;
  uint8_t start[TRACKS_START];
  if (!ReadAt(d->indexFile, 0, TRACKS_START, start)) return ERR_READ_FAILED;
  if (!VersionKnown(start)) return ERR_BAD_FORMAT;
  uint32_t cylinders = start[CYLINDERS];
  if (size <= 4ull * cylinders + 10) return ERR_BAD_FORMAT;
  // A disk without cylinders has no sectors and no sector size to read by.
  if (cylinders == 0 || size <= TRACKS_START + 1) return ERR_BAD_FORMAT;
  uint32_t stored = 0;
  int rc = ReadTracks(d, cylinders, size, &stored);
  if (rc != 0) return rc;
  return OpenDataFile(d, path, self, stored);
}

}  // namespace

IndexDatImage* IndexDatImageNew() { return static_cast<IndexDatImage*>(MemAlloc(sizeof(IndexDatImage))); }

void IndexDatImageInit(IndexDatImage* d) {
  d->indexFile = nullptr;
  d->dataFile = nullptr;
  d->geometry = ImageGeometry{0, 0, 0, 0};
  d->sectors = nullptr;
}

int IndexDatImageOpen(IndexDatImage* d, const char* path, bool, ParentChain* namedBy) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &d->indexFile, &self);
  if (rc != 0) {
    d->indexFile = nullptr;
    return rc;
  }
  rc = OpenIndex(d, path, &self);
  if (rc != 0) IndexDatImageClose(d);
  return rc;
}

int IndexDatImageRead(IndexDatImage* d, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&d->geometry))) return ERR_OUT_OF_RANGE;
  if (count == 0) return 0;
  uint32_t bps = d->geometry.bytesPerSector;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Stored sectors that follow each other in the data file are read at once.
  uint64_t runStart = 0;
  uint32_t runLength = 0;
  uint8_t* runOut = out;
  ChunkIterator it;
  for (ChunkIteratorInit(&it, bps, offset, count); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    const IndexDatSector& s = d->sectors[it.chunkIndex];
    if (s.status == STATUS_STORED) {
      uint64_t at = uint64_t(s.dataIndex) * bps + it.offsetInChunk;
      if (runLength && at != runStart + runLength) {
        if (!ReadAt(d->dataFile, runStart, runLength, runOut)) return ERR_READ_FAILED;
        runLength = 0;
      }
      if (!runLength) {
        runStart = at;
        runOut = out;
      }
      runLength += it.pieceLength;
    } else {
      memset(out, s.fill, it.pieceLength);
      if (runLength && !ReadAt(d->dataFile, runStart, runLength, runOut)) return ERR_READ_FAILED;
      runLength = 0;
    }
    out += it.pieceLength;
  }
  if (runLength && !ReadAt(d->dataFile, runStart, runLength, runOut)) return ERR_READ_FAILED;
  return 0;
}

void IndexDatImageGetGeometry(const IndexDatImage* d, ImageGeometry* out) { *out = d->geometry; }

void IndexDatImageClose(IndexDatImage* d) {
  if (d->indexFile) FileClose(d->indexFile);
  if (d->dataFile) FileClose(d->dataFile);
  MemFree(d->sectors);
  IndexDatImageInit(d);
}

int OpenAsIndexDat(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  IndexDatImage* d = IndexDatImageNew();
  if (!d) return ERR_NO_MEMORY;
  IndexDatImageInit(d);
  return ImageAdoptRecord(h, IMG_INDEX_DAT, d, IndexDatImageOpen(d, path, readOnly, namedBy));
}

int IndexDatImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return IndexDatImageRead(static_cast<IndexDatImage*>(record), offset, count, buffer);
}

void IndexDatImageGeometryEntry(void* record, ImageGeometry* out) {
  IndexDatImageGetGeometry(static_cast<IndexDatImage*>(record), out);
}

void IndexDatImageCloseEntry(void* record) { IndexDatImageClose(static_cast<IndexDatImage*>(record)); }
