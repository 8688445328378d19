// FAT12/16/32 browse object: mount, two-pass directory listing and the
// sequential file reader. Every status is 0 or a negative ErrorCode.
#pragma once
#include <cstdint>

#include "fs/block_claims.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_directory_entry.h"
#include "fs/fat/fat_table.h"
#include "image/image.h"

struct FatVolume {
  ImageHandle* image;       // not owned
  uint32_t partitionStart;  // 512-byte sectors, whatever the volume's sector size
  int32_t fatType;          // FatType
  FatTable* table;          // owned
  uint64_t dataOffset;      // cluster 2, bytes from the volume start
  uint32_t clusterSize;     // bytes
  uint32_t rootCluster;     // FAT32: from the boot sector; else 0 (the fixed root area)
  uint32_t fixedRootSize;   // bytes of the fixed root area (0 on FAT32)
};

// A sequential reader. Reads go straight from the image into the caller's
// buffer, one image read per run of consecutive clusters.
struct FatFile {
  uint32_t cluster;          // cluster holding the next byte (or the one just finished)
  uint32_t offsetInCluster;  // bytes of `cluster` already delivered (1..cluster size once reading)
  uint32_t size;
  uint32_t position;         // bytes delivered so far
};

FatVolume* FatVolumeNew();
void FatVolumeInit(FatVolume* volume);
// Reads and checks the boot sector and loads the FAT. The sector count is not used.
int FatMount(FatVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
// Releases the FAT and zeroes the volume; the caller frees the record with MemFree.
void FatUnmount(FatVolume* volume);
// The first cluster to list for the root: 0 on FAT12/16 (the fixed area).
uint32_t FatRootCluster(const FatVolume* volume);
// The FAT entry of a cluster (FAT_ENTRY_OUTSIDE for a cluster outside the table).
uint32_t FatNextCluster(const FatVolume* volume, uint32_t cluster);
bool FatIsEndOfChain(const FatVolume* volume, uint32_t value);

// Lists the directory at `firstCluster`. Call once with entries == null to
// count, then with an array of `capacity` records (the counted number). *count
// is set to 0 first. A fill that finds more than `capacity` records (the
// directory changed since it was counted) stops there with ERR_BAD_LAYOUT and
// writes no record past the array.
// Every short entry is delivered, volume label, "." and ".." included; a
// caller that shows files skips records with FAT_ATTR_VOLUME_ID set.
int FatReadDirectory(FatVolume* volume, uint32_t firstCluster, FatDirectoryEntry* entries, uint64_t capacity,
                     uint64_t* count);
// Claims in `claims` the clusters that a listing of the directory at
// `firstCluster` reads (none for the fixed root area), without reading them. A
// cluster claimed before is ERR_BAD_LAYOUT, and so is a chain that loops.
int FatClaimDirectory(FatVolume* volume, uint32_t firstCluster, BlockClaims* claims);
// The walk of FatReadDirectory over a directory already in memory (`entryCount`
// 32-byte entries), with the same capacity rule. Long-name parts are assembled
// from a private copy; the buffer is not changed.
int FatParseDirectory(const uint8_t* buffer, uint32_t entryCount, FatDirectoryEntry* entries, uint64_t capacity,
                      uint64_t* count);

FatFile* FatFileNew();
void FatFileInit(FatVolume* volume, FatFile* file);
// Checks the file's cluster chain: it must not loop (ERR_BAD_LAYOUT) and must
// hold `size` bytes (ERR_BAD_FORMAT). An empty file needs no cluster.
int FatFileOpen(FatVolume* volume, FatFile* file, uint32_t firstCluster, uint32_t size);
// Copies the next `length` bytes; asking beyond the file's end is ERR_OUT_OF_RANGE.
int FatFileRead(FatVolume* volume, FatFile* file, uint32_t length, void* buffer);
// Zeroes the reader; the caller frees it with MemFree.
void FatFileClose(FatVolume* volume, FatFile* file);

// Byte offset in the image of data cluster n (n >= 2).
inline uint64_t FatClusterOffset(const FatVolume* volume, uint32_t n) {
  return uint64_t(volume->partitionStart) * 512 + volume->dataOffset + uint64_t(n - 2) * volume->clusterSize;
}

// Shared by the mount and the usage map: reads, decodes and checks the boot
// sector and computes the layout; ERR_BAD_LAYOUT when it is not a usable FAT volume.
int FatReadBootSector(ImageHandle* image, uint32_t startSector, FatBootSector* bs, FatLayout* layout, int32_t* type);
