// D88 files: one or more floppy disks one after another, each a 688-byte
// header with a track table, each track its sectors with a 16-byte header in
// front of every sector. Reads go to the selected disk (the first after open).
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;

enum {
  D88_HEADER_SIZE = 688,
  D88_MAX_TRACKS = 164,
  D88_MAX_DISKS = 32,
  D88_SECTOR_HEADER_SIZE = 16,
};

struct D88Image {
  FileHandle file;                         // owned; null when closed
  ImageGeometry geometry;                  // of the selected disk
  uint8_t header[D88_HEADER_SIZE];         // of the selected disk, track table included
  int32_t currentDisk;                     // -1 when none
  uint32_t diskCount;
  uint64_t diskOffsets[D88_MAX_DISKS];
};

D88Image* D88ImageNew();
void D88ImageInit(D88Image* d);
int D88ImageOpen(D88Image* d, const char* path, bool readOnly, ParentChain* namedBy);
int D88ImageRead(D88Image* d, uint64_t offset, uint32_t count, void* buffer);
void D88ImageGetGeometry(const D88Image* d, ImageGeometry* out);
void D88ImageClose(D88Image* d);

// Makes disk `index` the one reads go to. On failure the previous selection
// stays as it was.
int D88ImageSelectDisk(void* record, uint32_t index);
// One entry per disk: "OFFSET = ", the disk's offset right-aligned in eight
// columns, then its 16 name bytes. entries null gives the count only.
int D88ImageListDisks(void* record, uint32_t* count, char (*entries)[IMAGE_SUB_IMAGE_TEXT_SIZE]);

// Table entries.
int OpenAsD88(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int D88ImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void D88ImageGeometryEntry(void* record, ImageGeometry* out);
void D88ImageCloseEntry(void* record);
