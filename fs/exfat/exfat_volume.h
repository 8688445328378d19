// exFAT browse object: mount, two-pass directory listing and the sequential
// file reader. Every status is 0 or a negative ErrorCode.
#pragma once
#include <cstdint>

#include "fs/block_claims.h"
#include "fs/exfat/exfat_boot_sector.h"
#include "fs/exfat/exfat_directory_entry.h"
#include "image/image.h"

// What the volume and the usage map both take from the boot sector, and FAT #1.
struct ExfatBootPart {
  uint32_t partitionStart;     // 512-byte sectors
  uint32_t bytesPerSector;
  uint32_t clusterSize;        // bytes
  uint32_t clusterHeapOffset;  // sectors: cluster 2
  uint32_t* fat;               // FAT #1 in host order, owned
  uint32_t fatEntries;         // entries loaded (at most cluster count + 2)
  uint32_t clusterCount;
};

struct ExfatVolume {
  ExfatBootPart boot;
  ImageHandle* image;          // not owned
  uint32_t rootCluster;
  uint8_t* bitmap;             // allocation bitmap, owned
  uint32_t bitmapBytes;
  uint8_t* clusterBuffer;      // one cluster, owned; directory listings read into it
};

// A sequential reader. Reads go straight from the image into the caller's
// buffer, one image read per run of consecutive clusters.
struct ExfatFile {
  uint32_t cluster;            // cluster holding the next byte (or the one just finished)
  uint32_t offsetInCluster;    // bytes of `cluster` already delivered
  uint8_t chainFlags;          // the stream flags: EXFAT_FLAG_NO_FAT_CHAIN set = consecutive clusters
  uint64_t size;
  uint64_t validLength;        // bytes from here on read as zeros
  uint64_t position;           // bytes delivered so far
};

ExfatVolume* ExfatVolumeNew();
void ExfatVolumeInit(ExfatVolume* volume);
// Boot sector, FAT, cluster buffer and allocation bitmap. The FAT and the
// cluster heap must end within the volume's `sectorCount` sectors (0: not
// known; the image's end bounds them). A failed mount leaves nothing allocated.
int ExfatMount(ExfatVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
// Frees the bitmap, the cluster buffer and the FAT and zeroes the volume; the
// caller frees the record with MemFree.
void ExfatUnmount(ExfatVolume* volume);
uint32_t ExfatRootCluster(const ExfatVolume* volume);
// False when a directory whose record names `firstCluster` owns no storage, so
// that its listing reads nothing: an empty folder may own no cluster (first
// cluster 0, data length 0), and any other number outside the heap reads as such.
bool ExfatDirectoryHasStorage(const ExfatVolume* volume, uint32_t firstCluster);

// Lists one directory: the root with (root cluster, flags 1, size 0), any other
// with its record's first cluster, stream flags and data length. A size of 0
// reads until the chain ends or an end-of-directory entry. Call once with
// entries == null to count, then with an array of `capacity` records (the
// counted number); *count is set to 0 first. A fill that finds more than
// `capacity` entry sets (the directory changed since it was counted) stops
// there with ERR_BAD_LAYOUT and writes no record past the array.
int ExfatReadDirectory(ExfatVolume* volume, uint32_t firstCluster, uint8_t chainFlags, uint64_t size,
                       ExfatDirectoryEntry* entries, uint64_t capacity, uint64_t* count);
// Claims in `claims` the clusters that ExfatReadDirectory may read for the
// same arguments (its run or chain, cut to the size), without reading them. A
// cluster claimed before is ERR_BAD_LAYOUT, and so is a chain that loops.
int ExfatClaimDirectory(ExfatVolume* volume, uint32_t firstCluster, uint8_t chainFlags, uint64_t size,
                        BlockClaims* claims);

ExfatFile* ExfatFileNew();
void ExfatFileInit(ExfatVolume* volume, ExfatFile* file);
// Prepares a read of `size` bytes from a record's first cluster, stream flags
// and lengths. Bytes from validLength on read as zeros. A valid length above
// the size, or a size above the cluster heap, is ERR_BAD_FORMAT. The clusters
// must hold the valid bytes: a chain that loops or ends early, or a run that
// leaves the cluster heap, is ERR_BAD_LAYOUT.
int ExfatFileOpen(ExfatVolume* volume, ExfatFile* file, uint32_t firstCluster, uint8_t chainFlags, uint64_t size,
                  uint64_t validLength);
// Copies the next `length` bytes; asking beyond the end is ERR_OUT_OF_RANGE.
int ExfatFileRead(ExfatVolume* volume, ExfatFile* file, uint32_t length, void* buffer);
// Steps the read position over the bytes past the valid data length, which are
// never stored (they read as zeros), without reading them: *skipped gets their
// count, *stored the valid bytes ahead of them (0 at the end).
void ExfatFileSkipHole(ExfatVolume* volume, ExfatFile* file, uint64_t* skipped, uint64_t* stored);
void ExfatFileClose(ExfatVolume* volume, ExfatFile* file);

// --- Shared by the mount and the usage map ------------------------------------------

void ExfatBootPartInit(ExfatBootPart* part);
// Reads and checks the boot sector into `raw` (512 bytes), fills the part and
// loads FAT #1. A FAT or cluster heap that runs past the volume length, the
// `sectorCount` sectors (0: not known) or the image is ERR_BAD_LAYOUT before
// anything is allocated. On failure nothing stays allocated.
int ExfatReadBootSector(ExfatBootPart* part, ImageHandle* image, uint32_t startSector, uint32_t sectorCount,
                        uint8_t* raw);
void ExfatFreeFat(ExfatBootPart* part);

inline bool ExfatIsDataCluster(const ExfatBootPart* part, uint32_t n) {
  return n >= 2 && uint64_t(n) < uint64_t(part->clusterCount) + 2;
}
// The FAT entry of a cluster; 0xFFFFFFFF (end of chain) beyond the loaded FAT.
uint32_t ExfatNextCluster(const ExfatBootPart* part, uint32_t cluster);
// Clusters in the FAT chain from `first` up to an end mark or a number that is no
// data cluster; ERR_BAD_LAYOUT when it loops (is longer than the cluster count).
int ExfatChainLength(const ExfatBootPart* part, uint32_t first, uint32_t* length);
// Clusters from `first` to the end of the cluster heap (a run of consecutive clusters).
uint32_t ExfatRunRoom(const ExfatBootPart* part, uint32_t first);
inline uint64_t ExfatClusterOffset(const ExfatBootPart* part, uint32_t n) {
  return uint64_t(part->partitionStart) * 512 + uint64_t(part->bytesPerSector) * part->clusterHeapOffset +
         uint64_t(n - 2) * part->clusterSize;
}
// Finds the allocation bitmap entry in the root directory's first cluster
// (read into `clusterBuffer`) and reads the bitmap into a new buffer.
int ExfatLoadBitmap(const ExfatBootPart* part, ImageHandle* image, uint32_t rootCluster, uint8_t* clusterBuffer,
                    uint8_t** bitmap, uint32_t* bitmapBytes);
