// The two-level grain map shared by the "KDMV" and "COWD" sparse formats:
// a grain directory of u32 sectors of grain tables, grain tables of 512 u32
// sectors of grains (0: not held), grains of a fixed number of sectors.
// A table covers 512 grains (its span). Pieces the map does not hold read
// from the parent image at the same virtual offset, or as zeros.
//
// The directory is kept in the record; grain tables are held in a
// direct-mapped cache of up to GRAIN_TABLE_CACHE_SLOTS tables (slot t mod
// slots), so every table of a map that has at most that many is read once.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/image_geometry.h"
#include "support/host_file.h"

enum {
  GRAIN_TABLE_ENTRIES = 512,
  GRAIN_TABLE_BYTES = GRAIN_TABLE_ENTRIES * 4,
  GRAIN_TABLE_CACHE_SLOTS = 4096,
  // Largest grain accepted, in sectors: keeps a span (grain size x 2^18
  // bytes) within 32 bits and grain buffers at a few MiB.
  GRAIN_MAX_SECTORS = 8192,
};
const uint32_t GRAIN_NO_TABLE = 0xFFFFFFFFu;

// Delivers `length` bytes at `offsetInGrain` of a held grain that is not
// stored plainly (a compressed grain): `entry` is its table entry and
// `grainSector` its first sector within the map.
typedef int (*GrainReadFn)(void* context, uint32_t entry, uint64_t grainSector, uint32_t offsetInGrain,
                           uint32_t length, uint8_t* dst);

struct GrainMap {
  FileHandle file;  // not owned
  uint64_t fileSize;
  uint32_t grainSectors;
  uint32_t grainBytes;
  uint32_t spanBytes;
  uint32_t sectors;           // length of the mapped range
  uint32_t directoryEntries;  // ceil(sectors / (512 x grainSectors))
  uint32_t* directory;        // owned
  uint32_t cacheSlots;
  uint32_t* tables;           // owned: cacheSlots x 512 entries
  uint32_t* slotTable;        // owned: the table each slot holds, or GRAIN_NO_TABLE
  ImageHandle* parent;        // not owned; null: missing pieces read as zeros
  uint64_t virtualBase;       // virtual-disk byte offset of the map's byte 0
  GrainReadFn readGrain;      // null: held grains are read from the file as they are
  void* readGrainContext;
};

void GrainMapInit(GrainMap* m);
// Sets file, size and grain of a cleared map. grainSectors must be 1 to
// GRAIN_MAX_SECTORS (the caller refuses others).
void GrainMapSetup(GrainMap* m, FileHandle file, uint64_t fileSize, uint32_t grainSectors, uint32_t sectors);
// Reads the directory at `sector` and allocates the table cache.
// ERR_READ_FAILED when it lies beyond the file or its read fails;
// ERR_NO_MEMORY.
int GrainMapLoadDirectory(GrainMap* m, uint64_t sector);
// Replaces the table cache with an empty one of `slots` slots (at most
// GRAIN_TABLE_CACHE_SLOTS). ERR_NO_MEMORY leaves the old one.
int GrainMapSetCacheSlots(GrainMap* m, uint32_t slots);
// Reads a second copy of the directory (same length) into a new array.
int GrainMapReadDirectoryCopy(const GrainMap* m, uint64_t sector, uint32_t** out);

// Reads every distinct table once (directory entries may share one), keeps
// the largest grain sector in *largest and leaves the cache holding the
// lowest tables; the cache shrinks to the number of distinct tables (of
// groups of tables that must be equal) when that is smaller. With `twin`, each table must equal the one twin names.
// zeroAllowed: a directory entry of 0 (twin's too) means no table; otherwise
// it is refused. Refusals, and tables outside the file, give ERR_BAD_FORMAT;
// a failed read gives readFailCode. (grain_table_check.cpp)
int GrainMapCheckTables(GrainMap* m, const uint32_t* twin, bool zeroAllowed, int readFailCode, uint32_t* largest);

// The entries of grain table t (from the cache, or read).
int GrainMapTable(GrainMap* m, uint32_t t, const uint32_t** out);
// Reads [offset, offset + count) of the mapped range.
int GrainMapRead(GrainMap* m, uint64_t offset, uint32_t count, void* buffer);
// Frees the directory and the cache (not the file).
void GrainMapFree(GrainMap* m);

// True when `bytes` bytes at `sector` lie inside a file of fileSize bytes.
bool GrainInFile(uint64_t sector, uint64_t bytes, uint64_t fileSize);

// Walks [offset, offset + count) of a disk made of consecutive pieces, each
// with `sectors` 512-byte sectors behind its own grain map (COWD pieces, the
// older VMDK's extents): part(piece, offset in the piece, length, offset in
// the request) for each piece it touches, stopping at a non-zero result.
// The caller has checked the range against the whole disk.
template <typename Piece, typename PartFn>
int GrainMapWalkPieces(Piece* pieces, uint32_t pieceCount, uint64_t offset, uint32_t count, PartFn part) {
  uint32_t k = 0, done = 0;
  while (k < pieceCount && offset >= uint64_t(pieces[k].sectors) * SECTOR_SIZE) {
    offset -= uint64_t(pieces[k].sectors) * SECTOR_SIZE;
    ++k;
  }
  while (done < count) {
    if (k >= pieceCount) return ERR_OUT_OF_RANGE;
    uint64_t left = uint64_t(pieces[k].sectors) * SECTOR_SIZE - offset;
    uint32_t piece = count - done < left ? count - done : uint32_t(left);
    int rc = part(&pieces[k], offset, piece, done);
    if (rc != 0) return rc;
    done += piece;
    offset = 0;
    ++k;
  }
  return 0;
}

// Reads [offset, offset + count) of such a disk.
template <typename Piece>
int GrainMapReadPieces(Piece* pieces, uint32_t pieceCount, uint64_t offset, uint32_t count, void* buffer) {
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  return GrainMapWalkPieces(pieces, pieceCount, offset, count, [dst](Piece* p, uint64_t o, uint32_t n, uint32_t at) {
    return GrainMapRead(&p->map, o, n, dst + at);
  });
}
