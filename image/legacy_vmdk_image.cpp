#include "image/legacy_vmdk_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/memory.h"
#include "support/text_search.h"

namespace {

enum {
  EMBEDDED_DESCRIPTOR_OFFSET = 512,
};

// The descriptor text with room for its terminator, whatever was read.
struct DescriptorText {
  char bytes[LEGACY_DESCRIPTOR_BYTES + 1];
};

bool IsAdapter(const char* a) {
  return a && (!strcmp(a, "ide") || !strcmp(a, "buslogic") || !strcmp(a, "lsilogic"));
}

// The checks on the parsed descriptor that the opens from a parsed record
// leave out: the create type, the extent count and, for the base parser
// (types 1 and 2), the hardware version and the adapter.
bool DescriptorIsOfType(const LegacyVmdkDescriptor* d, const char* createType, bool single, bool child) {
  if (!d->createType || strcmp(d->createType, createType) != 0) return false;
  if (single ? d->extentCount != 1 : d->extentCount < 1) return false;
  return child || ((d->virtualHwVersion == 3 || d->virtualHwVersion == 4) && IsAdapter(d->adapterType));
}

bool ParseText(LegacyVmdkDescriptor* d, char* text, bool child) {
  LegacyVmdkDescriptorInit(d);
  return child ? LegacyVmdkParseChildDescriptor(d, text) : LegacyVmdkParseDescriptor(d, text);
}

// A record filled elsewhere must name between 1 and 128 extents, each with
// a file name.
bool ExtentsArePresent(const LegacyVmdkDescriptor* d) {
  if (d->extentCount < 1 || d->extentCount > LEGACY_DESCRIPTOR_MAX_EXTENTS) return false;
  for (uint32_t k = 0; k < d->extentCount; ++k)
    if (!d->names[k]) return false;
  return true;
}

// The parent, or the descriptor's geometry, once the extents are open.
int FinishOpen(LegacyVmdkImage* r, ParentChain* self, const char* path, const LegacyVmdkDescriptor* d,
               uint64_t total, bool child) {
  if (child) {
    const char* hint = d->parentFileNameHint ? d->parentFileNameHint : "";
    int rc = GrainDiskOpenParent(r, self, path, Utf8View(hint), total);
    return rc == 0 ? 0 : GrainDiskFail(r, rc);
  }
  if (total > UINT32_MAX) return GrainDiskFail(r, ERR_BAD_FORMAT);
  r->geometry = ImageGeometry{uint32_t(total), uint32_t(d->heads), uint32_t(d->sectorsPerTrack), SECTOR_SIZE};
  return 0;
}

// Types 1 and 3 after the parse: the single extent is the image file
// (`file`, owned from here on), whose name the extent line must give.
int OpenMonolithicParsed(LegacyVmdkImage* r, const char* path, FileHandle file, ParentChain* self,
                         const LegacyVmdkDescriptor* d, bool child) {
  const char* slash = strrchr(path, '/');
  if (!ExtentsArePresent(d) || CompareNames(d->names[0], slash ? slash + 1 : path, false) != 0) {
    FileClose(file);
    return ERR_BAD_FORMAT;
  }
  int rc = GrainDiskAllocPieces(r, 1);
  if (rc != 0) {
    FileClose(file);
    return rc;
  }
  if ((rc = LegacySparseExtentOpenFile(&r->pieces[0], file, false)) != 0) return GrainDiskFail(r, rc);
  if (r->pieces[0].sectors != d->sizes[0]) return GrainDiskFail(r, ERR_BAD_FORMAT);
  return FinishOpen(r, self, path, d, d->sizes[0], child);
}

// Types 2 and 4 after the parse: the extent files lie in the directory of
// the descriptor file.
int OpenSplitParsed(LegacyVmdkImage* r, const char* path, ParentChain* self, const LegacyVmdkDescriptor* d,
                    bool child) {
  if (!ExtentsArePresent(d)) return ERR_BAD_FORMAT;
  int rc = GrainDiskAllocPieces(r, d->extentCount);
  if (rc != 0) return rc;
  uint64_t total = 0;
  char extentPath[IMAGE_PATH_CAPACITY];
  FileId seen[LEGACY_DESCRIPTOR_MAX_EXTENTS];  // each extent is a file of its own
  for (uint32_t k = 0; k < d->extentCount; ++k) {
    LegacySparseExtent* e = &r->pieces[k];
    FileHandle file;
    rc = ParentChainResolve(path, d->names[k], uint32_t(strlen(d->names[k])), extentPath, sizeof extentPath);
    if (rc == 0) rc = ParentChainOpenPart(self, extentPath, false, seen, k, &file);
    if (rc == 0) rc = LegacySparseExtentOpenFile(e, file, true);
    if (rc != 0) return GrainDiskFail(r, rc);
    if (e->sectors != d->sizes[k]) return GrainDiskFail(r, ERR_BAD_FORMAT);
    e->map.virtualBase = total * SECTOR_SIZE;
    total += e->sectors;
  }
  return FinishOpen(r, self, path, d, total, child);
}

// Types 1 and 3: the descriptor lies in the image file at byte 512.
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
  if (!ParseText(&d, text.bytes, child) || !DescriptorIsOfType(&d, "monolithicSparse", true, child)) {
    FileClose(file);
    return ERR_BAD_FORMAT;
  }
  return OpenMonolithicParsed(r, path, file, &self, &d, child);
}

// Types 2 and 4: a descriptor file of at most 1024 bytes.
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
  if (!ParseText(&d, text.bytes, child) || !DescriptorIsOfType(&d, "twoGbMaxExtentSparse", false, child))
    return ERR_BAD_FORMAT;
  return OpenSplitParsed(r, path, &self, &d, child);
}

// The chain link of a descriptor file that was not opened: the top of a
// chain whose file identity is unknown.
ParentChain UnopenedTop() {
  ParentChain top;
  memset(&top, 0, sizeof top);
  top.namedBy = nullptr;
  top.depth = 1;
  top.known = false;
  return top;
}

int OpenMonolithicFromParsed(LegacyVmdkImage* r, const char* path, const LegacyVmdkDescriptor* d, bool child) {
  ParentChain self;
  FileHandle file;
  int rc = ParentChainOpenFile(nullptr, path, &file, &self);
  return rc != 0 ? rc : OpenMonolithicParsed(r, path, file, &self, d, child);
}

int OpenSplitFromParsed(LegacyVmdkImage* r, const char* path, const LegacyVmdkDescriptor* d, bool child) {
  ParentChain self = UnopenedTop();
  return OpenSplitParsed(r, path, &self, d, child);
}

}  // namespace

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

int LegacyVmdkMonolithicImageOpenParsed(LegacyVmdkImage* r, const char* path, bool, const LegacyVmdkDescriptor* d) {
  return OpenMonolithicFromParsed(r, path, d, false);
}
int LegacyVmdkSplitImageOpenParsed(LegacyVmdkImage* r, const char* path, bool, const LegacyVmdkDescriptor* d) {
  return OpenSplitFromParsed(r, path, d, false);
}
int LegacyVmdkMonolithicChildImageOpenParsed(LegacyVmdkImage* r, const char* path, bool,
                                             const LegacyVmdkDescriptor* d) {
  return OpenMonolithicFromParsed(r, path, d, true);
}
int LegacyVmdkSplitChildImageOpenParsed(LegacyVmdkImage* r, const char* path, bool,
                                        const LegacyVmdkDescriptor* d) {
  return OpenSplitFromParsed(r, path, d, true);
}

int OpenAsLegacyVmdkMonolithic(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return GrainDiskOpenAs(h, path, readOnly, namedBy, IMG_LEGACY_VMDK_MONOLITHIC, LegacyVmdkMonolithicImageOpen);
}
int OpenAsLegacyVmdkSplit(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return GrainDiskOpenAs(h, path, readOnly, namedBy, IMG_LEGACY_VMDK_SPLIT, LegacyVmdkSplitImageOpen);
}
int OpenAsLegacyVmdkMonolithicChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return GrainDiskOpenAs(h, path, readOnly, namedBy, IMG_LEGACY_VMDK_MONOLITHIC_CHILD,
                         LegacyVmdkMonolithicChildImageOpen);
}
int OpenAsLegacyVmdkSplitChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return GrainDiskOpenAs(h, path, readOnly, namedBy, IMG_LEGACY_VMDK_SPLIT_CHILD, LegacyVmdkSplitChildImageOpen);
}
