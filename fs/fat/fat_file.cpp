// Sequential file reader. The chain is checked once at open (no loop, long
// enough for the size), so reads only follow the FAT in memory.
#include <cstring>

#include "fs/cluster_chain.h"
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
    // A size its chain does not hold has no place on the volume; reading it
    // would run into clusters that belong to nothing or to other files. A
    // chain longer than the size is fine.
    uint32_t needed = size / volume->clusterSize + (size % volume->clusterSize != 0);
    if (clusters < needed) return ERR_BAD_FORMAT;
  }
  file->cluster = firstCluster;
  file->size = size;
  return 0;
}

namespace {
uint32_t NextInTable(const void* volume, uint32_t cluster) {
  return FatNextCluster(static_cast<const FatVolume*>(volume), cluster);
}
bool IsDataCluster(const void* volume, uint32_t cluster) {
  return FatTableIsDataCluster(static_cast<const FatVolume*>(volume)->table, cluster);
}
}  // namespace

int FatFileRead(FatVolume* volume, FatFile* file, uint32_t length, void* buffer) {
  if (length == 0) return 0;
  if (length > file->size - file->position) return ERR_OUT_OF_RANGE;
  // End-of-chain values lie above every data cluster, so the data test ends a chain.
  ClusterHeap heap = {volume->image, FatClusterOffset(volume, 2), volume->clusterSize, volume, NextInTable,
                      IsDataCluster};
  int rc = ClusterHeapRead(&heap, &file->cluster, &file->offsetInCluster, length, static_cast<uint8_t*>(buffer));
  if (rc == 0) file->position += length;
  return rc;
}

void FatFileClose(FatVolume* volume, FatFile* file) { FatFileInit(volume, file); }
