// HFS+ and HFSX browse object: mount, two-pass folder listing and the
// sequential data-fork reader. Read-only; every access goes through ImageRead.
#pragma once
#include <cstdint>

#include "fs/hfs/hfs_format.h"
#include "image/image.h"
#include "support/text_view.h"

// One row of a fork's extent list.
struct HfsExtent {
  uint32_t startBlock;
  uint32_t blockCount;
  uint32_t firstForkBlock;  // sum of the block counts of the rows before it
};

// The fields the browse object and the usage map share: what the volume
// header gives.
struct HfsVolumeHead {
  uint32_t partitionStart;  // sector of the volume in the image
  uint32_t blockSize;       // allocation block size, a power of two >= 512
  uint32_t totalBlocks;
  uint32_t isHfsx;          // 1 for an "HX" volume
  HfsExtent extentsRows[HFS_EXTENTS_PER_RECORD];  // the extents-overflow file
  uint32_t extentsRowCount;
  HfsVolumeHeader header;   // the volume header, host order
  uint32_t sectorsPerBlock; // block size / 512
};

struct HfsNodeCache;

struct HfsVolume {
  HfsVolumeHead head;
  ImageHandle* image;  // not owned
  HfsBtreeHeader catalogHeader;
  HfsExtent* catalogRows;  // owned
  uint32_t catalogRowCount;
  // Owned: recently read catalog nodes. Listings and file opens fill it, so
  // like the image it serves one thread at a time.
  HfsNodeCache* catalogCache;
};

// Listing record; the caller allocates the array.
struct HfsDirectoryEntry {
  uint8_t isFolder;        // 1 folder, 0 file
  TextView name;           // points at nameBytes; length in bytes (2 x units)
  uint8_t nameBytes[510];  // UTF-16BE units; a '/' of the catalog is given as ':'
  uint64_t size;           // a file's data fork logical size, a folder's valence
  uint32_t createDate;     // seconds since 1904-01-01 UTC
  uint32_t contentModDate;
  uint32_t accessDate;
  uint32_t catalogNodeId;  // folder ID or file ID: pass to HfsReadDirectory / HfsFileOpen
  uint8_t dataForkNeedsOverflow;  // its data fork continues in the extents-overflow file
  uint8_t resourceForkNotEmpty;
  // Added beside the listing fields the browsing model uses:
  uint16_t fileMode;       // BSD mode (0 when the writer left it unset)
  uint32_t fileType;       // Finder type and creator of a file, 0 for folders
  uint32_t fileCreator;
  uint8_t flags;           // HFS_ENTRY_* below
};

// A file hard link: size and dates are its target's; HfsFileOpen reads the
// target. (A directory hard link is an alias file and lists as such.)
const uint8_t HFS_ENTRY_HARD_LINK = 0x01;
// The file's data is compressed (decmpfs); HfsFileOpen refuses it with ERR_UNSUPPORTED.
const uint8_t HFS_ENTRY_COMPRESSED = 0x02;
// A hard link whose target could not be found: HfsFileOpen fails.
const uint8_t HFS_ENTRY_BROKEN_LINK = 0x04;

// True for a symbolic link: a BSD mode of type link, or Finder "slnk"/"rhap".
bool HfsEntryIsSymbolicLink(const HfsDirectoryEntry* entry);

// Converts a listed name to UTF-8 (out of `capacity` bytes, not terminated).
// False when it does not fit. A '/' of the catalog comes out as ':'.
bool HfsNameToUtf8(const HfsDirectoryEntry* entry, char* out, uint32_t capacity, uint32_t* length);

// Sequential reader of a data fork.
struct HfsFile {
  HfsExtent* rows;  // owned
  uint32_t rowCount;
  uint32_t currentRow;
  uint64_t offsetInRow;  // bytes; one row may hold more than 4 GiB
  uint64_t logicalSize;  // the data fork's size in bytes
};

HfsVolume* HfsVolumeNew();
void HfsVolumeInit(HfsVolume* volume);
// sectorCount is not used.
int HfsMount(HfsVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
void HfsUnmount(HfsVolume* volume);

// Lists folder `folderId` (HFS_ROOT_FOLDER_ID for the root). With a null
// array only counts, then fills an array of `capacity` records (the counted
// number). *count is set to 0 first. A fill that finds more than `capacity`
// children (the catalog changed since the folder was counted) fails with
// ERR_BAD_LAYOUT and writes no record past the array.
int HfsReadDirectory(HfsVolume* volume, uint32_t folderId, HfsDirectoryEntry* entries, uint64_t capacity,
                     uint64_t* count);

// Diagnostic: checks the extents-overflow header and walks its leaf chain,
// reading every key. 0 for a sound (or empty) tree.
int HfsTestWalkExtents(const HfsVolume* volume);

HfsFile* HfsFileNew();
void HfsFileInit(HfsVolume* volume, HfsFile* file);
// Prepares reading the data fork of file `catalogNodeId`. A logical size above
// the volume (total blocks x block size) or beyond the fork's extents is
// ERR_BAD_FORMAT.
int HfsFileOpen(HfsVolume* volume, HfsFile* file, uint32_t catalogNodeId);
// Copies the next `count` bytes of the data fork; chunks follow each other from offset 0.
int HfsFileRead(HfsVolume* volume, HfsFile* file, uint32_t count, void* buffer);
void HfsFileClose(HfsVolume* volume, HfsFile* file);
// The opened data fork's logical size (a hard link's: its target's).
inline uint64_t HfsFileSize(const HfsFile* file) { return file->logicalSize; }
