/*
 * Opens a VMDK image from its descriptor file. It parses the descriptor and checks that the
 * extents fit a 32-bit sector count. It opens a child's parent according to the parent policy,
 * then opens every extent as a flat or sparse record, laid back to back on the virtual disk.
 * OpenState holds the descriptor handle and text until the open ends; on failure FailOpen releases
 * them along with everything already placed in the VmdkImage. Reads find the first extent by
 * binary search and walk forward extent by extent.
 */
#include "image/vmdk_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/memory.h"
#include "support/text_path.h"
#include "support/text_search.h"

namespace {

// Everything an open holds until it either fails or hands over.
struct OpenState {
  FileHandle descriptorFile;  // the image's own file, until an extent takes it
  TextBuffer text;            // the descriptor bytes
  ParentChain self;
};

// Single exit for failures. It releases what OpenState still holds, then closes r, which also
// frees the extents and the parent, and returns rc unchanged.
int FailOpen(VmdkImage* r, OpenState* s, int rc) {
  if (s->descriptorFile) FileClose(s->descriptorFile);
  MemFree(s->text.data);
  VmdkImageClose(r);
  return rc;
}

// The directory of `path` joined with a bare file name named by the
// descriptor, terminated in `name`.
int ResolveNamedFile(TextView fileName, const char* path, TextBuffer* scratch, TextBuffer* name) {
  if (fileName.length == 0 || !Utf8IsValidFileName(fileName)) return ERR_BAD_FORMAT;
  if (!PathResolve(fileName, Utf8View(path), scratch, name)) return ERR_BAD_FORMAT;
  // Every failing step reports ERR_BAD_FORMAT. The terminated name is passed on as a C string.
  if (!Utf8BufferTerminate(name)) return ERR_BAD_FORMAT;
  return 0;
}

// Opens the parent of a child disk into r->parent; wraps it in a view when
// its size differs from the child's `total` sectors.
int OpenParent(VmdkImage* r, OpenState* s, const VmdkDescriptor* d, const char* path, int policy,
               uint32_t total, TextBuffer* scratch, TextBuffer* name) {
  int rc = ResolveNamedFile(d->parentFileNameHint, path, scratch, name);
  if (rc != 0) return rc;
  // A hint that resolves to the child's own path is refused.
  if (Utf8Compare(TextBufferView(name), Utf8View(path)) == 0) return ERR_BAD_FORMAT;

  ImageHandle* parent = nullptr;
  rc = ParentChainOpenNewImage(&s->self, name->data, &parent);
  // Under VMDK_PARENT_OPTIONAL, a parent that fails to open is not an error. r->parent stays null,
  // and VmdkImageOpen then sets parentMissing.
  if (rc != 0) return policy == VMDK_PARENT_OPTIONAL ? 0 : rc;
  ImageGeometry g{0, 0, 0, 0};
  ImageGetGeometry(parent, &g);
  // For example, a 2,048-sector child over a 4,096-sector parent reads the parent through a
  // 2,048-sector view. On failure the parent is closed here.
  if (g.totalSectors != total) {
    ImageHandle* view = ImageNew();
    if (!view || ImageOpenView(view, parent, true, total) != 0) {
      MemFree(view);
      ImageCloseOwned(&parent);
      // A failed allocation reports ERR_NO_MEMORY, and a failed view open reports ERR_BAD_FORMAT.
      return view ? ERR_BAD_FORMAT : ERR_NO_MEMORY;
    }
    parent = view;
  }
  r->parent = parent;
  return 0;
}

// Extent k's path from the caller's paths, copied into `name`
// (ERR_OUT_OF_RANGE when it does not fit).
int GivenExtentPath(TextView given, TextBuffer* name) {
  // The caller's path is used as given, without resolving it against the image path.
  name->length = 0;
  if (!TextBufferAppend(name, given)) return ERR_OUT_OF_RANGE;
  if (!Utf8BufferTerminate(name)) return ERR_BAD_FORMAT;
  return 0;
}

int OpenExtents(VmdkImage* r, OpenState* s, const VmdkDescriptor* d, const char* path, const TextView* extentPaths,
                TextBuffer* scratch, TextBuffer* name) {
  // Every row is initialised before any file is opened. This lets Close, reached through FailOpen,
  // close all extentCount rows even when the loop stops early.
  r->extentCount = d->extentCount;
  r->flat = d->flat;
  if (r->flat) {
    r->flatExtents = static_cast<VmdkFlatExtent*>(MemAlloc(sizeof(VmdkFlatExtent) * d->extentCount));
    if (!r->flatExtents) return ERR_NO_MEMORY;
    for (uint32_t k = 0; k < d->extentCount; ++k) VmdkFlatExtentInit(&r->flatExtents[k]);
  } else {
    r->sparseExtents = static_cast<VmdkSparseExtent*>(MemAlloc(sizeof(VmdkSparseExtent) * d->extentCount));
    if (!r->sparseExtents) return ERR_NO_MEMORY;
    for (uint32_t k = 0; k < d->extentCount; ++k) VmdkSparseExtentInit(&r->sparseExtents[k]);
  }
  // The single extent of "monolithicSparse" and "streamOptimized" is the
  // file that holds the descriptor; the name on its extent line is not used.
  bool ownFile = !d->split && !d->flat;
  // Every other extent is a file of its own: one named twice (or the
  // descriptor named as an extent) would be opened, checked and cached
  // once per line.
  FileId* seen = static_cast<FileId*>(MemAlloc(sizeof(FileId) * d->extentCount));
  if (!seen) return ERR_NO_MEMORY;
  int rc = 0;
  uint32_t first = 0;
  for (uint32_t k = 0; k < d->extentCount && rc == 0; ++k) {
    const VmdkDescriptorExtent* x = &d->extents[k];
    FileHandle file;
    // The monolithic file reuses the descriptor's handle. s->descriptorFile is nulled so neither
    // FailOpen nor the success path closes it again.
    if (!extentPaths && ownFile) {
      file = s->descriptorFile;
      s->descriptorFile = nullptr;
    } else {
      rc = extentPaths ? GivenExtentPath(extentPaths[k], name) : ResolveNamedFile(x->fileName, path, scratch, name);
      if (rc == 0) rc = ParentChainOpenPart(&s->self, name->data, ownFile, seen, k, &file);
      if (rc != 0) break;
    }
    // The handle passes to the extent record; a flat open also closes it on failure.
    rc = r->flat ? VmdkFlatExtentOpenFile(&r->flatExtents[k], file, x->offset, first, x->sectors)
                 : VmdkSparseExtentOpenFile(&r->sparseExtents[k], file, d->split != 0, r->parent, &r->inflater,
                                            first, x->sectors);
    // Extents of 100 and 50 sectors start at sectors 0 and 100.
    first += x->sectors;  // the total was checked to fit in 32 bits
  }
  MemFree(seen);
  return rc;
}

uint32_t ExtentFirst(const VmdkImage* r, uint32_t k) {
  return r->flat ? r->flatExtents[k].firstSector : r->sparseExtents[k].firstSector;
}
uint32_t ExtentSectors(const VmdkImage* r, uint32_t k) {
  return r->flat ? r->flatExtents[k].sectors : r->sparseExtents[k].sectors;
}

// The last extent whose first sector is at most `sector`: the one holding
// it (extents of 0 sectors share the first sector of the next one).
uint32_t FindExtent(const VmdkImage* r, uint32_t sector) {
  // extentCount is at least 1 after a successful parse. With extents of 100, 0 and 50 sectors
  // (firsts 0, 100, 100), sector 100 gives index 2, the 50-sector extent.
  uint32_t lo = 0, hi = r->extentCount;  // answer in [lo, hi)
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (ExtentFirst(r, mid) <= sector)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

// Allocates without initialising; VmdkImageInit must run before the record is used or closed.
VmdkImage* VmdkImageNew() { return static_cast<VmdkImage*>(MemAlloc(sizeof(VmdkImage))); }

void VmdkImageInit(VmdkImage* r) {
  r->geometry = ImageGeometry{0, 0, 0, 0};
  r->extentCount = 0;
  r->flat = 0;
  r->sparseExtents = nullptr;
  r->flatExtents = nullptr;
  r->parentMissing = 0;
  r->parent = nullptr;
  VmdkInflaterInit(&r->inflater);
}

// d holds the parsed descriptor only during the open. Its views point into s.text, which is freed
// before a successful return.
int VmdkImageOpen(VmdkImage* r, const char* path, bool, const TextView* extentPaths, VmdkDescriptor* d, int policy,
                  ParentChain* namedBy) {
  OpenState s;
  s.descriptorFile = nullptr;
  TextBufferInit(&s.text, nullptr, 0, 0);
  int rc = ParentChainOpenFile(namedBy, path, &s.descriptorFile, &s.self);
  if (rc != 0) {
    // Reset so that FailOpen closes no handle.
    s.descriptorFile = nullptr;
    return FailOpen(r, &s, rc);
  }
  rc = VmdkReadDescriptor(s.descriptorFile, d, &s.text);
  if (rc != 0) return FailOpen(r, &s, rc);

  // The extents lie back to back; their sizes must add up to a disk that a
  // 32-bit sector count can describe.
  uint64_t total = 0;
  // Summed in 64 bits so the sum cannot wrap. For example, three extents of 2,000,000,000 sectors
  // exceed UINT32_MAX and fail.
  for (uint32_t k = 0; k < d->extentCount; ++k) total += d->extents[k].sectors;
  if (total > UINT32_MAX) return FailOpen(r, &s, ERR_BAD_FORMAT);

  char scratchMem[IMAGE_PATH_CAPACITY], nameMem[IMAGE_PATH_CAPACITY];
  TextBuffer scratch, name;
  TextBufferInit(&scratch, scratchMem, 0, sizeof scratchMem);
  TextBufferInit(&name, nameMem, 0, sizeof nameMem);

  // VMDK_PARENT_IGNORED is refused for a base disk; for a child, it skips opening the parent.
  if (!d->hasParent && policy == VMDK_PARENT_IGNORED) return FailOpen(r, &s, ERR_BAD_FORMAT);
  if (d->hasParent && policy != VMDK_PARENT_IGNORED) {
    rc = OpenParent(r, &s, d, path, policy, uint32_t(total), &scratch, &name);
    if (rc != 0) return FailOpen(r, &s, rc);
  }
  rc = OpenExtents(r, &s, d, path, extentPaths, &scratch, &name);
  if (rc != 0) return FailOpen(r, &s, rc);

  // A base disk takes the descriptor geometry. A child without a parent (missing under the
  // optional policy, or ignored) gets only the sector count and parentMissing. A child with a
  // parent takes the parent's geometry, which must match the extents' total.
  if (!d->hasParent) {
    r->geometry = ImageGeometry{uint32_t(total), d->heads, d->sectorsPerTrack, SECTOR_SIZE};
  } else if (!r->parent) {
    r->geometry = ImageGeometry{uint32_t(total), 0, 0, SECTOR_SIZE};
    r->parentMissing = 1;
  } else {
    ImageGetGeometry(r->parent, &r->geometry);
    if (r->geometry.totalSectors != total) return FailOpen(r, &s, ERR_BAD_FORMAT);
  }
  // On success the descriptor handle is closed unless an extent took it.
  if (s.descriptorFile) FileClose(s.descriptorFile);
  MemFree(s.text.data);
  return 0;
}

int VmdkImageOpenGeneral(VmdkImage* r, const char* path, bool readOnly, const TextView* extentPaths, int policy,
                         ParentChain* namedBy) {
  // The descriptor holds VMDK_DESCRIPTOR_MAX_EXTENTS extent rows, so it is heap-allocated and
  // freed whatever the result.
  VmdkDescriptor* d = static_cast<VmdkDescriptor*>(MemAlloc(sizeof(VmdkDescriptor)));
  if (!d) return ERR_NO_MEMORY;
  int rc = VmdkImageOpen(r, path, readOnly, extentPaths, d, policy, namedBy);
  MemFree(d);
  return rc;
}

int VmdkImageOpenWithPolicy(VmdkImage* r, const char* path, bool readOnly, int policy, ParentChain* namedBy) {
  return VmdkImageOpenGeneral(r, path, readOnly, nullptr, policy, namedBy);
}

int VmdkImageOpenWithExtentPaths(VmdkImage* r, const char* path, bool readOnly, const TextView* extentPaths,
                                 ParentChain* namedBy) {
  // Caller-given extent paths always come with the parent required.
  return VmdkImageOpenGeneral(r, path, readOnly, extentPaths, VMDK_PARENT_REQUIRED, namedBy);
}

int VmdkImageOpenStrict(VmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy) {
  return VmdkImageOpenWithExtentPaths(r, path, readOnly, nullptr, namedBy);
}

int VmdkImageRead(VmdkImage* r, uint64_t offset, uint32_t count, void* buffer) {
  // Range is checked against the whole disk first; a zero count returns before any extent lookup.
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  if (count == 0) return 0;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  // With extents of 100 and 50 sectors, offset 50,688 and count 1,024: k is 0, 512 bytes come from
  // its end, and then 512 bytes come from extent 1 at relative 0.
  uint32_t k = FindExtent(r, uint32_t(offset / SECTOR_SIZE));
  uint64_t relative = offset - uint64_t(ExtentFirst(r, k)) * SECTOR_SIZE;
  while (count > 0) {
    if (k >= r->extentCount) return ERR_OUT_OF_RANGE;
    uint64_t extentBytes = uint64_t(ExtentSectors(r, k)) * SECTOR_SIZE;
    uint64_t left = extentBytes - relative;
    uint32_t piece = count < left ? count : uint32_t(left);
    // A zero-sector extent gives a piece of 0 and is stepped over without a read.
    if (piece > 0) {
      int rc = r->flat ? VmdkFlatExtentRead(&r->flatExtents[k], relative, piece, dst)
                       : VmdkSparseExtentRead(&r->sparseExtents[k], relative, piece, dst);
      if (rc != 0) return rc;
    }
    dst += piece;
    count -= piece;
    ++k;
    relative = 0;
  }
  return 0;
}

void VmdkImageGetGeometry(const VmdkImage* r, ImageGeometry* out) { *out = r->geometry; }

void VmdkImageClose(VmdkImage* r) {
  if (r->sparseExtents) {
    for (uint32_t k = 0; k < r->extentCount; ++k) VmdkSparseExtentClose(&r->sparseExtents[k]);
    MemFree(r->sparseExtents);
  }
  if (r->flatExtents) {
    for (uint32_t k = 0; k < r->extentCount; ++k) VmdkFlatExtentClose(&r->flatExtents[k]);
    MemFree(r->flatExtents);
  }
  // Null arrays are skipped, so a partly opened record closes too. Init then leaves the record
  // ready to open again.
  ImageCloseOwned(&r->parent);
  VmdkInflaterFree(&r->inflater);
  VmdkImageInit(r);
}

int OpenAsVmdkWithPolicy(ImageHandle* h, const char* path, bool readOnly, int parentPolicy, ParentChain* namedBy) {
  VmdkImage* r = VmdkImageNew();
  if (!r) return ERR_NO_MEMORY;
  VmdkImageInit(r);
  // The record is initialised before the open, because a failing open closes it.
  return ImageAdoptRecord(h, IMG_VMDK, r, VmdkImageOpenWithPolicy(r, path, readOnly, parentPolicy, namedBy));
}

int OpenAsVmdk(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return OpenAsVmdkWithPolicy(h, path, readOnly, VMDK_PARENT_REQUIRED, namedBy);
}

// The Entry functions take the untyped record that the generic image layer holds.
int VmdkImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return VmdkImageRead(static_cast<VmdkImage*>(record), offset, count, buffer);
}

void VmdkImageGeometryEntry(void* record, ImageGeometry* out) {
  VmdkImageGetGeometry(static_cast<const VmdkImage*>(record), out);
}

void VmdkImageCloseEntry(void* record) { VmdkImageClose(static_cast<VmdkImage*>(record)); }
