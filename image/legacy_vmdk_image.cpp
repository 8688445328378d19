#include "image/legacy_vmdk_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/legacy_vmdk_descriptor.h"
#include "support/memory.h"
#include "support/text_buffer.h"
#include "support/text_path.h"
#include "support/text_search.h"

namespace {

enum {
  SECTOR_SIZE = 512,
  EMBEDDED_DESCRIPTOR_OFFSET = 512,
};

// The descriptor text with room for its terminator, whatever was read.
struct DescriptorText {
  char bytes[LEGACY_DESCRIPTOR_BYTES + 1];
};

int Fail(LegacyVmdkImage* r, int rc) {
  LegacyVmdkImageClose(r);
  return rc;
}

bool IsAdapter(const char* a) {
  return a && (!strcmp(a, "ide") || !strcmp(a, "buslogic") || !strcmp(a, "lsilogic"));
}

// The base parser's checks of types 1 and 2.
bool BaseKeysAreValid(const LegacyVmdkDescriptor* d) {
  return (d->virtualHwVersion == 3 || d->virtualHwVersion == 4) && IsAdapter(d->adapterType);
}

int AllocExtents(LegacyVmdkImage* r, uint32_t count) {
  r->extents = static_cast<LegacySparseExtent*>(MemAlloc(sizeof(LegacySparseExtent) * size_t(count)));
  if (!r->extents) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < count; ++i) LegacySparseExtentInit(&r->extents[i]);
  r->extentCount = count;
  return 0;
}

// Opens the parent that the hint names (resolved against the directory of
// path); its size must be `total` sectors, and the disk takes its geometry.
int OpenParent(LegacyVmdkImage* r, ParentChain* self, const char* path, const char* hint, uint64_t total) {
  char scratchMem[IMAGE_PATH_CAPACITY], resolvedMem[IMAGE_PATH_CAPACITY];
  TextBuffer scratch, resolved;
  TextBufferInit(&scratch, scratchMem, 0, sizeof scratchMem);
  TextBufferInit(&resolved, resolvedMem, 0, sizeof resolvedMem);
  if (!hint || !*hint || !PathResolve(Utf8View(hint), Utf8View(path), &scratch, &resolved) ||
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
  if (r->geometry.totalSectors != total) return ERR_BAD_FORMAT;
  for (uint32_t i = 0; i < r->extentCount; ++i) r->extents[i].map.parent = parent;
  return 0;
}

// Types 1 and 3: the descriptor lies in the image file at byte 512, and
// its single extent is that file.
int OpenMonolithic(LegacyVmdkImage* r, const char* path, ParentChain* namedBy, bool child) {
  ParentChain self;
  FileHandle file;
  int rc = ParentChainOpenFile(namedBy, path, &file, &self);
  if (rc != 0) return rc;
  DescriptorText text;
  memset(&text, 0, sizeof text);
  if (!ReadAt(file, EMBEDDED_DESCRIPTOR_OFFSET, LEGACY_DESCRIPTOR_BYTES, text.bytes)) {
    FileClose(file);
    return ERR_READ_FAILED;
  }
  LegacyVmdkDescriptor d;
  LegacyVmdkDescriptorInit(&d);
  bool ok = child ? LegacyVmdkParseChildDescriptor(&d, text.bytes) : LegacyVmdkParseDescriptor(&d, text.bytes);
  if (ok) ok = !strcmp(d.createType, "monolithicSparse") && d.extentCount == 1 && (child || BaseKeysAreValid(&d));
  // The extent line must name the image file itself.
  const char* slash = strrchr(path, '/');
  if (ok) ok = CompareNames(d.names[0], slash ? slash + 1 : path, false) == 0;
  if (!ok) {
    FileClose(file);
    return ERR_BAD_FORMAT;
  }
  if ((rc = AllocExtents(r, 1)) != 0) {
    FileClose(file);
    return rc;
  }
  if ((rc = LegacySparseExtentOpenFile(&r->extents[0], file, false)) != 0) return Fail(r, rc);
  if (r->extents[0].sectors != d.sizes[0]) return Fail(r, ERR_BAD_FORMAT);
  if (child) {
    rc = OpenParent(r, &self, path, d.parentFileNameHint, d.sizes[0]);
    return rc == 0 ? 0 : Fail(r, rc);
  }
  r->geometry = ImageGeometry{d.sizes[0], uint32_t(d.heads), uint32_t(d.sectorsPerTrack), SECTOR_SIZE};
  return 0;
}

// Types 2 and 4: a descriptor file of at most 1024 bytes names extent files
// in its own directory.
int OpenSplit(LegacyVmdkImage* r, const char* path, ParentChain* namedBy, bool child) {
  ParentChain self;
  FileHandle file;
  int rc = ParentChainOpenFile(namedBy, path, &file, &self);
  if (rc != 0) return rc;
  uint64_t size;
  DescriptorText text;
  memset(&text, 0, sizeof text);
  if (!GetFileSize64(file, &size))
    rc = ERR_SIZE_UNKNOWN;
  else if (size > LEGACY_DESCRIPTOR_BYTES)
    rc = ERR_BAD_FORMAT;
  else if (!ReadAt(file, 0, uint32_t(size), text.bytes))
    rc = ERR_READ_FAILED;
  FileClose(file);
  if (rc != 0) return rc;

  LegacyVmdkDescriptor d;
  LegacyVmdkDescriptorInit(&d);
  bool ok = child ? LegacyVmdkParseChildDescriptor(&d, text.bytes) : LegacyVmdkParseDescriptor(&d, text.bytes);
  if (ok) ok = !strcmp(d.createType, "twoGbMaxExtentSparse") && d.extentCount >= 1 && (child || BaseKeysAreValid(&d));
  if (!ok) return ERR_BAD_FORMAT;
  if ((rc = AllocExtents(r, d.extentCount)) != 0) return rc;

  uint64_t total = 0;
  char extentPath[IMAGE_PATH_CAPACITY];
  for (uint32_t k = 0; k < d.extentCount; ++k) {
    LegacySparseExtent* e = &r->extents[k];
    rc = ParentChainResolve(path, d.names[k], uint32_t(strlen(d.names[k])), extentPath, sizeof extentPath);
    if (rc == 0) rc = ParentChainOpenCompanion(&self, extentPath, &file);
    if (rc == 0) rc = LegacySparseExtentOpenFile(e, file, true);
    if (rc != 0) return Fail(r, rc);
    if (e->sectors != d.sizes[k]) return Fail(r, ERR_BAD_FORMAT);
    e->map.virtualBase = total * SECTOR_SIZE;
    total += e->sectors;
  }
  if (total > UINT32_MAX) return Fail(r, ERR_BAD_FORMAT);
  if (child) {
    rc = OpenParent(r, &self, path, d.parentFileNameHint, total);
    return rc == 0 ? 0 : Fail(r, rc);
  }
  r->geometry = ImageGeometry{uint32_t(total), uint32_t(d.heads), uint32_t(d.sectorsPerTrack), SECTOR_SIZE};
  return 0;
}

typedef int (*LegacyOpenFn)(LegacyVmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);

int OpenAs(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy, int32_t type, LegacyOpenFn open) {
  LegacyVmdkImage* r = LegacyVmdkImageNew();
  if (!r) return ERR_NO_MEMORY;
  LegacyVmdkImageInit(r);
  return ImageAdoptRecord(h, type, r, open(r, path, readOnly, namedBy));
}

}  // namespace

LegacyVmdkImage* LegacyVmdkImageNew() { return static_cast<LegacyVmdkImage*>(MemAlloc(sizeof(LegacyVmdkImage))); }

void LegacyVmdkImageInit(LegacyVmdkImage* r) {
  r->geometry = ImageGeometry{0, 0, 0, 0};
  r->extentCount = 0;
  r->extents = nullptr;
  r->parent = nullptr;
}

int LegacyVmdkMonolithicImageOpen(LegacyVmdkImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenMonolithic(r, path, namedBy, false);
}
int LegacyVmdkSplitImageOpen(LegacyVmdkImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenSplit(r, path, namedBy, false);
}
int LegacyVmdkMonolithicChildImageOpen(LegacyVmdkImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenMonolithic(r, path, namedBy, true);
}
int LegacyVmdkSplitChildImageOpen(LegacyVmdkImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenSplit(r, path, namedBy, true);
}

int LegacyVmdkImageRead(LegacyVmdkImage* r, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  return GrainMapReadPieces(r->extents, r->extentCount, offset, count, buffer);
}

void LegacyVmdkImageGetGeometry(const LegacyVmdkImage* r, ImageGeometry* out) { *out = r->geometry; }

void LegacyVmdkImageClose(LegacyVmdkImage* r) {
  if (r->extents) {
    for (uint32_t i = 0; i < r->extentCount; ++i) LegacySparseExtentClose(&r->extents[i]);
    MemFree(r->extents);
  }
  if (r->parent) {
    ImageClose(r->parent);
    MemFree(r->parent);
  }
  LegacyVmdkImageInit(r);
}

int OpenAsLegacyVmdkMonolithic(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAs(h, path, readOnly, namedBy, IMG_LEGACY_VMDK_MONOLITHIC, LegacyVmdkMonolithicImageOpen);
}
int OpenAsLegacyVmdkSplit(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAs(h, path, readOnly, namedBy, IMG_LEGACY_VMDK_SPLIT, LegacyVmdkSplitImageOpen);
}
int OpenAsLegacyVmdkMonolithicChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAs(h, path, readOnly, namedBy, IMG_LEGACY_VMDK_MONOLITHIC_CHILD, LegacyVmdkMonolithicChildImageOpen);
}
int OpenAsLegacyVmdkSplitChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAs(h, path, readOnly, namedBy, IMG_LEGACY_VMDK_SPLIT_CHILD, LegacyVmdkSplitChildImageOpen);
}

int LegacyVmdkImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return LegacyVmdkImageRead(static_cast<LegacyVmdkImage*>(record), offset, count, buffer);
}
void LegacyVmdkImageGeometryEntry(void* record, ImageGeometry* out) {
  LegacyVmdkImageGetGeometry(static_cast<const LegacyVmdkImage*>(record), out);
}
void LegacyVmdkImageCloseEntry(void* record) { LegacyVmdkImageClose(static_cast<LegacyVmdkImage*>(record)); }
