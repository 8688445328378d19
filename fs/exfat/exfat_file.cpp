// Sequential file reader. The clusters are checked once at open (a chain that
// does not loop and holds the valid bytes, or a run inside the cluster heap),
// so reads only follow the FAT in memory.
#include <cstring>

#include "fs/cluster_chain.h"
#include "fs/exfat/exfat_volume.h"
#include "support/memory.h"

namespace {
uint32_t NextInChain(const void* context, uint32_t cluster) {
  return ExfatNextCluster(&static_cast<const ExfatVolume*>(context)->boot, cluster);
}
uint32_t NextInRun(const void*, uint32_t cluster) { return cluster + 1; }
bool IsDataCluster(const void* context, uint32_t cluster) {
  return ExfatIsDataCluster(&static_cast<const ExfatVolume*>(context)->boot, cluster);
}

// Copies `length` bytes of the file's stored data from its current place.
int ReadClusters(ExfatVolume* volume, ExfatFile* file, uint32_t length, uint8_t* out) {
  const ExfatBootPart* part = &volume->boot;
  ClusterHeap heap = {volume->image, ExfatClusterOffset(part, 2), part->clusterSize, volume,
                      (file->chainFlags & EXFAT_FLAG_NO_FAT_CHAIN) ? NextInRun : NextInChain, IsDataCluster};
  return ClusterHeapRead(&heap, &file->cluster, &file->offsetInCluster, length, out);
}
}  // namespace

ExfatFile* ExfatFileNew() { return static_cast<ExfatFile*>(MemAlloc(sizeof(ExfatFile))); }

void ExfatFileInit(ExfatVolume* /*volume*/, ExfatFile* file) { std::memset(file, 0, sizeof(*file)); }

int ExfatFileOpen(ExfatVolume* volume, ExfatFile* file, uint32_t firstCluster, uint8_t chainFlags, uint64_t size,
                  uint64_t validLength) {
  ExfatFileInit(volume, file);
  const ExfatBootPart* part = &volume->boot;
  // Data written past the data length, or more data than the whole cluster
  // heap holds, is damage: the bytes have no place on the volume.
  if (validLength > size || size > uint64_t(part->clusterCount) * part->clusterSize) return ERR_BAD_FORMAT;
  if (validLength > 0) {
    uint64_t needed = validLength / part->clusterSize + (validLength % part->clusterSize != 0);
    uint32_t clusters;
    if (chainFlags & EXFAT_FLAG_NO_FAT_CHAIN) {
      clusters = ExfatRunRoom(part, firstCluster);
    } else {
      int rc = ExfatChainLength(part, firstCluster, &clusters);
      if (rc != 0) return rc;
    }
    if (clusters < needed) return ERR_BAD_LAYOUT;
  }
  file->cluster = firstCluster;
  file->chainFlags = chainFlags;
  file->size = size;
  file->validLength = validLength;
  return 0;
}

int ExfatFileRead(ExfatVolume* volume, ExfatFile* file, uint32_t length, void* buffer) {
  if (length == 0) return 0;
  if (length > file->size - file->position) return ERR_OUT_OF_RANGE;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t stored = 0;
  if (file->position < file->validLength) {
    uint64_t valid = file->validLength - file->position;
    stored = valid < length ? uint32_t(valid) : length;
    int rc = ReadClusters(volume, file, stored, out);
    if (rc != 0) return rc;
  }
  // Past the valid data length nothing was written: it reads as zeros.
  std::memset(out + stored, 0, length - stored);
  file->position += length;
  return 0;
}

void ExfatFileSkipHole(ExfatVolume*, ExfatFile* file, uint64_t* skipped, uint64_t* stored) {
  *skipped = 0;
  *stored = 0;
  if (file->position < file->validLength) {
    *stored = file->validLength - file->position;
    return;
  }
  *skipped = file->size - file->position;
  file->position = file->size;
}

void ExfatFileClose(ExfatVolume* volume, ExfatFile* file) { ExfatFileInit(volume, file); }
