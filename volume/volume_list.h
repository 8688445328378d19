// The volume list of an opened image: consecutive stretches of sectors, each with the
// file system found there (or none), and the per-kind tables that detect them.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "volume/partition_entry.h"

// Volume kind; also the index into the three volume tables.
enum FsType : int32_t {
  FS_NONE = -1,  // raw stretch: a gap, the disk's tail, or no recognised file system
  FS_NTFS = 0,
  FS_EXT2 = 1,   // ext2, ext3 and ext4
  FS_FAT = 2,    // FAT12, FAT16 and FAT32
  FS_XFS = 3,
  FS_EXFAT = 4,
  FS_VMFS = 5,   // its open always fails with ERR_UNSUPPORTED
  FS_HFS = 6,    // HFS+ and HFSX
};
constexpr int32_t FS_KIND_COUNT = 7;

struct VolumeEntry {
  uint32_t start;  // first sector, absolute in the image
  uint32_t count;  // sectors
  int32_t kind;    // FsType
  void* usageMap;  // the kind's usage map, opened by detection and owned; null for FS_NONE
};

struct VolumeList {
  uint32_t count;
  VolumeEntry* entries;  // owned; null when count is 0
};

// Per-kind operations. open: (entry, image, start, count); usage: (usage map, first
// sector relative to the volume, sector count, bit map, index of the first bit to
// write); close: (usage map).
typedef int (*VolumeOpenFn)(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count);
typedef int (*VolumeUsageFn)(void* usageMap, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits,
                             uint32_t firstBit);
typedef void (*VolumeCloseFn)(void* usageMap);
extern const VolumeOpenFn VOLUME_OPEN_TABLE[FS_KIND_COUNT];
extern const VolumeUsageFn VOLUME_USAGE_TABLE[FS_KIND_COUNT];
extern const VolumeCloseFn VOLUME_CLOSE_TABLE[FS_KIND_COUNT];

// {0, 0, FS_NONE, null}.
void VolumeEntryInit(VolumeEntry* entry);
VolumeEntry* VolumeEntryNew();

// Opens the kind's usage map over the stretch and, on success, makes the entry
// {start, count, kind, map}; on failure the entry is left alone. FS_NONE makes a raw
// entry; a kind outside -1..6 gives ERR_OUT_OF_RANGE.
int VolumeEntryMount(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count, int32_t kind);
int VolumeEntryMountNtfs(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count);
int VolumeEntryMountExt2(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count);
int VolumeEntryMountFat(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count);
int VolumeEntryMountXfs(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count);
int VolumeEntryMountExfat(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count);
int VolumeEntryMountVmfs(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count);
int VolumeEntryMountHfs(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count);
// Tries every kind in table order; the first open that succeeds wins. ERR_OUT_OF_RANGE,
// with the entry untouched, when none does.
int VolumeEntryProbe(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count);

// Closes and frees the entry's usage map (if any); the kind becomes FS_NONE.
void VolumeEntryUnmount(VolumeEntry* entry);
void VolumeEntriesUnmount(uint32_t entryCount, VolumeEntry* entries);

// Turns partition rows sorted by start into entries: gaps and the disk's tail become
// raw entries, each row gets its file system detected (fill pass only). With entries
// == null only counts; *entryCount is the number of entries (in the fill pass it is
// read first as the capacity of `entries`). ERR_BAD_LAYOUT when a row has no sectors,
// rows overlap, or they run past the image's end.
int VolumeEntriesFromPartitions(uint32_t partitionCount, const PartitionEntry* partitions, ImageHandle* image,
                                uint32_t* entryCount, VolumeEntry* entries);

// Usage bits of sectors [first, first + count) of the whole disk: bit k (least
// significant first) is 1 when sector first + k is in use. Raw stretches count as used.
int VolumeEntryIsUsed(const VolumeEntry* entry, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits,
                      uint32_t firstBit);
int VolumeEntriesIsUsed(uint32_t entryCount, const VolumeEntry* entries, uint32_t firstSector, uint32_t sectorCount,
                        uint8_t* bits);

// Null when out of memory; the caller clears it with VolumeListInit and frees it with
// MemFree after VolumeListDestroy.
VolumeList* VolumeListNew();
void VolumeListInit(VolumeList* list);
// From the partition map at sector 0 (at most VOLUME_LIST_MAX_PARTITIONS rows). A disk
// without partitions gives an empty list and 0.
int VolumeListBuild(VolumeList* list, ImageHandle* image);
// One probed entry over the whole image; ERR_OUT_OF_RANGE when no kind recognises it.
int VolumeListBuildWhole(VolumeList* list, ImageHandle* image);
// VolumeListBuild; but when the map is missing (or fails) or gives no recognised
// volume, and a file system starts at sector 0, the list is that one volume over
// the whole image (a partition copied out with dd). When the whole image holds
// nothing recognised either, the map's outcome stands: its error, or its list.
int VolumeListBuildOrWhole(VolumeList* list, ImageHandle* image);
uint32_t VolumeListCountRecognised(const VolumeList* list);
void VolumeListDestroy(VolumeList* list);
// Allocates and builds a list; null with *error set on failure.
VolumeList* VolumeListCreate(ImageHandle* image, int* error, uint32_t* recognised);
int VolumeListIsUsed(const VolumeList* list, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits);

constexpr uint32_t VOLUME_LIST_MAX_PARTITIONS = 256;
