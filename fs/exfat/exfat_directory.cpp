// Directory listing: one cluster at a time through the volume's cluster
// buffer; entry sets may span clusters.
#include "fs/exfat/exfat_volume.h"

bool ExfatDirectoryHasStorage(const ExfatVolume* volume, uint32_t firstCluster) {
  return ExfatIsDataCluster(&volume->boot, firstCluster);
}

namespace {
// The clusters a listing may read, from the start of the run or chain: the
// run to the heap's end or the chain (refused when it loops), cut to the size
// when there is one.
int DirectoryClusters(const ExfatBootPart* part, uint32_t firstCluster, bool consecutive, uint64_t size,
                      uint32_t* clusters) {
  if (consecutive) {
    *clusters = ExfatRunRoom(part, firstCluster);
  } else {
    int rc = ExfatChainLength(part, firstCluster, clusters);
    if (rc != 0) return rc;
  }
  uint64_t sized = size / part->clusterSize + (size % part->clusterSize != 0);
  if (size != 0 && sized < *clusters) *clusters = uint32_t(sized);
  return 0;
}
}  // namespace

int ExfatReadDirectory(ExfatVolume* volume, uint32_t firstCluster, uint8_t chainFlags, uint64_t size,
                       ExfatDirectoryEntry* entries, uint64_t capacity, uint64_t* count) {
  *count = 0;
  const ExfatBootPart* part = &volume->boot;
  const bool consecutive = (chainFlags & EXFAT_FLAG_NO_FAT_CHAIN) != 0;
  uint32_t clusters;
  int rc = DirectoryClusters(part, firstCluster, consecutive, size, &clusters);
  if (rc != 0) return rc;
  // Without a size, the chain (or the heap's end) bounds the walk.
  uint64_t remaining = size ? size : uint64_t(clusters) * part->clusterSize;
  ExfatDirectoryEntry scratch;
  ExfatEntrySetWalk walk;
  ExfatEntrySetWalkInit(&walk);
  uint32_t cluster = firstCluster;
  for (uint32_t i = 0; i < clusters && remaining > 0; ++i) {
    uint32_t piece = remaining < part->clusterSize ? uint32_t(remaining) : part->clusterSize;
    rc = ImageRead(volume->image, ExfatClusterOffset(part, cluster), piece, volume->clusterBuffer);
    if (rc != 0) return rc;
    for (uint32_t off = 0; off + EXFAT_DIR_ENTRY_BYTES <= piece; off += EXFAT_DIR_ENTRY_BYTES) {
      // A set is gathered in scratch and stored only once complete; a set
      // cut off at the directory's end is dropped.
      int step = ExfatEntrySetWalkStep(&walk, volume->clusterBuffer + off, &scratch);
      if (step < 0) return step;
      if (step == EXFAT_WALK_END) return 0;
      if (step == EXFAT_WALK_SET_COMPLETE) {
        if (entries) {
          if (*count >= capacity) return ERR_BAD_LAYOUT;
          ExfatDirectoryEntry* rec = &entries[*count];
          *rec = scratch;
          rec->name = MakeTextView(rec->nameBytes, scratch.name.length);
        }
        ++*count;
      }
    }
    remaining -= piece;
    cluster = consecutive ? cluster + 1 : ExfatNextCluster(part, cluster);
  }
  return 0;
}

int ExfatClaimDirectory(ExfatVolume* volume, uint32_t firstCluster, uint8_t chainFlags, uint64_t size,
                        BlockClaims* claims) {
  const ExfatBootPart* part = &volume->boot;
  const bool consecutive = (chainFlags & EXFAT_FLAG_NO_FAT_CHAIN) != 0;
  uint32_t clusters;
  int rc = DirectoryClusters(part, firstCluster, consecutive, size, &clusters);
  if (rc != 0 || clusters == 0) return rc;
  if (consecutive) return BlockClaimsAdd(claims, firstCluster, clusters);
  uint32_t n = firstCluster;
  for (uint32_t done = 0; rc == 0 && done < clusters; ++done) {
    rc = BlockClaimsAdd(claims, n, 1);
    n = ExfatNextCluster(part, n);
  }
  return rc;
}
