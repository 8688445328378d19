#include "image/parent_chain.h"

#include <cstring>

#include "image/image_dispatch.h"
#include "support/memory.h"

namespace {

// Counts a broken chain rule on every link from `link` back to the top, so
// each open further up can tell that its failure came from the chain.
void CountRefusal(ParentChain* link) {
  for (; link; link = link->namedBy) link->refusals++;
}

bool OnChain(const ParentChain* link, uint64_t device, uint64_t inode) {
  for (; link; link = link->namedBy)
    if (link->known && link->device == device && link->inode == inode) return true;
  return false;
}

// Opens a path named inside an image and checks it against the chain that
// starts at `link`; `depth` is the depth the file would take.
int OpenNamedChecked(ParentChain* link, const char* path, uint32_t depth, FileHandle* out, uint64_t* device,
                     uint64_t* inode) {
  if (depth > PARENT_CHAIN_MAX_DEPTH) return ERR_CHAIN_TOO_DEEP;
  FileHandle f;
  if (!FileOpenRegular(path, &f)) return ERR_OPEN_FAILED;
  if (!FileIdentity(f, device, inode)) {
    FileClose(f);
    return ERR_OPEN_FAILED;
  }
  if (OnChain(link, *device, *inode)) {
    FileClose(f);
    CountRefusal(link);
    return ERR_BAD_FORMAT;
  }
  *out = f;
  return 0;
}

// The checks of ParentChainOpenFile before an image named by `self` is
// detected or opened, so that a cycle is refused before any format tries it.
int PrecheckNamedImage(ParentChain* self, const char* path) {
  FileHandle f;
  uint64_t device, inode;
  int rc = OpenNamedChecked(self, path, self->depth + 1, &f, &device, &inode);
  if (rc == 0) FileClose(f);
  return rc;
}

// A failed open below `self` whose chain broke a rule is reported as such;
// a chain too deep keeps its own code.
int ChainResult(const ParentChain* self, uint32_t refusalsBefore, int rc) {
  if (rc != 0 && rc != ERR_OPEN_FAILED && rc != ERR_KEY_REQUIRED && rc != ERR_CHAIN_TOO_DEEP &&
      self->refusals != refusalsBefore)
    return ERR_BAD_FORMAT;
  return rc;
}

}  // namespace

int ParentChainOpenFile(ParentChain* namedBy, const char* path, FileHandle* out, ParentChain* self) {
  self->namedBy = namedBy;
  self->refusals = 0;
  self->device = self->inode = 0;
  if (!namedBy) {
    // Images are only ever read.
    if (!FileOpen(path, true, out)) return ERR_OPEN_FAILED;
    self->depth = 1;
    self->known = FileIdentity(*out, &self->device, &self->inode);
    return 0;
  }
  self->depth = namedBy->depth + 1;
  int rc = OpenNamedChecked(namedBy, path, self->depth, out, &self->device, &self->inode);
  self->known = rc == 0;
  return rc;
}

int ParentChainOpenCompanion(ParentChain* self, const char* path, FileHandle* out) {
  if (!self) return FileOpenRegular(path, out) ? 0 : ERR_OPEN_FAILED;
  uint64_t device, inode;
  // A companion belongs to self's image, so only the images that named it
  // are off limits; its depth is that of its image.
  return OpenNamedChecked(self->namedBy, path, self->depth, out, &device, &inode);
}

int ParentChainOpenPart(ParentChain* self, const char* path, bool ownFileAllowed, FileId* seen, uint32_t count,
                        FileHandle* out) {
  FileHandle f;
  int rc = ParentChainOpenCompanion(self, path, &f);
  if (rc != 0) return rc;
  FileId id;
  if (!FileIdentity(f, &id.device, &id.inode)) {
    FileClose(f);
    return ERR_OPEN_FAILED;
  }
  bool repeated = !ownFileAllowed && self && self->known && id.device == self->device && id.inode == self->inode;
  for (uint32_t j = 0; j < count && !repeated; j++) repeated = seen[j].device == id.device && seen[j].inode == id.inode;
  if (repeated) {
    FileClose(f);
    return ERR_BAD_FORMAT;
  }
  seen[count] = id;
  *out = f;
  return 0;
}

int ParentChainFieldName(const uint8_t* field, uint32_t fieldLength, uint32_t* nameLength) {
  const void* zero = memchr(field, 0, fieldLength);
  if (!zero) return ERR_BAD_FORMAT;
  *nameLength = uint32_t(static_cast<const uint8_t*>(zero) - field);
  return 0;
}

int ParentChainResolve(const char* holderPath, const char* name, uint32_t nameLength, char* out,
                      uint32_t capacity) {
  if (nameLength == 0 || memchr(name, 0, nameLength)) return ERR_BAD_FORMAT;
  const char* slash = strrchr(holderPath, '/');
  size_t dirLength = slash ? size_t(slash - holderPath) + 1 : 0;
  if (dirLength >= capacity || nameLength > capacity - 1 - dirLength) return ERR_BAD_FORMAT;
  memcpy(out, holderPath, dirLength);
  memcpy(out + dirLength, name, nameLength);
  out[dirLength + nameLength] = 0;
  return 0;
}

int ParentChainOpenImage(ParentChain* self, const char* path, ImageHandle* out) {
  int rc = PrecheckNamedImage(self, path);
  if (rc != 0) return rc;
  uint32_t before = self->refusals;
  return ChainResult(self, before, ImageOpenDetectNamed(out, path, true, 0, self));
}

int ParentChainOpenNewImage(ParentChain* self, const char* path, ImageHandle** out) {
  ImageHandle* h = ImageNew();
  if (!h) return ERR_NO_MEMORY;
  ImageInit(h);
  int rc = ParentChainOpenImage(self, path, h);
  if (rc != 0) {
    MemFree(h);
    return rc;
  }
  *out = h;
  return 0;
}

int ParentChainOpenImageAs(ParentChain* self, const char* path, int32_t type, ImageHandle* out) {
  int rc = PrecheckNamedImage(self, path);
  if (rc != 0) return rc;
  uint32_t before = self->refusals;
  return ChainResult(self, before, ImageOpenAsNamed(out, path, true, type, self));
}

int ParentChainOpenRaw(ParentChain* self, const char* path, uint32_t dataOffset, ImageGeometry geometry,
                      ImageHandle* out) {
  int rc = PrecheckNamedImage(self, path);
  if (rc != 0) return rc;
  uint32_t before = self->refusals;
  return ChainResult(self, before, ImageOpenRawNamed(out, path, true, dataOffset, geometry, self));
}
