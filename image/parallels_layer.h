// The layer files of a Parallels disk bundle: each holds one storage's
// sectors for one snapshot, either "Compressed" (the expanding-image header
// and block table of parallels_image.h, with the bundle's own rules) or
// "Plain" (the storage's sectors in order). Offsets are relative to the
// storage.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;
struct ParallelsLayerFile;

enum : int32_t {
  PARALLELS_LAYER_ABSENT = -1,
  PARALLELS_LAYER_COMPRESSED = 0,
  PARALLELS_LAYER_PLAIN = 1,
};

// A "Compressed" layer: total sectors come from the header's 64-bit field
// (low half, non-zero); the file is exactly data offset x 512 plus the
// allocated blocks; block entry e lies at (e + padding) x 512. Blocks it does
// not hold come from the nearest lower layer of the same storage.
struct ParallelsCompressedFile {
  ImageGeometry geometry;      // total, heads, total / cylinders / heads, 512
  FileHandle file;             // owned
  uint32_t* blockTable;        // owned, host order
  uint32_t blockSize;          // bytes
  uint32_t sectorsPerBlock;
  uint32_t padding;            // sectors added to every block entry
  ParallelsLayerFile* parent;  // nearest present lower layer, or null
  uint32_t start;              // the storage's first sector
  uint32_t tableEntries;       // at least one per block of the layer
};

// A "Plain" layer: exactly the storage's sectors.
struct ParallelsPlainFile {
  ImageGeometry geometry;  // storage sectors, 16 heads, 63 sectors per track, 512
  FileHandle file;         // owned
  uint32_t start;
};

struct ParallelsLayerFile {
  int32_t kind;  // PARALLELS_LAYER_*; only the part it names is in use
  ParallelsCompressedFile compressed;
  ParallelsPlainFile plain;
};

ParallelsCompressedFile* ParallelsCompressedFileNew();
void ParallelsCompressedFileInit(ParallelsCompressedFile* c);
// Files are opened as companions of the bundle (`self` is the link of the
// bundle's own path, parent_chain.h): regular files only, read-only.
int ParallelsCompressedFileOpen(ParallelsCompressedFile* c, const char* path, bool readOnly, uint32_t padding,
                                ParallelsLayerFile* parent, uint32_t start, ParentChain* self);
int ParallelsCompressedFileRead(ParallelsCompressedFile* c, uint64_t offset, uint32_t count, void* buffer);
void ParallelsCompressedFileGetGeometry(const ParallelsCompressedFile* c, ImageGeometry* out);
void ParallelsCompressedFileClose(ParallelsCompressedFile* c);

ParallelsPlainFile* ParallelsPlainFileNew();
void ParallelsPlainFileInit(ParallelsPlainFile* p);
int ParallelsPlainFileOpen(ParallelsPlainFile* p, const char* path, bool readOnly, uint32_t sectorCount,
                           uint32_t start, ParentChain* self);
int ParallelsPlainFileRead(ParallelsPlainFile* p, uint64_t offset, uint32_t count, void* buffer);
void ParallelsPlainFileGetGeometry(const ParallelsPlainFile* p, ImageGeometry* out);
void ParallelsPlainFileClose(ParallelsPlainFile* p);

ParallelsLayerFile* ParallelsLayerFileNew();
// Kind absent, both parts cleared.
void ParallelsLayerFileInit(ParallelsLayerFile* l);
// Kind 0 opens the compressed part with (padding, parent, start), kind 1 the
// plain part with (sector count, start), any other kind is ERR_OUT_OF_RANGE.
// The kind becomes `kind` on success and absent on failure.
int ParallelsLayerFileOpen(ParallelsLayerFile* l, const char* path, bool readOnly, int32_t kind, uint32_t padding,
                           ParallelsLayerFile* parent, uint32_t sectorCount, uint32_t start, ParentChain* self);
// ERR_OUT_OF_RANGE for an absent layer.
int ParallelsLayerFileRead(ParallelsLayerFile* l, uint64_t offset, uint32_t count, void* buffer);
void ParallelsLayerFileClose(ParallelsLayerFile* l);
