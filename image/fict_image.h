// "FICT" floppy containers: up to 32 disks, each stored cylinder by cylinder,
// every cylinder unchanged, LZHUF-compressed or one fill byte. Reads go to
// the selected disk (the first after open); a compressed cylinder is decoded
// once and kept until another one is needed.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

struct ParentChain;
struct LzhufState;

enum {
  FICT_FILE_HEADER_SIZE = 94,
  FICT_ENTRY_HEADER_SIZE = 117,
  FICT_MAX_ENTRIES = 32,
  FICT_BLOCK_HEADER_SIZE = 5,
};

struct FictImage {
  FileHandle file;  // owned; null when closed
  uint64_t fileSize;
  ImageGeometry geometry;                      // of the current entry
  uint8_t header[FICT_ENTRY_HEADER_SIZE];      // of the current entry
  int32_t currentEntry;                        // -1 when none
  uint32_t entryCount;
  uint64_t entryOffsets[FICT_MAX_ENTRIES];
  uint32_t cylinderSize;                       // bytes
  uint32_t cylinders;
  uint32_t* blockOffsets;   // owned; per cylinder, from the entry's start
  uint8_t* kinds;           // owned; per cylinder: 0 stored, 1 LZHUF, 3 filled
  int32_t cachedCylinder;   // whose decoded bytes `cylinder` holds; -1 none
  uint8_t* cylinder;        // owned; one cylinder
  LzhufState* lzhuf;        // owned
};

FictImage* FictImageNew();
void FictImageInit(FictImage* f);
// The file is always opened read-only, whatever the flag.
int FictImageOpen(FictImage* f, const char* path, bool readOnly, ParentChain* namedBy);
int FictImageRead(FictImage* f, uint64_t offset, uint32_t count, void* buffer);
void FictImageGetGeometry(const FictImage* f, ImageGeometry* out);
void FictImageClose(FictImage* f);

// Makes entry `index` the disk reads go to. On failure the previous
// selection stays as it was.
int FictImageSelectDisk(void* record, uint32_t index);
// One entry per disk: "OFFSET = %u %s" with the entry's offset and name.
// entries null gives the count only.
int FictImageListDisks(void* record, uint32_t* count, char (*entries)[IMAGE_SUB_IMAGE_TEXT_SIZE]);

// Table entries.
int OpenAsFict(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int FictImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void FictImageGeometryEntry(void* record, ImageGeometry* out);
void FictImageCloseEntry(void* record);
