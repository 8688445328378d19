// Parallels disk bundles: a folder holding "DiskDescriptor.xml" and layer
// files. The descriptor cuts the disk into storages (consecutive sector
// ranges) and lists snapshots (a GUID and a parent GUID each); every storage
// names one layer file per snapshot. Opened at a snapshot, each storage
// stacks the layers of that snapshot and its ancestors, and a read takes the
// topmost one present.
//
// Descriptor elements used (texts of child elements; numbers decimal):
//   Parallels_disk_image           the document element; the file must begin
//                                  with "<Parallels_disk_image"
//     Disk_Parameters              Disk_size (sectors), Heads, Sectors, Padding
//     StorageData/Storage          Start, End (sectors), Image children:
//       Image                      GUID (snapshot), Type ("Compressed" or
//                                  "Plain"), File (name in the bundle folder)
//     Snapshots/Shot               GUID, ParentGUID (the null GUID for a root)
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/parallels_layer.h"
#include "support/text_view.h"

struct ParentChain;
struct XmlNode;

enum : uint32_t {
  PARALLELS_DESCRIPTOR_MIN = 128,
  PARALLELS_DESCRIPTOR_MAX = 1048576,
  PARALLELS_PATH_BUFFER = 4096,
  // Longest snapshot chain opened (each level of it is a layer that may read
  // through to the one below).
  PARALLELS_MAX_CHAIN = 256,
};

struct ParallelsDescriptor {
  char* text;               // the whole descriptor, owned
  uint32_t size;
  XmlNode* tree;            // owned
  TextView directory;       // the folder of the path, with its '/', into the caller's path
  XmlNode* snapshots;       // "Snapshots"
  uint32_t shotCount;       // "Shot" children, at least 1
  XmlNode* storageData;     // "StorageData"
  uint32_t storageCount;    // "Storage" children, at least 1
  uint32_t diskSize, heads, sectors, padding;
};

// The snapshots of a bundle, for choosing one: GUIDs and parent GUIDs in
// descriptor order, as views into the descriptor text that the list owns.
struct ParallelsSnapshotList {
  char* text;
  uint32_t count;
  TextView* guids;
  TextView* parentGuids;
};

struct ParallelsStorage {
  uint32_t start;              // first sector
  uint32_t sectorCount;        // End - Start
  uint32_t layerCount;         // length of the snapshot chain
  ParallelsLayerFile* layers;  // owned, root snapshot first; absent where a snapshot has no file
  int32_t topLayer;            // layerCount - 1
};

struct ParallelsBundle {
  ImageGeometry geometry;  // Disk_size, Heads, Sectors, 512
  uint32_t storageCount;
  ParallelsStorage* storages;  // owned, in disk order, contiguous from sector 0
};

// ---- Descriptor ----
// Reads the descriptor of the bundle at `path`: the descriptor file itself
// (whatever its name), or, when `path` is a folder, the "DiskDescriptor.xml"
// in the folder part of `path` (so a bundle folder is passed with a final
// '/'). The descriptor holds 128 bytes to 1 MiB. pathBuffer holds
// PARALLELS_PATH_BUFFER bytes. namedBy is null for a path the user chose;
// *self receives the link of `path` for opening the layer files.
int ParallelsReadDescriptor(ParallelsDescriptor* d, const char* path, char* pathBuffer, ParentChain* namedBy,
                            ParentChain* self);
void ParallelsDescriptorFree(ParallelsDescriptor* d);

// ---- Snapshot list ----
void ParallelsSnapshotListInit(ParallelsSnapshotList* list);
// Fills the list (empty again on failure). GUID texts that held entities are
// refused (ERR_BAD_FORMAT): the views must point into the kept text.
int ParallelsListSnapshots(ParallelsSnapshotList* list, const char* path);
void ParallelsSnapshotListFree(ParallelsSnapshotList* list);

// ---- Storages ----
ParallelsStorage* ParallelsStorageNew();
void ParallelsStorageInit(ParallelsStorage* s);
// Opens the layer files of the storage node for the snapshot chain (root
// first); names are resolved against the folder of bundlePath and must be
// plain file names (no '/').
int ParallelsStorageOpen(ParallelsStorage* s, uint32_t chainLength, const TextView* chain, const XmlNode* storage,
                         const char* bundlePath, bool readOnly, uint32_t padding, char* pathBuffer,
                         ParentChain* self);
// offset is relative to the storage's first sector.
int ParallelsStorageRead(ParallelsStorage* s, uint64_t offset, uint32_t count, void* buffer);
void ParallelsStorageClose(ParallelsStorage* s);
uint32_t ParallelsStorageStart(const ParallelsStorage* s);
uint32_t ParallelsStorageSectorCount(const ParallelsStorage* s);
int ParallelsStorageSelectLayer(ParallelsStorage* s, uint32_t index);

// ---- Bundle (IMG_PARALLELS_BUNDLE) ----
ParallelsBundle* ParallelsBundleNew();
void ParallelsBundleInit(ParallelsBundle* b);
// Opens at the snapshot with the given GUID text (exact, case-sensitive), or
// with a null GUID at the only snapshot of a one-snapshot bundle.
int ParallelsBundleOpen(ParallelsBundle* b, const char* path, bool readOnly, const char* snapshotGuid);
int ParallelsBundleOpenNamed(ParallelsBundle* b, const char* path, bool readOnly, const char* snapshotGuid,
                             ParentChain* namedBy);
int ParallelsBundleOpenDefault(ParallelsBundle* b, const char* path, bool readOnly);
int ParallelsBundleRead(ParallelsBundle* b, uint64_t offset, uint32_t count, void* buffer);
void ParallelsBundleGetGeometry(const ParallelsBundle* b, ImageGeometry* out);
void ParallelsBundleClose(ParallelsBundle* b);

// Table slots of IMG_PARALLELS_BUNDLE.
int OpenAsParallelsBundle(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int ParallelsBundleImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void ParallelsBundleImageGeometryEntry(void* record, ImageGeometry* out);
void ParallelsBundleImageCloseEntry(void* record);
