// Directory listing: the directory is read whole into one buffer, then its
// entries are walked; long-name parts stand in reverse order before their
// short entry.
#include <cstring>

#include "fs/fat/fat_volume.h"
#include "support/memory.h"

namespace {
// A FAT directory holds at most 65536 entries; clusters of a longer chain are
// not read (they cannot hold entries, and a damaged chain could be huge).
const uint32_t FAT_MAX_DIRECTORY_BYTES = 65536 * FAT_DIR_ENTRY_BYTES;

// Assembles the long name whose parts end right before entry `shortIndex`.
// Returns false when no part was found there.
bool AssembleLongName(const uint8_t* buffer, uint32_t shortIndex, FatDirectoryEntry* rec) {
  rec->name = MakeTextView(rec->nameBytes, 0);
  uint32_t expected = 1;
  bool taken = false;
  for (uint32_t j = shortIndex; j > 0; --j, ++expected) {
    const uint8_t* raw = buffer + uint64_t(j - 1) * FAT_DIR_ENTRY_BYTES;
    bool last = raw[0] == (expected | FAT_LONG_NAME_LAST);
    if (raw[0] != expected && !last) break;
    uint8_t part[FAT_DIR_ENTRY_BYTES];
    FatLongNameEntryToHost(raw, part);
    taken = true;
    if (!FatAppendLongNamePart(part, rec) || last) break;
  }
  return taken && rec->name.length > 0;
}

bool IsFixedRoot(const FatVolume* volume, uint32_t firstCluster) {
  return volume->fatType != FAT_TYPE_32 && firstCluster == volume->rootCluster;
}

// The clusters of the chain from `firstCluster` that a listing reads: the
// chain (refused when it loops), cut where it can hold no more entries.
int DirectoryClusters(const FatVolume* volume, uint32_t firstCluster, uint32_t* clusters) {
  int rc = FatTableChainLength(volume->table, volume->fatType, firstCluster, clusters);
  if (rc != 0) return rc;
  uint32_t maxClusters = (FAT_MAX_DIRECTORY_BYTES + volume->clusterSize - 1) / volume->clusterSize;
  if (*clusters > maxClusters) *clusters = maxClusters;
  return 0;
}

// Reads `clusters` clusters of the chain from `first` into buffer, one image
// read per run of consecutive clusters. The chain was checked by the caller.
int ReadChain(FatVolume* volume, uint32_t first, uint32_t clusters, uint8_t* buffer) {
  uint32_t n = first;
  uint32_t done = 0;
  while (done < clusters) {
    uint32_t run = 1;
    uint32_t last = n;
    uint32_t next = FatNextCluster(volume, last);
    while (done + run < clusters && next == last + 1) {
      last = next;
      next = FatNextCluster(volume, last);
      ++run;
    }
    int rc = ImageRead(volume->image, FatClusterOffset(volume, n), run * volume->clusterSize,
                       buffer + uint64_t(done) * volume->clusterSize);
    if (rc != 0) return rc;
    done += run;
    n = next;
  }
  return 0;
}
}  // namespace

int FatParseDirectory(const uint8_t* buffer, uint32_t entryCount, FatDirectoryEntry* entries, uint64_t capacity,
                      uint64_t* count) {
  *count = 0;
  bool partsPending = false;
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint8_t* raw = buffer + uint64_t(i) * FAT_DIR_ENTRY_BYTES;
    if (raw[0] == FAT_NAME_END) break;
    if (raw[0] == FAT_NAME_DELETED) continue;
    if (FatIsLongNamePart(raw)) {
      partsPending = true;
      continue;
    }
    if (entries) {
      if (*count >= capacity) return ERR_BAD_LAYOUT;
      FatDirectoryEntry* rec = &entries[*count];
      FatShortEntryToRecord(raw, rec);
      if (partsPending && AssembleLongName(buffer, i, rec))
        rec->longName = 1;
      else
        FatShortNameToRecord(raw, rec);
    }
    ++*count;
    partsPending = false;
  }
  return 0;
}

int FatReadDirectory(FatVolume* volume, uint32_t firstCluster, FatDirectoryEntry* entries, uint64_t capacity,
                     uint64_t* count) {
  *count = 0;
  uint8_t* buffer = nullptr;
  uint32_t bytes = 0;
  if (IsFixedRoot(volume, firstCluster)) {
    bytes = volume->fixedRootSize;
    if (bytes == 0) return 0;
    buffer = static_cast<uint8_t*>(MemAlloc(bytes));
    if (!buffer) return ERR_NO_MEMORY;
    uint64_t offset = uint64_t(volume->partitionStart) * 512 + volume->dataOffset - bytes;
    int rc = ImageRead(volume->image, offset, bytes, buffer);
    if (rc != 0) {
      MemFree(buffer);
      return rc;
    }
  } else {
    uint32_t clusters;
    int rc = DirectoryClusters(volume, firstCluster, &clusters);
    if (rc != 0) return rc;
    if (clusters == 0) return 0;
    bytes = clusters * volume->clusterSize;
    buffer = static_cast<uint8_t*>(MemAlloc(bytes));
    if (!buffer) return ERR_NO_MEMORY;
    rc = ReadChain(volume, firstCluster, clusters, buffer);
    if (rc != 0) {
      MemFree(buffer);
      return rc;
    }
  }
  int rc = FatParseDirectory(buffer, bytes / FAT_DIR_ENTRY_BYTES, entries, capacity, count);
  MemFree(buffer);
  return rc;
}

int FatClaimDirectory(FatVolume* volume, uint32_t firstCluster, BlockClaims* claims) {
  // The fixed root area of FAT12/16 lies before the clusters: no folder can share it.
  if (IsFixedRoot(volume, firstCluster)) return 0;
  uint32_t clusters;
  int rc = DirectoryClusters(volume, firstCluster, &clusters);
  uint32_t n = firstCluster;
  for (uint32_t done = 0; rc == 0 && done < clusters; ++done) {
    rc = BlockClaimsAdd(claims, n, 1);
    n = FatNextCluster(volume, n);
  }
  return rc;
}
