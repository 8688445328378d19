// One "COWD" file: a piece of a split set, or a single-file disk. Its grain
// directory lies at sector 4; tables of 512 entries map grains of the
// header's grain size (128 sectors for pieces and children).
#pragma once
#include <cstdint>

#include "image/cowd_header.h"
#include "image/grain_map.h"
#include "support/host_file.h"

enum CowdPieceKind {
  COWD_PIECE_OF_SET,        // version 3, no parent: generation and geometry rules
  COWD_PIECE_OF_CHILD_SET,  // version 3, with parent
  COWD_SINGLE_FILE,         // version 1, no parent, any grain size
  COWD_SINGLE_CHILD_FILE,   // version 1, with parent, flags 18
};

struct CowdPiece {
  FileHandle file;  // owned; null when closed
  CowdHeader header;
  uint32_t sectors;  // the piece's length
  GrainMap map;      // parent and virtual base set by the image
};

void CowdPieceInit(CowdPiece* p);
// Reads and checks the header of `file` (owned from here on, closed on
// failure too) as a file of the given kind; pieces of sets must carry
// expectedIndex. Then loads the grain directory. ERR_READ_FAILED,
// ERR_BAD_FORMAT, ERR_SIZE_UNKNOWN or ERR_NO_MEMORY.
int CowdPieceOpenFile(CowdPiece* p, FileHandle file, CowdPieceKind kind, uint32_t expectedIndex);
void CowdPieceClose(CowdPiece* p);

// For the shared disk operations (image/grain_disk.h).
inline void GrainPieceInit(CowdPiece* p) { CowdPieceInit(p); }
inline void GrainPieceClose(CowdPiece* p) { CowdPieceClose(p); }
