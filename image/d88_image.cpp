#include "image/d88_image.h"

#include <cstdio>
#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {

// Disk header (little-endian):
//    0   16  disk name (shown in the disk list as it stands)
//   16   11  not read
//   27    1  media type: 0x00, 0x10 or 0x20
//   28    4  disk size in bytes, this header included
//   32  656  164 u32 track offsets from the disk's start; the first 0 ends the list
enum {
  DISK_NAME = 0,
  DISK_NAME_SIZE = 16,
  DISK_MEDIA = 27,
  DISK_SIZE = 28,
  DISK_TRACK_TABLE = 32,
};

// Sector header, 16 bytes in front of each sector's data; only the first
// sector's header of a track is read:
//    4    2  sectors in the track
//   14    2  data bytes of the sector
enum {
  SECTOR_COUNT = 4,
  SECTOR_DATA_SIZE = 14,
};

// The media layouts this reader accepts; heads are always 2.
struct Layout {
  uint8_t media;
  uint32_t tracks;
  uint32_t sectorsPerTrack;
  uint32_t bytesPerSector;
};
const Layout LAYOUTS[] = {
    {0x00, 80, 8, 512},   {0x00, 80, 9, 512},    {0x10, 160, 8, 512},  {0x10, 160, 9, 512},
    {0x20, 154, 8, 1024}, {0x20, 160, 15, 512},  {0x20, 160, 18, 512},
};

bool LayoutAccepted(uint8_t media, uint32_t tracks, uint32_t spt, uint32_t bps) {
  for (const Layout& l : LAYOUTS)
    if (l.media == media && l.tracks == tracks && l.sectorsPerTrack == spt && l.bytesPerSector == bps) return true;
  return false;
}

uint32_t TrackOffset(const uint8_t* header, uint32_t track) {
  return ReadLe32(header + DISK_TRACK_TABLE + 4 * track);
}

// Reads the first sector header of every track and checks the disk's layout:
// an accepted media layout, the same sector count and size on every track,
// and every track wholly inside the disk.
int CheckTracks(FileHandle f, uint64_t diskOffset, const uint8_t* header, uint32_t tracks, ImageGeometry* g) {
  uint8_t* sectorHeaders = static_cast<uint8_t*>(MemAlloc(size_t(tracks) * D88_SECTOR_HEADER_SIZE));
  if (!sectorHeaders) return ERR_NO_MEMORY;
  int rc = 0;
  for (uint32_t t = 0; t < tracks && rc == 0; t++)
    if (!ReadAt(f, diskOffset + TrackOffset(header, t), D88_SECTOR_HEADER_SIZE,
                sectorHeaders + t * D88_SECTOR_HEADER_SIZE))
      rc = ERR_READ_FAILED;
  uint32_t spt = 0, bps = 0;
  if (rc == 0) {
    spt = ReadLe16(sectorHeaders + SECTOR_COUNT);
    bps = ReadLe16(sectorHeaders + SECTOR_DATA_SIZE);
    if (!LayoutAccepted(header[DISK_MEDIA], tracks, spt, bps)) rc = ERR_BAD_FORMAT;
  }
  uint64_t diskSize = ReadLe32(header + DISK_SIZE);
  uint64_t trackBytes = uint64_t(spt) * (bps + D88_SECTOR_HEADER_SIZE);
  for (uint32_t t = 0; t < tracks && rc == 0; t++) {
    const uint8_t* sh = sectorHeaders + t * D88_SECTOR_HEADER_SIZE;
    if (ReadLe16(sh + SECTOR_COUNT) != spt || ReadLe16(sh + SECTOR_DATA_SIZE) != bps) rc = ERR_BAD_FORMAT;
    // Reads take every sector of a track from this table; none may lie
    // beyond the disk (and so beyond the file, which the open checked).
    else if (TrackOffset(header, t) + trackBytes > diskSize)
      rc = ERR_BAD_FORMAT;
  }
  MemFree(sectorHeaders);
  if (rc == 0) *g = ImageGeometry{spt * tracks, 2, spt, bps};
  return rc;
}

}  // namespace

D88Image* D88ImageNew() { return static_cast<D88Image*>(MemAlloc(sizeof(D88Image))); }

void D88ImageInit(D88Image* d) {
  d->file = nullptr;
  d->geometry = ImageGeometry{0, 0, 0, 0};
  memset(d->header, 0, sizeof d->header);
  d->currentDisk = -1;
  d->diskCount = 0;
  memset(d->diskOffsets, 0, sizeof d->diskOffsets);
}

int D88ImageOpen(D88Image* d, const char* path, bool, ParentChain* namedBy) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &d->file, &self);
  if (rc != 0) {
    d->file = nullptr;
    return rc;
  }
  uint64_t fileSize = 0;
  if (!GetFileSize64(d->file, &fileSize)) rc = ERR_SIZE_UNKNOWN;
  // The disks follow each other without gaps and fill the file exactly.
  uint64_t position = 0;
  uint32_t count = 0;
  uint8_t header[D88_HEADER_SIZE];
  while (rc == 0 && position < fileSize && count < D88_MAX_DISKS) {
    // Bytes left over that cannot hold a header: the sizes do not add up.
    if (fileSize - position < D88_HEADER_SIZE) {
      rc = ERR_BAD_FORMAT;
      break;
    }
    if (!ReadAt(d->file, position, D88_HEADER_SIZE, header)) {
      rc = ERR_READ_FAILED;
      break;
    }
    d->diskOffsets[count++] = position;
    position += ReadLe32(header + DISK_SIZE);
  }
  if (rc == 0 && position != fileSize) rc = ERR_BAD_FORMAT;
  if (rc == 0) {
    d->diskCount = count;
    rc = D88ImageSelectDisk(d, 0);
  }
  if (rc != 0) D88ImageClose(d);
  return rc;
}

int D88ImageSelectDisk(void* record, uint32_t index) {
  D88Image* d = static_cast<D88Image*>(record);
  if (index >= d->diskCount) return ERR_OUT_OF_RANGE;
  uint64_t diskOffset = d->diskOffsets[index];
  uint8_t header[D88_HEADER_SIZE];
  if (!ReadAt(d->file, diskOffset, D88_HEADER_SIZE, header)) return ERR_READ_FAILED;
  uint32_t tracks = 0;
  while (tracks < D88_MAX_TRACKS && TrackOffset(header, tracks) != 0) tracks++;
  if (tracks == 0) return ERR_BAD_FORMAT;
  ImageGeometry g;
  int rc = CheckTracks(d->file, diskOffset, header, tracks, &g);
  if (rc != 0) return rc;
  memcpy(d->header, header, sizeof header);
  d->geometry = g;
  d->currentDisk = int32_t(index);
  return 0;
}

int D88ImageListDisks(void* record, uint32_t* count, char (*entries)[IMAGE_SUB_IMAGE_TEXT_SIZE]) {
  D88Image* d = static_cast<D88Image*>(record);
  for (uint32_t i = 0; entries && i < d->diskCount; i++) {
    uint8_t header[D88_HEADER_SIZE];
    if (!ReadAt(d->file, d->diskOffsets[i], D88_HEADER_SIZE, header)) return ERR_READ_FAILED;
    // Eight columns, blanks in front; an offset of nine digits or more
    // keeps all of them.
    int n = snprintf(entries[i], IMAGE_SUB_IMAGE_TEXT_SIZE, "OFFSET = %8u", uint32_t(d->diskOffsets[i]));
    memcpy(entries[i] + n, header + DISK_NAME, DISK_NAME_SIZE);
    entries[i][n + DISK_NAME_SIZE] = 0;
  }
  *count = d->diskCount;
  return 0;
}

int D88ImageRead(D88Image* d, uint64_t offset, uint32_t count, void* buffer) {
  const ImageGeometry& g = d->geometry;
  if (!RangeInside(offset, count, GeometryByteSize(&g))) return ERR_OUT_OF_RANGE;
  if (count == 0) return 0;
  uint64_t diskOffset = d->diskOffsets[d->currentDisk];
  uint32_t bps = g.bytesPerSector;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  ChunkIterator track;
  for (ChunkIteratorInit(&track, g.sectorsPerTrack * bps, offset, count); ChunkIteratorHasMore(&track);
       ChunkIteratorNext(&track)) {
    uint64_t trackStart = diskOffset + TrackOffset(d->header, track.chunkIndex);
    ChunkIterator32 sector;
    for (ChunkIterator32Init(&sector, bps, track.offsetInChunk, track.pieceLength); ChunkIterator32HasMore(&sector);
         ChunkIterator32Next(&sector)) {
      uint64_t at = trackStart + uint64_t(sector.chunkIndex) * (bps + D88_SECTOR_HEADER_SIZE) +
                    D88_SECTOR_HEADER_SIZE + sector.offsetInChunk;
      if (!ReadAt(d->file, at, sector.pieceLength, out)) return ERR_READ_FAILED;
      out += sector.pieceLength;
    }
  }
  return 0;
}

void D88ImageGetGeometry(const D88Image* d, ImageGeometry* out) { *out = d->geometry; }

void D88ImageClose(D88Image* d) {
  if (d->file) FileClose(d->file);
  D88ImageInit(d);
}

int OpenAsD88(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  D88Image* d = D88ImageNew();
  if (!d) return ERR_NO_MEMORY;
  D88ImageInit(d);
  return ImageAdoptRecord(h, IMG_D88, d, D88ImageOpen(d, path, readOnly, namedBy));
}

int D88ImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return D88ImageRead(static_cast<D88Image*>(record), offset, count, buffer);
}

void D88ImageGeometryEntry(void* record, ImageGeometry* out) {
  D88ImageGetGeometry(static_cast<D88Image*>(record), out);
}

void D88ImageCloseEntry(void* record) { D88ImageClose(static_cast<D88Image*>(record)); }
