// Sequential file reader. The chain is checked once at open (no loop, long
// enough for the size), so reads only follow the FAT in memory.
#include <cstring>

#include "fs/fat/fat_volume.h"
#include "support/memory.h"

FatFile* FatFileNew() { return static_cast<FatFile*>(MemAlloc(sizeof(FatFile))); }

void FatFileInit(FatVolume* /*volume*/, FatFile* file) { std::memset(file, 0, sizeof(*file)); }

int FatFileOpen(FatVolume* volume, FatFile* file, uint32_t firstCluster, uint32_t size) {
  FatFileInit(volume, file);
  if (size != 0) {
    uint32_t clusters;
    int rc = FatTableChainLength(volume->table, volume->fatType, firstCluster, &clusters);
    if (rc != 0) return rc;
    // A chain shorter than the size would make the reader run into clusters
    // that belong to nothing or to other files.
    uint32_t needed = size / volume->clusterSize + (size % volume->clusterSize != 0);
    if (clusters < needed) return ERR_BAD_LAYOUT;
  }
  file->cluster = firstCluster;
  file->size = size;
  return 0;
}

int FatFileRead(FatVolume* volume, FatFile* file, uint32_t length, void* buffer) {
  if (length == 0) return 0;
  if (length > file->size - file->position) return ERR_OUT_OF_RANGE;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t clusterSize = volume->clusterSize;
  while (length > 0) {
    if (file->offsetInCluster == clusterSize) {
      uint32_t next = FatNextCluster(volume, file->cluster);
      if (FatIsEndOfChain(volume, next) || !FatTableIsDataCluster(volume->table, next)) return ERR_BAD_LAYOUT;
      file->cluster = next;
      file->offsetInCluster = 0;
    }
    // Extend the piece over the following clusters while they are consecutive.
    uint64_t available = clusterSize - file->offsetInCluster;
    uint32_t last = file->cluster;
    while (available < length) {
      uint32_t next = FatNextCluster(volume, last);
      if (next != last + 1 || !FatTableIsDataCluster(volume->table, next)) break;
      last = next;
      available += clusterSize;
    }
    uint32_t take = available < length ? uint32_t(available) : length;
    int rc = ImageRead(volume->image, FatClusterOffset(volume, file->cluster) + file->offsetInCluster, take, out);
    if (rc != 0) return rc;
    uint64_t end = uint64_t(file->offsetInCluster) + take;  // within the run, > 0
    uint32_t whole = uint32_t((end - 1) / clusterSize);
    file->cluster += whole;
    file->offsetInCluster = uint32_t(end - uint64_t(whole) * clusterSize);
    file->position += take;
    out += take;
    length -= take;
  }
  return 0;
}

void FatFileClose(FatVolume* volume, FatFile* file) { FatFileInit(volume, file); }
