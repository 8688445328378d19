// A sparse disk made of consecutive pieces, each a file behind its own grain
// map (the pieces of a COWD set, the extents of the older VMDK types), with
// an optional parent image that supplies what the pieces do not hold. The
// record and the operations that the COWD and older VMDK types share.
//
// A Piece has `sectors` and a GrainMap `map`, and the overloads
// GrainPieceInit(Piece*) and GrainPieceClose(Piece*).
#pragma once
#include <cstdint>

#include "image/grain_map.h"
#include "image/image.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/memory.h"
#include "support/text_view.h"

struct ParentChain;

template <typename Piece>
struct GrainDisk {
  ImageGeometry geometry;
  uint32_t pieceCount;
  Piece* pieces;        // owned
  ImageHandle* parent;  // owned; the types with a parent
};

// Opens the parent that `name` names (resolved against the directory of
// path) read-only into a new handle. Its size must be `total` sectors
// (no view is placed between these disks and their parents); *geometry
// takes its geometry. ERR_BAD_FORMAT for a name that does not resolve or a
// size that differs, ERR_NO_MEMORY, or the parent's own code.
int GrainDiskOpenParentHandle(ParentChain* self, const char* path, TextView name, uint64_t total,
                              ImageHandle** parent, ImageGeometry* geometry);

template <typename Piece>
GrainDisk<Piece>* GrainDiskNew() {
  return static_cast<GrainDisk<Piece>*>(MemAlloc(sizeof(GrainDisk<Piece>)));
}

template <typename Piece>
void GrainDiskInit(GrainDisk<Piece>* d) {
  d->geometry = ImageGeometry{0, 0, 0, 0};
  d->pieceCount = 0;
  d->pieces = nullptr;
  d->parent = nullptr;
}

template <typename Piece>
int GrainDiskAllocPieces(GrainDisk<Piece>* d, uint32_t count) {
  d->pieces = static_cast<Piece*>(MemAlloc(sizeof(Piece) * size_t(count)));
  if (!d->pieces) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < count; ++i) GrainPieceInit(&d->pieces[i]);
  d->pieceCount = count;
  return 0;
}

// Opens the parent (see GrainDiskOpenParentHandle) and lets every piece
// read through it.
template <typename Piece>
int GrainDiskOpenParent(GrainDisk<Piece>* d, ParentChain* self, const char* path, TextView name, uint64_t total) {
  int rc = GrainDiskOpenParentHandle(self, path, name, total, &d->parent, &d->geometry);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < d->pieceCount; ++i) d->pieces[i].map.parent = d->parent;
  return 0;
}

template <typename Piece>
int GrainDiskRead(GrainDisk<Piece>* d, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&d->geometry))) return ERR_OUT_OF_RANGE;
  return GrainMapReadPieces(d->pieces, d->pieceCount, offset, count, buffer);
}

template <typename Piece>
void GrainDiskGetGeometry(const GrainDisk<Piece>* d, ImageGeometry* out) {
  *out = d->geometry;
}

template <typename Piece>
void GrainDiskClose(GrainDisk<Piece>* d) {
  if (d->pieces) {
    for (uint32_t i = 0; i < d->pieceCount; ++i) GrainPieceClose(&d->pieces[i]);
    MemFree(d->pieces);
  }
  ImageCloseOwned(&d->parent);
  GrainDiskInit(d);
}

// A failed open step: the record closes (what is open so far) and the
// step's code goes back.
template <typename Piece>
int GrainDiskFail(GrainDisk<Piece>* d, int rc) {
  GrainDiskClose(d);
  return rc;
}

// The open entry of one type: a new cleared record, opened by `open`.
template <typename Piece>
int GrainDiskOpenAs(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy, int32_t type,
                    int (*open)(GrainDisk<Piece>*, const char*, bool, ParentChain*)) {
  GrainDisk<Piece>* r = GrainDiskNew<Piece>();
  if (!r) return ERR_NO_MEMORY;
  GrainDiskInit(r);
  return ImageAdoptRecord(h, type, r, open(r, path, readOnly, namedBy));
}

// The read, geometry and close table entries.
template <typename Piece>
int GrainDiskReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return GrainDiskRead(static_cast<GrainDisk<Piece>*>(record), offset, count, buffer);
}
template <typename Piece>
void GrainDiskGeometryEntry(void* record, ImageGeometry* out) {
  GrainDiskGetGeometry(static_cast<const GrainDisk<Piece>*>(record), out);
}
template <typename Piece>
void GrainDiskCloseEntry(void* record) {
  GrainDiskClose(static_cast<GrainDisk<Piece>*>(record));
}

// Names one family's record and its New, Init, Read, GetGeometry and Close
// (Prefix##New and so on) after the shared operations.
#define GRAIN_DISK_NAMED_OPERATIONS(Prefix, Piece)                                                         \
  typedef GrainDisk<Piece> Prefix;                                                                        \
  inline Prefix* Prefix##New() { return GrainDiskNew<Piece>(); }                                          \
  inline void Prefix##Init(Prefix* r) { GrainDiskInit(r); }                                               \
  inline int Prefix##Read(Prefix* r, uint64_t offset, uint32_t count, void* buffer) {                     \
    return GrainDiskRead(r, offset, count, buffer);                                                       \
  }                                                                                                       \
  inline void Prefix##GetGeometry(const Prefix* r, ImageGeometry* out) { GrainDiskGetGeometry(r, out); } \
  inline void Prefix##Close(Prefix* r) { GrainDiskClose(r); }
