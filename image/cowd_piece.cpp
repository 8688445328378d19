/*
 * Validates one COWD file and maps its grains. CowdPieceOpenFile parses the header and checks it
 * by piece kind: version, grain and piece size, generations, and the adapter geometry of
 * parentless set pieces. It then derives the piece's length from the piece count and index, sets
 * up the grain map and loads the directory at sector 4. The piece owns its file from the first
 * line of the open, and every failure closes it and resets the piece.
 */
#include "image/cowd_piece.h"

#include <cstring>

#include "image/error_code.h"
#include "support/memory.h"

namespace {

enum {
  IDE_CYLINDER_SECTORS = 16 * 63,
  IDE_MAX_CYLINDERS = 16383,
  SET_MAX_SECTORS = 268435456,
};

bool AdapterIs(const CowdHeader* h, const char* name) { return memcmp(h->adapterType, name, 4) == 0; }

// "ide" sets: 16 heads and 63 sectors per track; a disk of one piece is
// whole cylinders of the root geometry, a larger one is split into as many
// pieces as its size needs.
bool IdeGeometryIsValid(const CowdHeader* h) {
  if (h->rootHeads != 16 || h->diskHeads != 16 || h->rootSectorsPerTrack != 63 || h->diskSectorsPerTrack != 63)
    return false;
  // An ide cylinder is 16 x 63 = 1008 sectors; a one-piece disk must be whole cylinders and no
  // larger than the root.
  uint64_t disk = h->diskSectors;
  if (disk <= COWD_PIECE_SECTORS) {
    return h->pieceCount == 1 && uint64_t(h->rootCylinders) * IDE_CYLINDER_SECTORS == h->sectors &&
           disk == uint64_t(h->diskCylinders) * IDE_CYLINDER_SECTORS && h->diskCylinders <= h->rootCylinders &&
           disk <= h->sectors;
  }
  // Example: 10,000,000 sectors need 3 pieces. Up to 16383 cylinders the disk must be whole
  // cylinders; beyond that the cylinder count must be 16383.
  if (h->pieceCount != CeilDiv32(h->diskSectors, COWD_PIECE_SECTORS) || disk > SET_MAX_SECTORS) return false;
  if (disk <= uint64_t(IDE_MAX_CYLINDERS) * IDE_CYLINDER_SECTORS)
    return disk == uint64_t(h->diskCylinders) * IDE_CYLINDER_SECTORS;
  return h->diskCylinders == IDE_MAX_CYLINDERS;
}

// "scsi" sets: the geometry a disk of that size gets.
bool ScsiGeometryIsValid(const CowdHeader* h) {
  uint32_t cylinders = h->diskCylinders, heads = h->diskHeads, sectorsPerTrack = h->diskSectorsPerTrack;
  // A disk within one piece takes its geometry from the root fields, which must equal the disk
  // fields.
  if (h->diskSectors <= COWD_PIECE_SECTORS) {
    if (h->rootHeads != h->diskHeads || h->rootSectorsPerTrack != h->diskSectorsPerTrack ||
        h->rootCylinders != h->diskCylinders || h->sectors != h->diskSectors)
      return false;
    cylinders = h->rootCylinders;
    heads = h->rootHeads;
    sectorsPerTrack = h->rootSectorsPerTrack;
  }
  uint64_t disk = h->diskSectors;
  if (disk != uint64_t(cylinders) * heads * sectorsPerTrack) return false;
  // The size band fixes heads and sectors per track: 1,048,576 sectors must be 512 cylinders of 64
  // heads and 32 sectors.
  if (disk <= 2095104) return heads == 64 && sectorsPerTrack == 32;
  if (disk <= 4190208) return heads == 128 && sectorsPerTrack == 32;
  if (disk <= 268430085) return heads == 255 && sectorsPerTrack == 63;
  return false;
}

bool HeaderIsValid(const CowdHeader* h, CowdPieceKind kind) {
  if (h->magic != COWD_MAGIC || h->directorySector != COWD_DIRECTORY_SECTOR) return false;
  bool set = kind == COWD_PIECE_OF_SET || kind == COWD_PIECE_OF_CHILD_SET;
  if (h->version != (set ? 3u : 1u)) return false;
  // Every kind except a parentless single file needs 128-sector grains and the fixed piece size.
  if (kind != COWD_SINGLE_FILE && (h->grainSize != COWD_SET_GRAIN_SECTORS || h->pieceSize != COWD_PIECE_SECTORS))
    return false;
  // A single file may have any grain size a table span can hold.
  if (kind == COWD_SINGLE_FILE && (h->grainSize == 0 || h->grainSize > GRAIN_MAX_SECTORS)) return false;
  bool parentless = kind == COWD_PIECE_OF_SET || kind == COWD_SINGLE_FILE;
  if (parentless && (h->parentGeneration != 0 || h->generation != h->savedGeneration)) return false;
  if (kind == COWD_SINGLE_CHILD_FILE && h->flags != COWD_FLAGS_ONE_PIECE_CHILD) return false;
  if (kind == COWD_PIECE_OF_SET) {
    // The four bytes compared include the zero after "ide", so other trailing bytes are refused.
    if (AdapterIs(h, "ide")) return IdeGeometryIsValid(h);  // "ide" and its zero byte
    if (AdapterIs(h, "scsi")) return ScsiGeometryIsValid(h);
    return false;
  }
  return true;
}

// A piece's length: every piece of a set but the last is full, and the
// piece count must be the one the set's size needs (which also bounds it).
bool PieceSectors(const CowdHeader* h, CowdPieceKind kind, uint32_t* sectors) {
  if (kind == COWD_SINGLE_FILE || kind == COWD_SINGLE_CHILD_FILE) {
    *sectors = h->sectors;
    return true;
  }
  // Example: a set of 10,000,000 sectors in 3 pieces has 8,384,512 before the last piece, which
  // gets 1,615,488. A count of 2 or 4 fails the bounds below.
  uint64_t setSize = kind == COWD_PIECE_OF_SET && h->diskSectors > COWD_PIECE_SECTORS ? h->diskSectors : h->sectors;
  if (h->pieceCount == 0 || h->pieceIndex >= h->pieceCount) return false;
  uint64_t before = uint64_t(COWD_PIECE_SECTORS) * (h->pieceCount - 1);
  if (setSize <= before || setSize - before > COWD_PIECE_SECTORS) return false;
  *sectors = h->pieceIndex == h->pieceCount - 1 ? uint32_t(setSize - before) : uint32_t(COWD_PIECE_SECTORS);
  return true;
}

int Fail(CowdPiece* p, int rc) {
  CowdPieceClose(p);
  return rc;
}

}  // namespace

void CowdPieceInit(CowdPiece* p) {
  memset(p, 0, sizeof *p);
  p->file = nullptr;
  GrainMapInit(&p->map);
}

int CowdPieceOpenFile(CowdPiece* p, FileHandle file, CowdPieceKind kind, uint32_t expectedIndex) {
  // Set first so every Fail below closes the file the caller handed over.
  p->file = file;
  uint8_t raw[COWD_HEADER_SIZE];
  if (!ReadAt(file, 0, sizeof raw, raw)) return Fail(p, ERR_READ_FAILED);
  CowdHeaderParse(raw, &p->header);
  const CowdHeader* h = &p->header;
  if (!HeaderIsValid(h, kind)) return Fail(p, ERR_BAD_FORMAT);
  uint64_t fileSize;
  if (!GetFileSize64(file, &fileSize)) return Fail(p, ERR_SIZE_UNKNOWN);
  bool set = kind == COWD_PIECE_OF_SET || kind == COWD_PIECE_OF_CHILD_SET;
  if (set && h->pieceIndex != expectedIndex) return Fail(p, ERR_BAD_FORMAT);
  if (!PieceSectors(h, kind, &p->sectors)) return Fail(p, ERR_BAD_FORMAT);
  // Runs only once the header has passed, since the grain size and piece length come from it.
  GrainMapSetup(&p->map, file, fileSize, h->grainSize, p->sectors);
  int rc = GrainMapLoadDirectory(&p->map, COWD_DIRECTORY_SECTOR);
  return rc == 0 ? 0 : Fail(p, rc);
}

void CowdPieceClose(CowdPiece* p) {
  if (p->file) FileClose(p->file);
  GrainMapFree(&p->map);
  CowdPieceInit(p);
}
