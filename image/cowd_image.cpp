/*
 * Opens the four COWD disk types into one grain-disk record. A set opens the named file as piece 0
 * and checks its flags against the piece count. It then opens each sibling by name through the
 * parent chain and lays the pieces end to end. A single file is one piece. Types with a parent
 * open it from the name in the first header, checked against the whole disk's length; the others
 * take heads and sectors per track from that header's root fields.
 */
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

// The parent named in `h`, whose size must be the disk's `total` sectors.
int OpenParent(CowdImage* r, ParentChain* self, const char* path, const CowdHeader* h, uint64_t total) {
  uint32_t nameLength;
  if (ParentChainFieldName(h->parentName, COWD_PARENT_NAME_SIZE, &nameLength) != 0) return ERR_BAD_FORMAT;
  return GrainDiskOpenParent(r, self, path, MakeTextView(h->parentName, nameLength), total);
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
  // On failure the piece has already closed file, so nothing is left to release here.
  if (rc != 0) return rc;
  uint32_t count = first.header.pieceCount;
  uint32_t severalFlags = child ? COWD_FLAGS_SEVERAL_PIECES_CHILD : COWD_FLAGS_SEVERAL_PIECES;
  uint32_t oneFlags = child ? COWD_FLAGS_ONE_PIECE_CHILD : COWD_FLAGS_ONE_PIECE;
  // Example: a parentless set of one piece must carry flags 19 and one of three pieces 27; with a
  // parent, 18 and 26.
  uint32_t flags = count == 1 ? oneFlags : severalFlags;
  if (first.header.flags != flags) {
    CowdPieceClose(&first);
    return ERR_BAD_FORMAT;
  }
  // The count is bounded: the piece open checked it against the set's size.
  if ((rc = GrainDiskAllocPieces(r, count)) != 0) {
    CowdPieceClose(&first);
    return rc;
  }
  // From here the record owns the first piece, so later failures go through GrainDiskFail.
  r->pieces[0] = first;
  uint64_t total = first.sectors;
  char name[IMAGE_PATH_CAPACITY];
  for (uint32_t i = 1; i < count; ++i) {
    CowdPiece* p = &r->pieces[i];
    if (!CowdSiblingName(path, i, name, sizeof name)) return GrainDiskFail(r, ERR_BAD_FORMAT);
    if ((rc = ParentChainOpenCompanion(&self, name, &file)) != 0) return GrainDiskFail(r, rc);
    if ((rc = CowdPieceOpenFile(p, file, kind, i)) != 0) return GrainDiskFail(r, rc);
    if (p->header.flags != severalFlags || p->header.pieceCount != count) return GrainDiskFail(r, ERR_BAD_FORMAT);
    // Each piece starts where the previous ones end, in bytes: after a full first piece of
    // 4,192,256 sectors, piece 1 starts at 4,192,256 x 512.
    p->map.virtualBase = total * SECTOR_SIZE;
    total += p->sectors;
  }
  if (total > UINT32_MAX) return GrainDiskFail(r, ERR_BAD_FORMAT);
  if (child) {
    // The parent is checked against the whole set's length, not the first piece's.
    rc = OpenParent(r, &self, path, &first.header, total);
    return rc == 0 ? 0 : GrainDiskFail(r, rc);
  }
  r->geometry = ImageGeometry{uint32_t(total), first.header.rootHeads, first.header.rootSectorsPerTrack, SECTOR_SIZE};
  return 0;
}

int OpenSingle(CowdImage* r, const char* path, ParentChain* namedBy, bool child) {
  ParentChain self;
  FileHandle file;
  int rc = ParentChainOpenFile(namedBy, path, &file, &self);
  if (rc != 0) return rc;
  // No piece holds the file yet, so it is closed here.
  if ((rc = GrainDiskAllocPieces(r, 1)) != 0) {
    FileClose(file);
    return rc;
  }
  CowdPiece* p = &r->pieces[0];
  rc = CowdPieceOpenFile(p, file, child ? COWD_SINGLE_CHILD_FILE : COWD_SINGLE_FILE, 0);
  // The piece owns the file from CowdPieceOpenFile on, so GrainDiskFail only has to tidy the
  // record.
  if (rc != 0) return GrainDiskFail(r, rc);
  if (child) {
    rc = OpenParent(r, &self, path, &p->header, p->sectors);
    return rc == 0 ? 0 : GrainDiskFail(r, rc);
  }
  r->geometry = ImageGeometry{p->sectors, p->header.rootHeads, p->header.rootSectorsPerTrack, SECTOR_SIZE};
  return 0;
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
  // A base longer than the buffer can never fit.
  if (baseLength > capacity) return false;
  int n = snprintf(out, capacity, "%.*s-%02u.%s", int(baseLength), path, index + 1, extension);
  return n >= 0 && uint32_t(n) < capacity;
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

int OpenAsCowdSet(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return GrainDiskOpenAs(h, path, readOnly, namedBy, IMG_COWD_SET, CowdSetImageOpen);
}
int OpenAsCowdSetChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return GrainDiskOpenAs(h, path, readOnly, namedBy, IMG_COWD_SET_CHILD, CowdSetChildImageOpen);
}
int OpenAsCowd(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return GrainDiskOpenAs(h, path, readOnly, namedBy, IMG_COWD, CowdImageOpen);
}
int OpenAsCowdChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return GrainDiskOpenAs(h, path, readOnly, namedBy, IMG_COWD_CHILD, CowdChildImageOpen);
}
