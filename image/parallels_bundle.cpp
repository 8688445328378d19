/*
 * Opens a Parallels disk bundle from its XML descriptor, read either from the named file or, when
 * the path is a folder, from a DiskDescriptor.xml path built from it. The open builds the snapshot
 * chain from the root down to the chosen snapshot, orders the storages so each begins at the text
 * of the previous one's End, and opens one layer file per chain snapshot in every storage. A
 * bundle read finds the first storage by binary search over storage starts and walks forward
 * through consecutive storages. Each storage read goes to its topmost present layer, and each
 * layer is opened with the nearest lower present layer as its parent. The descriptor's text and
 * tree are freed when the open ends; the snapshot list keeps only the text, so its GUID views stay
 * valid.
 */
#include "image/parallels_bundle.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/parallels_image.h"
#include "support/memory.h"
#include "support/text_buffer.h"
#include "support/text_search.h"
#include "support/xml_reader.h"

namespace {

const char DESCRIPTOR_NAME[] = "DiskDescriptor.xml";
const char DOCUMENT_START[] = "<Parallels_disk_image";
// The ParentGUID text that marks a root snapshot.
const char NULL_GUID[] = "{00000000-0000-0000-0000-000000000000}";

bool ViewEquals(TextView a, TextView b) { return a.length == b.length && memcmp(a.data, b.data, a.length) == 0; }
bool ViewIs(TextView a, const char* text) { return ViewEquals(a, Utf8View(text)); }

// Byte order, shorter first on a common prefix.
int ViewOrder(TextView a, TextView b) {
  uint32_t n = a.length < b.length ? a.length : b.length;
  // memcmp is skipped when n is 0, so the data of an empty view is never read.
  int c = n ? memcmp(a.data, b.data, n) : 0;
  if (c != 0) return c;
  return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
}

const XmlNode* ChildAt(const XmlNode* node, uint32_t i) {
  return static_cast<const XmlNode*>(PtrArrayAt(&node->children, i));
}

// False when the child is missing or its text does not parse as a 32-bit unsigned number.
bool ChildNumber(const XmlNode* node, const char* name, uint32_t* value) {
  TextView t;
  return XmlGetChildText(node, name, &t) && Utf8ParseUInt32(t, value);
}

// Asks the open handle for its file type, so the answer is about the file actually opened rather
// than a second lookup by name.
bool IsFolder(FileHandle f) {
  struct stat64 st;
  return fstat64(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

// The descriptor record was zeroed at the start of ParallelsReadDescriptor, so its text and tree
// are null until they are set.
int FailDescriptor(ParallelsDescriptor* d, FileHandle f, int rc) {
  if (f) FileClose(f);
  ParallelsDescriptorFree(d);
  return rc;
}

// Every "Shot" has GUID and ParentGUID texts, every "Storage" Start and End
// elements; counts them.
bool CountShots(const XmlNode* snapshots, uint32_t* count) {
  *count = 0;
  for (uint32_t i = 0; i < PtrArrayCount(&snapshots->children); ++i) {
    const XmlNode* shot = ChildAt(snapshots, i);
    if (!XmlNameIs(shot, "Shot")) continue;
    TextView t;
    if (!XmlGetChildText(shot, "GUID", &t) || !XmlGetChildText(shot, "ParentGUID", &t)) return false;
    ++*count;
  }
  // An element with no Shot children is refused, as is one with no Storage children below.
  return *count != 0;
}

bool CountStorages(const XmlNode* storageData, uint32_t* count) {
  *count = 0;
  for (uint32_t i = 0; i < PtrArrayCount(&storageData->children); ++i) {
    const XmlNode* storage = ChildAt(storageData, i);
    if (!XmlNameIs(storage, "Storage")) continue;
    if (!XmlFindChild(storage, "Start") || !XmlFindChild(storage, "End")) return false;
    ++*count;
  }
  return *count != 0;
}

// The "Shot" whose GUID text is `guid`, or null.
const XmlNode* FindShot(const ParallelsDescriptor* d, TextView guid) {
  for (uint32_t i = 0; i < PtrArrayCount(&d->snapshots->children); ++i) {
    const XmlNode* shot = ChildAt(d->snapshots, i);
    TextView t;
    if (XmlNameIs(shot, "Shot") && XmlGetChildText(shot, "GUID", &t) && ViewEquals(t, guid)) return shot;
  }
  return nullptr;
}

// The snapshot chain from the root to the chosen snapshot. Walking up from
// the chosen one must reach a root within the number of snapshots (and the
// chain limit), so a descriptor whose parents loop is refused.
int BuildChain(const ParallelsDescriptor* d, const char* snapshotGuid, TextView* chain, uint32_t capacity,
               uint32_t* length) {
  *length = 0;
  // Without a chosen GUID there must be exactly one snapshot, and it must be a root; the loop
  // returns at the first Shot it meets.
  if (!snapshotGuid) {
    if (d->shotCount != 1) return ERR_BAD_FORMAT;
    for (uint32_t i = 0; i < PtrArrayCount(&d->snapshots->children); ++i) {
      const XmlNode* shot = ChildAt(d->snapshots, i);
      TextView guid, parent;
      if (!XmlNameIs(shot, "Shot")) continue;
      if (!XmlGetChildText(shot, "GUID", &guid) || !XmlGetChildText(shot, "ParentGUID", &parent) ||
          !ViewIs(parent, NULL_GUID))
        return ERR_BAD_FORMAT;
      chain[0] = guid;
      *length = 1;
      return 0;
    }
    return ERR_BAD_FORMAT;
  }
  TextView current = Utf8View(snapshotGuid);
  uint32_t n = 0;
  for (;;) {
    // Capacity is the smaller of the snapshot count and PARALLELS_MAX_CHAIN. Example: A's parent
    // is B and B's parent is A, capacity 2; A and B are stored, n reaches 2, and the next pass
    // refuses the chain.
    if (n >= capacity) return ERR_BAD_FORMAT;
    const XmlNode* shot = FindShot(d, current);
    TextView guid, parent;
    if (!shot || !XmlGetChildText(shot, "GUID", &guid) || !XmlGetChildText(shot, "ParentGUID", &parent))
      return ERR_BAD_FORMAT;
    // The stored view is the found Shot's own GUID text from the tree, not the caller's string.
    chain[n++] = guid;
    if (ViewIs(parent, NULL_GUID)) break;
    current = parent;
  }
  // The walk collects the chosen snapshot first; reversing puts the root at chain[0] and the
  // chosen snapshot last.
  std::reverse(chain, chain + n);
  *length = n;
  return 0;
}

// index keeps the descriptor order, so keys with equal Start texts sort with the earlier Storage
// first.
struct StorageKey {
  TextView start;
  uint32_t index;
  const XmlNode* node;
};

bool KeyBefore(const StorageKey& a, const StorageKey& b) {
  int c = ViewOrder(a.start, b.start);
  return c != 0 ? c < 0 : a.index < b.index;
}

// Puts the storages in disk order: the first starts at the text "0", each
// next one at the text of the previous one's End. Start texts are matched
// exactly ("00" does not follow "0"); among equal texts the first in the
// descriptor is taken.
int OrderStorages(const ParallelsDescriptor* d, const XmlNode** order) {
  // storageCount came from CountStorages over the same children, so n never passes it.
  StorageKey* keys = static_cast<StorageKey*>(MemAlloc(size_t(d->storageCount) * sizeof(StorageKey)));
  if (!keys) return ERR_NO_MEMORY;
  uint32_t n = 0;
  int rc = 0;
  for (uint32_t i = 0; i < PtrArrayCount(&d->storageData->children) && rc == 0; ++i) {
    const XmlNode* storage = ChildAt(d->storageData, i);
    if (!XmlNameIs(storage, "Storage")) continue;
    // The key is still filled on failure; the loop condition stops at the next pass.
    if (!XmlGetChildText(storage, "Start", &keys[n].start)) rc = ERR_BAD_FORMAT;
    keys[n].index = n;
    keys[n].node = storage;
    ++n;
  }
  if (rc == 0) std::sort(keys, keys + n, KeyBefore);
  TextView current = Utf8View("0");
  for (uint32_t step = 0; step < n && rc == 0; ++step) {
    // A probe with index 0 sorts before every key with the same start, so lower_bound lands on the
    // first of them.
    StorageKey probe{current, 0, nullptr};
    const StorageKey* k = std::lower_bound(keys, keys + n, probe, KeyBefore);
    // Example: Start "0" End "100" and Start "100" End "200"; step 0 takes the first and current
    // becomes "100", and step 1 takes the second. Any step with no matching Start refuses the
    // order.
    if (k == keys + n || !ViewEquals(k->start, current) || !XmlGetChildText(k->node, "End", &current))
      rc = ERR_BAD_FORMAT;
    else
      order[step] = k->node;
  }
  MemFree(keys);
  return rc;
}

}  // namespace

// ---- Descriptor ----

int ParallelsReadDescriptor(ParallelsDescriptor* d, const char* path, char* pathBuffer, ParentChain* namedBy,
                            ParentChain* self) {
  // Zeroed first so every failure path below can free the record.
  memset(d, 0, sizeof *d);
  FileHandle f;
  int rc = ParentChainOpenFile(namedBy, path, &f, self);
  if (rc != 0) return rc;
  TextView name;
  // d->directory is a view into path, so path must outlive the record.
  Utf8SplitDirectory(Utf8View(path), &d->directory, &name);
  // A folder holds the descriptor under its standard name. (Folders are
  // told by their file type: the size a folder reports differs between file
  // systems, and a 0- or 4096-byte file is no folder.)
  uint64_t size = 0;
  if (IsFolder(f)) {
    // A folder whose own name is the descriptor's standard name is refused.
    if (Utf8CompareN(name, Utf8View(DESCRIPTOR_NAME), TEXT_WHOLE, true) == 0)
      return FailDescriptor(d, f, ERR_BAD_FORMAT);
    TextBuffer b;
    TextBufferInit(&b, pathBuffer, 0, PARALLELS_PATH_BUFFER);
    if (!TextBufferAppend(&b, d->directory) || !TextBufferAppend(&b, Utf8View(DESCRIPTOR_NAME)) ||
        !Utf8BufferTerminate(&b))
      return FailDescriptor(d, f, ERR_BAD_FORMAT);
    FileClose(f);
    f = nullptr;
    // Opened as a companion of self, so the descriptor is checked like the bundle's own files.
    rc = ParentChainOpenCompanion(self, pathBuffer, &f);
    if (rc != 0) return FailDescriptor(d, nullptr, rc);
  }
  if (!GetFileSize64(f, &size)) return FailDescriptor(d, f, ERR_SIZE_UNKNOWN);
  // After this bound the size is read as 32 bits below.
  if (size < PARALLELS_DESCRIPTOR_MIN || size > PARALLELS_DESCRIPTOR_MAX) return FailDescriptor(d, f, ERR_BAD_FORMAT);

  // The document element comes first; checked before the whole text is
  // read, as detection asks this of many files that are no descriptor.
  char start[sizeof DOCUMENT_START - 1];
  if (!ReadAt(f, 0, sizeof start, start)) return FailDescriptor(d, f, ERR_READ_FAILED);
  if (memcmp(start, DOCUMENT_START, sizeof start) != 0) return FailDescriptor(d, f, ERR_BAD_FORMAT);
  d->size = uint32_t(size);
  d->text = static_cast<char*>(MemAlloc(d->size));
  if (!d->text) return FailDescriptor(d, f, ERR_NO_MEMORY);
  if (!ReadAt(f, 0, d->size, d->text)) return FailDescriptor(d, f, ERR_READ_FAILED);
  FileClose(f);
  f = nullptr;
  if (memcmp(d->text, DOCUMENT_START, sizeof DOCUMENT_START - 1) != 0) return FailDescriptor(d, f, ERR_BAD_FORMAT);
  // The tree is built over d->text, so the text must stay allocated while the tree is used.
  d->tree = XmlParse(d->text, d->size);
  if (!d->tree) return FailDescriptor(d, f, ERR_BAD_FORMAT);

  const XmlNode* document = XmlFindChild(d->tree, "Parallels_disk_image");
  const XmlNode* parameters = XmlFindChild(document, "Disk_Parameters");
  d->snapshots = XmlFindChild(document, "Snapshots");
  d->storageData = XmlFindChild(document, "StorageData");
  // Every disk parameter, both sections, at least one Shot and at least one Storage are required.
  if (!parameters || !ChildNumber(parameters, "Disk_size", &d->diskSize) ||
      !ChildNumber(parameters, "Heads", &d->heads) || !ChildNumber(parameters, "Sectors", &d->sectors) ||
      !ChildNumber(parameters, "Padding", &d->padding) || !d->snapshots || !d->storageData ||
      !CountShots(d->snapshots, &d->shotCount) || !CountStorages(d->storageData, &d->storageCount))
    return FailDescriptor(d, f, ERR_BAD_FORMAT);
  return 0;
}

void ParallelsDescriptorFree(ParallelsDescriptor* d) {
  XmlFree(d->tree);
  MemFree(d->text);
  d->tree = nullptr;
  d->text = nullptr;
}

// ---- Snapshot list ----

void ParallelsSnapshotListInit(ParallelsSnapshotList* list) {
  list->text = nullptr;
  list->count = 0;
  list->guids = nullptr;
  list->parentGuids = nullptr;
}

int ParallelsListSnapshots(ParallelsSnapshotList* list, const char* path) {
  ParallelsDescriptor d;
  char pathBuffer[PARALLELS_PATH_BUFFER];
  ParentChain self;
  int rc = ParallelsReadDescriptor(&d, path, pathBuffer, nullptr, &self);
  if (rc != 0) {
    ParallelsSnapshotListFree(list);
    return rc;
  }
  // Two parallel arrays with one entry per Shot, filled in the descriptor's order.
  list->guids = static_cast<TextView*>(MemAlloc(size_t(d.shotCount) * sizeof(TextView)));
  list->parentGuids = static_cast<TextView*>(MemAlloc(size_t(d.shotCount) * sizeof(TextView)));
  if (!list->guids || !list->parentGuids) rc = ERR_NO_MEMORY;
  uint32_t n = 0;
  for (uint32_t i = 0; rc == 0 && i < PtrArrayCount(&d.snapshots->children); ++i) {
    const XmlNode* shot = ChildAt(d.snapshots, i);
    if (!XmlNameIs(shot, "Shot")) continue;
    TextView guid, parent;
    XmlGetChildText(shot, "GUID", &guid);
    XmlGetChildText(shot, "ParentGUID", &parent);
    // A decoded text lives in the tree, which is freed below.
    const char* end = d.text + d.size;
    // Only views lying inside d.text are kept, since the text is the one part that outlives the
    // tree.
    if (guid.data < d.text || guid.data + guid.length > end || parent.data < d.text ||
        parent.data + parent.length > end)
      rc = ERR_BAD_FORMAT;
    list->guids[n] = guid;
    list->parentGuids[n] = parent;
    ++n;
  }
  if (rc != 0) {
    ParallelsDescriptorFree(&d);
    ParallelsSnapshotListFree(list);
    return rc;
  }
  // The text's ownership moves to the list; nulling d.text keeps the free below from releasing it.
  list->text = d.text;
  list->count = n;
  d.text = nullptr;
  ParallelsDescriptorFree(&d);
  return 0;
}

void ParallelsSnapshotListFree(ParallelsSnapshotList* list) {
  MemFree(list->text);
  MemFree(list->guids);
  MemFree(list->parentGuids);
  ParallelsSnapshotListInit(list);
}

// ---- Storages ----

ParallelsStorage* ParallelsStorageNew() { return static_cast<ParallelsStorage*>(MemAlloc(sizeof(ParallelsStorage))); }

void ParallelsStorageInit(ParallelsStorage* s) {
  s->start = 0;
  s->sectorCount = 0;
  s->layerCount = 0;
  s->layers = nullptr;
  s->topLayer = -1;
}

int ParallelsStorageOpen(ParallelsStorage* s, uint32_t chainLength, const TextView* chain, const XmlNode* storage,
                         const char* bundlePath, bool readOnly, uint32_t padding, char* pathBuffer,
                         ParentChain* self) {
  uint32_t start, end;
  // Start and End are sector numbers; an empty or reversed range is refused.
  if (!ChildNumber(storage, "Start", &start) || !ChildNumber(storage, "End", &end) || start >= end)
    return ERR_BAD_FORMAT;
  // Every Image names its snapshot.
  for (uint32_t i = 0; i < PtrArrayCount(&storage->children); ++i) {
    const XmlNode* image = ChildAt(storage, i);
    if (XmlNameIs(image, "Image") && !XmlFindChild(image, "GUID")) return ERR_BAD_FORMAT;
  }
  // Slot k belongs to chain[k]; a snapshot with no Image in this storage leaves its slot absent.
  s->layers = static_cast<ParallelsLayerFile*>(MemAlloc(size_t(chainLength) * sizeof(ParallelsLayerFile)));
  if (!s->layers) return ERR_NO_MEMORY;
  s->layerCount = chainLength;
  for (uint32_t k = 0; k < chainLength; ++k) ParallelsLayerFileInit(&s->layers[k]);

  int rc = 0;
  for (uint32_t k = 0; k < chainLength && rc == 0; ++k) {
    // The Image of snapshot k; two for one snapshot make the storage ambiguous.
    const XmlNode* found = nullptr;
    for (uint32_t i = 0; i < PtrArrayCount(&storage->children) && rc == 0; ++i) {
      const XmlNode* image = ChildAt(storage, i);
      TextView guid;
      if (!XmlNameIs(image, "Image") || !XmlGetChildText(image, "GUID", &guid) || !ViewEquals(guid, chain[k]))
        continue;
      if (found) rc = ERR_BAD_FORMAT;
      found = image;
    }
    // No Image for this snapshot is not an error: the slot stays absent.
    if (rc != 0 || !found) continue;
    TextView type, file;
    int32_t kind = PARALLELS_LAYER_ABSENT;
    // Any Type other than Compressed or Plain leaves the kind absent, which is refused below.
    if (XmlGetChildText(found, "Type", &type)) {
      if (ViewIs(type, "Compressed")) kind = PARALLELS_LAYER_COMPRESSED;
      if (ViewIs(type, "Plain")) kind = PARALLELS_LAYER_PLAIN;
    }
    // Layer files live in the bundle's folder: a name with a '/' could
    // reach anywhere else.
    if (kind == PARALLELS_LAYER_ABSENT || !XmlGetChildText(found, "File", &file) ||
        (file.length && memchr(file.data, '/', file.length)) ||
        ParentChainResolve(bundlePath, file.data, file.length, pathBuffer, PARALLELS_PATH_BUFFER) != 0) {
      rc = ERR_BAD_FORMAT;
      continue;
    }
    ParallelsLayerFile* parent = nullptr;
    // The nearest lower present layer becomes the parent; the lowest present layer gets none.
    for (uint32_t j = k; j-- > 0;)
      if (s->layers[j].kind != PARALLELS_LAYER_ABSENT) {
        parent = &s->layers[j];
        break;
      }
    // Example: chain root, A, B with Images only for root and B; B's layer is opened with the
    // root's layer as its parent.
    rc = ParallelsLayerFileOpen(&s->layers[k], pathBuffer, readOnly, kind, padding, parent, end - start, start,
                                self);
  }
  if (rc != 0) {
    ParallelsStorageClose(s);
    return rc;
  }
  s->start = start;
  s->sectorCount = end - start;
  // Reads start at the last chain slot, the chosen snapshot, and scan downward.
  s->topLayer = int32_t(chainLength) - 1;
  return 0;
}

int ParallelsStorageRead(ParallelsStorage* s, uint64_t offset, uint32_t count, void* buffer) {
  for (int32_t k = s->topLayer; k >= 0; --k)
    if (s->layers[k].kind != PARALLELS_LAYER_ABSENT) return ParallelsLayerFileRead(&s->layers[k], offset, count, buffer);
  return ERR_OUT_OF_RANGE;
}

void ParallelsStorageClose(ParallelsStorage* s) {
  for (uint32_t k = 0; k < s->layerCount; ++k) ParallelsLayerFileClose(&s->layers[k]);
  MemFree(s->layers);
  ParallelsStorageInit(s);
}

uint32_t ParallelsStorageStart(const ParallelsStorage* s) { return s->start; }
uint32_t ParallelsStorageSectorCount(const ParallelsStorage* s) { return s->sectorCount; }

// Later reads use this layer, or the nearest lower present one when it is absent.
int ParallelsStorageSelectLayer(ParallelsStorage* s, uint32_t index) {
  if (index >= s->layerCount) return ERR_OUT_OF_RANGE;
  s->topLayer = int32_t(index);
  return 0;
}

// ---- Bundle ----

ParallelsBundle* ParallelsBundleNew() { return static_cast<ParallelsBundle*>(MemAlloc(sizeof(ParallelsBundle))); }

void ParallelsBundleInit(ParallelsBundle* b) {
  b->geometry = ImageGeometry{0, 0, 0, 0};
  b->storageCount = 0;
  b->storages = nullptr;
}

int ParallelsBundleOpenNamed(ParallelsBundle* b, const char* path, bool readOnly, const char* snapshotGuid,
                             ParentChain* namedBy) {
  ParallelsDescriptor d;
  char pathBuffer[PARALLELS_PATH_BUFFER];
  ParentChain self;
  int rc = ParallelsReadDescriptor(&d, path, pathBuffer, namedBy, &self);
  if (rc != 0) return rc;
  // The capacity also bounds the chain walk in BuildChain.
  uint32_t capacity = d.shotCount < PARALLELS_MAX_CHAIN ? d.shotCount : PARALLELS_MAX_CHAIN;
  TextView* chain = static_cast<TextView*>(MemAlloc(size_t(capacity) * sizeof(TextView)));
  const XmlNode** order = static_cast<const XmlNode**>(MemAlloc(size_t(d.storageCount) * sizeof(XmlNode*)));
  uint32_t chainLength = 0;
  if (!chain || !order) rc = ERR_NO_MEMORY;
  if (rc == 0) rc = BuildChain(&d, snapshotGuid, chain, capacity, &chainLength);
  if (rc == 0) rc = OrderStorages(&d, order);
  if (rc == 0) {
    b->storages = static_cast<ParallelsStorage*>(MemAlloc(size_t(d.storageCount) * sizeof(ParallelsStorage)));
    if (!b->storages) rc = ERR_NO_MEMORY;
  }
  if (rc == 0) {
    b->storageCount = d.storageCount;
    // Every storage is initialised before any is opened, so the close on failure can handle a
    // partial open.
    for (uint32_t i = 0; i < b->storageCount; ++i) ParallelsStorageInit(&b->storages[i]);
    for (uint32_t i = 0; i < b->storageCount && rc == 0; ++i)
      rc = ParallelsStorageOpen(&b->storages[i], chainLength, chain, order[i], path, readOnly, d.padding,
                                pathBuffer, &self);
  }
  // Geometry is set only after every storage opened.
  if (rc == 0) b->geometry = ImageGeometry{d.diskSize, d.heads, d.sectors, SECTOR_SIZE};
  MemFree(chain);
  MemFree(order);
  ParallelsDescriptorFree(&d);
  // On failure the bundle is closed, which frees any storages already opened.
  if (rc != 0) ParallelsBundleClose(b);
  return rc;
}

int ParallelsBundleOpen(ParallelsBundle* b, const char* path, bool readOnly, const char* snapshotGuid) {
  return ParallelsBundleOpenNamed(b, path, readOnly, snapshotGuid, nullptr);
}

int ParallelsBundleOpenDefault(ParallelsBundle* b, const char* path, bool readOnly) {
  return ParallelsBundleOpenNamed(b, path, readOnly, nullptr, nullptr);
}

int ParallelsBundleRead(ParallelsBundle* b, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&b->geometry))) return ERR_OUT_OF_RANGE;
  if (count == 0) return 0;
  // The storage holding the first sector: the last one starting at or before it.
  uint64_t sector = offset / SECTOR_SIZE;
  // Binary search on the storages' numeric starts, in the order OrderStorages gave; lo ends as the
  // number of storages starting at or before the sector. Example: starts 0, 100, 200 and sector
  // 150 give lo 2, storage index 1.
  uint32_t lo = 0, hi = b->storageCount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (b->storages[mid].start <= sector)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo 0 means the sector lies before the first storage.
  if (lo == 0) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  for (uint32_t i = lo - 1; count > 0; ++i) {
    // The storages need not reach the end of the disk.
    if (i >= b->storageCount) return ERR_OUT_OF_RANGE;
    ParallelsStorage* s = &b->storages[i];
    uint64_t begin = uint64_t(s->start) * SECTOR_SIZE;
    uint64_t end = begin + uint64_t(s->sectorCount) * SECTOR_SIZE;
    // A gap between one storage's end and the next one's start refuses the read.
    if (offset < begin || offset >= end) return ERR_OUT_OF_RANGE;
    // Example: a storage ending at byte 1024, offset 512, count 2048; the piece is 512 bytes, and
    // the rest continues in the next storage.
    uint32_t piece = end - offset < count ? uint32_t(end - offset) : count;
    int rc = ParallelsStorageRead(s, offset - begin, piece, dst);
    if (rc != 0) return rc;
    offset += piece;
    dst += piece;
    count -= piece;
  }
  return 0;
}

void ParallelsBundleGetGeometry(const ParallelsBundle* b, ImageGeometry* out) { *out = b->geometry; }

void ParallelsBundleClose(ParallelsBundle* b) {
  for (uint32_t i = 0; i < b->storageCount; ++i) ParallelsStorageClose(&b->storages[i]);
  MemFree(b->storages);
  ParallelsBundleInit(b);
}

int OpenAsParallelsBundle(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  ParallelsBundle* r = ParallelsBundleNew();
  if (!r) return ERR_NO_MEMORY;
  ParallelsBundleInit(r);
  // The open's result is handed to ImageAdoptRecord together with the new record.
  return ImageAdoptRecord(h, IMG_PARALLELS_BUNDLE, r, ParallelsBundleOpenNamed(r, path, readOnly, nullptr, namedBy));
}

int ImageOpenParallelsSnapshot(ImageHandle* h, const char* path, bool readOnly, const char* snapshotGuid) {
  ParallelsBundle* r = ParallelsBundleNew();
  if (!r) return ERR_NO_MEMORY;
  ParallelsBundleInit(r);
  // The same as OpenAsParallelsBundle, but with the caller's snapshot GUID and no naming chain.
  return ImageAdoptRecord(h, IMG_PARALLELS_BUNDLE, r, ParallelsBundleOpen(r, path, readOnly, snapshotGuid));
}

int ParallelsBundleImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return ParallelsBundleRead(static_cast<ParallelsBundle*>(record), offset, count, buffer);
}

void ParallelsBundleImageGeometryEntry(void* record, ImageGeometry* out) {
  ParallelsBundleGetGeometry(static_cast<ParallelsBundle*>(record), out);
}

void ParallelsBundleImageCloseEntry(void* record) { ParallelsBundleClose(static_cast<ParallelsBundle*>(record)); }
