/*
 * Keeps a raw disk as an open file, the byte offset of sector 0 and a geometry, so a disk offset
 * maps straight to a file offset. An open goes through RawImageOpenHeader, then the type's own
 * checks, then RawImageFinishOpen, which either stores file, offset and geometry or closes the
 * file and clears the record. The Entry functions cast an untyped record back to RawImage for a
 * handle's function table.
 */
#include "image/raw_image.h"

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/memory.h"

RawImage* RawImageNew() { return static_cast<RawImage*>(MemAlloc(sizeof(RawImage))); }

void RawImageInit(RawImage* r) {
  r->file = nullptr;
  r->dataOffset = 0;
  r->geometry = ImageGeometry{0, 0, 0, 0};
}

void RawImageSet(RawImage* r, FileHandle file, uint32_t dataOffset, ImageGeometry geometry) {
  r->file = file;
  r->dataOffset = dataOffset;
  r->geometry = geometry;
}

FileHandle RawImageFile(const RawImage* r) { return r->file; }

void RawImageClose(RawImage* r) {
  if (r->file) FileClose(r->file);
  // Resetting through RawImageInit leaves file null, so a second close does nothing.
  RawImageInit(r);
}

int RawImageOpenWithGeometry(RawImage* r, const char* path, bool readOnly, uint32_t dataOffset,
                             ImageGeometry geometry, ParentChain* namedBy) {
  (void)readOnly;  // images are always opened read-only
  FileHandle f;
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &f, &self);
  if (rc != 0) return rc;
  uint64_t fileSize;
  // The size test comes before the offset test so that fileSize minus the disk size cannot wrap;
  // instead of adding dataOffset to the disk size, it subtracts. Example: a 1000-byte file and a
  // 960-byte disk allow dataOffset 40 but not 41.
  if (geometry.totalSectors == 0 || !GeometryIsSane(&geometry))
    rc = ERR_OUT_OF_RANGE;
  else if (!GetFileSize64(f, &fileSize))
    rc = ERR_SIZE_UNKNOWN;
  else if (GeometryByteSize(&geometry) > fileSize || dataOffset > fileSize - GeometryByteSize(&geometry))
    rc = ERR_BAD_FORMAT;
  // Every failure code set above ends here, where the file is closed again.
  return RawImageFinishOpen(r, f, rc, dataOffset, geometry);
}

int RawImageOpenHeader(const char* path, ParentChain* namedBy, void* header, uint32_t size, FileHandle* out) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, out, &self);
  if (rc != 0) return rc;
  // A size of 0 skips the read, as RawImageOpenExactSize uses it with a null header.
  if (size && !ReadAt(*out, 0, size, header)) {
    FileClose(*out);
    return ERR_READ_FAILED;
  }
  return 0;
}

int RawImageFinishOpen(RawImage* r, FileHandle file, int rc, uint32_t dataOffset, ImageGeometry geometry) {
  if (rc != 0) {
    FileClose(file);
    RawImageInit(r);
    return rc;
  }
  RawImageSet(r, file, dataOffset, geometry);
  return 0;
}

int RawImageOpenExactSize(RawImage* r, const char* path, ParentChain* namedBy, uint64_t fileSize,
                          ImageGeometry geometry) {
  FileHandle f;
  int rc = RawImageOpenHeader(path, namedBy, nullptr, 0, &f);
  if (rc != 0) return rc;
  uint64_t size;
  if (!GetFileSize64(f, &size))
    rc = ERR_SIZE_UNKNOWN;
  else if (size != fileSize)
    rc = ERR_BAD_FORMAT;
  return RawImageFinishOpen(r, f, rc, 0, geometry);
}

int RawImageRead(RawImage* r, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  if (count == 0) return 0;
  return ReadAt(r->file, r->dataOffset + offset, count, buffer) ? 0 : ERR_READ_FAILED;
}

void RawImageGetGeometry(const RawImage* r, ImageGeometry* out) { *out = r->geometry; }

int RawImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return RawImageRead(static_cast<RawImage*>(record), offset, count, buffer);
}

void RawImageGeometryEntry(void* record, ImageGeometry* out) {
  RawImageGetGeometry(static_cast<RawImage*>(record), out);
}

void RawImageCloseEntry(void* record) { RawImageClose(static_cast<RawImage*>(record)); }

int RawImageOpenAs(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy, int32_t type,
                   RawImageOpenFn open) {
  RawImage* r = RawImageNew();
  if (!r) return ERR_NO_MEMORY;
  RawImageInit(r);
  // The record and the open's return code go to ImageAdoptRecord together, whether or not the open
  // succeeded.
  return ImageAdoptRecord(h, type, r, open(r, path, readOnly, namedBy));
}
