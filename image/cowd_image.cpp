#include "image/cowd_image.h"

#include <cstdio>
#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/memory.h"
#include "support/text_buffer.h"
#include "support/text_path.h"
#include "support/text_search.h"

namespace {

enum { SECTOR_SIZE = 512 };

int Fail(CowdImage* r, int rc) {
  CowdImageClose(r);
  return rc;
}

int AllocPieces(CowdImage* r, uint32_t count) {
  r->pieces = static_cast<CowdPiece*>(MemAlloc(sizeof(CowdPiece) * size_t(count)));
  if (!r->pieces) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < count; ++i) CowdPieceInit(&r->pieces[i]);
  r->pieceCount = count;
  return 0;
}

// Opens the parent named in `h` (resolved against the directory of path)
// and takes its geometry, whose size must be the disk's `total` sectors.
int OpenParent(CowdImage* r, ParentChain* self, const char* path, const CowdHeader* h, uint64_t total) {
  uint32_t nameLength;
  if (ParentChainFieldName(h->parentName, COWD_PARENT_NAME_SIZE, &nameLength) != 0 || nameLength == 0)
    return ERR_BAD_FORMAT;
  char scratchMem[IMAGE_PATH_CAPACITY], resolvedMem[IMAGE_PATH_CAPACITY];
  TextBuffer scratch, resolved;
  TextBufferInit(&scratch, scratchMem, 0, sizeof scratchMem);
  TextBufferInit(&resolved, resolvedMem, 0, sizeof resolvedMem);
  if (!PathResolve(MakeTextView(h->parentName, nameLength), Utf8View(path), &scratch, &resolved) ||
      !Utf8BufferTerminate(&resolved))
    return ERR_BAD_FORMAT;
  ImageHandle* parent = static_cast<ImageHandle*>(MemAlloc(sizeof(ImageHandle)));
  if (!parent) return ERR_NO_MEMORY;
  ImageInit(parent);
  int rc = ParentChainOpenImage(self, resolvedMem, parent);
  if (rc != 0) {
    MemFree(parent);
    return rc;
  }
  r->parent = parent;
  ImageGetGeometry(parent, &r->geometry);
  // No view is placed between a COWD child and its parent.
  if (r->geometry.totalSectors != total) return ERR_BAD_FORMAT;
  for (uint32_t i = 0; i < r->pieceCount; ++i) r->pieces[i].map.parent = parent;
  return 0;
}

int OpenSet(CowdImage* r, const char* path, ParentChain* namedBy, bool child) {
  CowdPieceKind kind = child ? COWD_PIECE_OF_CHILD_SET : COWD_PIECE_OF_SET;
  ParentChain self;
  FileHandle file;
  int rc = ParentChainOpenFile(namedBy, path, &file, &self);
  if (rc != 0) return rc;
  CowdPiece first;
  CowdPieceInit(&first);
  rc = CowdPieceOpenFile(&first, file, kind, 0);
  if (rc != 0) return rc;
  uint32_t count = first.header.pieceCount;
  uint32_t severalFlags = child ? COWD_FLAGS_SEVERAL_PIECES_CHILD : COWD_FLAGS_SEVERAL_PIECES;
  uint32_t oneFlags = child ? COWD_FLAGS_ONE_PIECE_CHILD : COWD_FLAGS_ONE_PIECE;
  uint32_t flags = count == 1 ? oneFlags : severalFlags;
  if (first.header.flags != flags) {
    CowdPieceClose(&first);
    return ERR_BAD_FORMAT;
  }
  // The count is bounded: the piece open checked it against the set's size.
  if ((rc = AllocPieces(r, count)) != 0) {
    CowdPieceClose(&first);
    return rc;
  }
  r->pieces[0] = first;
  uint64_t total = first.sectors;
  char name[IMAGE_PATH_CAPACITY];
  for (uint32_t i = 1; i < count; ++i) {
    CowdPiece* p = &r->pieces[i];
    if (!CowdSiblingName(path, i, name, sizeof name)) return Fail(r, ERR_BAD_FORMAT);
    if ((rc = ParentChainOpenCompanion(&self, name, &file)) != 0) return Fail(r, rc);
    if ((rc = CowdPieceOpenFile(p, file, kind, i)) != 0) return Fail(r, rc);
    if (p->header.flags != severalFlags || p->header.pieceCount != count) return Fail(r, ERR_BAD_FORMAT);
    p->map.virtualBase = total * SECTOR_SIZE;
    total += p->sectors;
  }
  if (total > UINT32_MAX) return Fail(r, ERR_BAD_FORMAT);
  if (child) {
    rc = OpenParent(r, &self, path, &first.header, total);
    return rc == 0 ? 0 : Fail(r, rc);
  }
  r->geometry = ImageGeometry{uint32_t(total), first.header.rootHeads, first.header.rootSectorsPerTrack, SECTOR_SIZE};
  return 0;
}

int OpenSingle(CowdImage* r, const char* path, ParentChain* namedBy, bool child) {
  ParentChain self;
  FileHandle file;
  int rc = ParentChainOpenFile(namedBy, path, &file, &self);
  if (rc != 0) return rc;
  if ((rc = AllocPieces(r, 1)) != 0) {
    FileClose(file);
    return rc;
  }
  CowdPiece* p = &r->pieces[0];
  rc = CowdPieceOpenFile(p, file, child ? COWD_SINGLE_CHILD_FILE : COWD_SINGLE_FILE, 0);
  if (rc != 0) return Fail(r, rc);
  if (child) {
    rc = OpenParent(r, &self, path, &p->header, p->sectors);
    return rc == 0 ? 0 : Fail(r, rc);
  }
  r->geometry = ImageGeometry{p->sectors, p->header.rootHeads, p->header.rootSectorsPerTrack, SECTOR_SIZE};
  return 0;
}

typedef int (*CowdOpenFn)(CowdImage* r, const char* path, bool readOnly, ParentChain* namedBy);

int OpenAs(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy, int32_t type, CowdOpenFn open) {
  CowdImage* r = CowdImageNew();
  if (!r) return ERR_NO_MEMORY;
  CowdImageInit(r);
  return ImageAdoptRecord(h, type, r, open(r, path, readOnly, namedBy));
}

}  // namespace

bool CowdSiblingName(const char* path, uint32_t index, char* out, uint32_t capacity) {
  if (index == 0) {
    int n = snprintf(out, capacity, "%s", path);
    return n >= 0 && uint32_t(n) < capacity;
  }
  // Only a '.' of the file name starts the extension, never one of a directory.
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(slash ? slash + 1 : path, '.');
  size_t baseLength = dot ? size_t(dot - path) : strlen(path);
  const char* extension = dot ? dot + 1 : "";
  if (baseLength > capacity) return false;
  int n = snprintf(out, capacity, "%.*s-%02u.%s", int(baseLength), path, index + 1, extension);
  return n >= 0 && uint32_t(n) < capacity;
}

CowdImage* CowdImageNew() { return static_cast<CowdImage*>(MemAlloc(sizeof(CowdImage))); }

void CowdImageInit(CowdImage* r) {
  r->geometry = ImageGeometry{0, 0, 0, 0};
  r->pieceCount = 0;
  r->pieces = nullptr;
  r->parent = nullptr;
}

int CowdSetImageOpen(CowdImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenSet(r, path, namedBy, false);
}
int CowdSetChildImageOpen(CowdImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenSet(r, path, namedBy, true);
}
int CowdImageOpen(CowdImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenSingle(r, path, namedBy, false);
}
int CowdChildImageOpen(CowdImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenSingle(r, path, namedBy, true);
}

int CowdImageRead(CowdImage* r, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  return GrainMapReadPieces(r->pieces, r->pieceCount, offset, count, buffer);
}

void CowdImageGetGeometry(const CowdImage* r, ImageGeometry* out) { *out = r->geometry; }

void CowdImageClose(CowdImage* r) {
  if (r->pieces) {
    for (uint32_t i = 0; i < r->pieceCount; ++i) CowdPieceClose(&r->pieces[i]);
    MemFree(r->pieces);
  }
  if (r->parent) {
    ImageClose(r->parent);
    MemFree(r->parent);
  }
  CowdImageInit(r);
}

int OpenAsCowdSet(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAs(h, path, readOnly, namedBy, IMG_COWD_SET, CowdSetImageOpen);
}
int OpenAsCowdSetChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAs(h, path, readOnly, namedBy, IMG_COWD_SET_CHILD, CowdSetChildImageOpen);
}
int OpenAsCowd(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAs(h, path, readOnly, namedBy, IMG_COWD, CowdImageOpen);
}
int OpenAsCowdChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAs(h, path, readOnly, namedBy, IMG_COWD_CHILD, CowdChildImageOpen);
}

int CowdImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return CowdImageRead(static_cast<CowdImage*>(record), offset, count, buffer);
}
void CowdImageGeometryEntry(void* record, ImageGeometry* out) {
  CowdImageGetGeometry(static_cast<const CowdImage*>(record), out);
}
void CowdImageCloseEntry(void* record) { CowdImageClose(static_cast<CowdImage*>(record)); }
