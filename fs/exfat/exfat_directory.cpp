// Directory listing: one cluster at a time through the volume's cluster
// buffer; entry sets may span clusters.
#include "fs/exfat/exfat_volume.h"

bool ExfatDirectoryHasStorage(const ExfatVolume* volume, uint32_t firstCluster) {
  return ExfatIsDataCluster(&volume->boot, firstCluster);
}

int ExfatReadDirectory(ExfatVolume* volume, uint32_t firstCluster, uint8_t chainFlags, uint64_t size,
                       ExfatDirectoryEntry* entries, uint64_t capacity, uint64_t* count) {
  *count = 0;
  const ExfatBootPart* part = &volume->boot;
  const bool consecutive = (chainFlags & EXFAT_FLAG_NO_FAT_CHAIN) != 0;
  uint32_t clusters;
  if (consecutive) {
    clusters = ExfatRunRoom(part, firstCluster);
  } else {
    int rc = ExfatChainLength(part, firstCluster, &clusters);
    if (rc != 0) return rc;
  }
  // Without a size, the chain (or the heap's end) bounds the walk.
  uint64_t remaining = size ? size : uint64_t(clusters) * part->clusterSize;
  ExfatDirectoryEntry scratch;
  ExfatEntrySetWalk walk;
  ExfatEntrySetWalkInit(&walk);
  uint32_t cluster = firstCluster;
  for (uint32_t i = 0; i < clusters && remaining > 0; ++i) {
    uint32_t piece = remaining < part->clusterSize ? uint32_t(remaining) : part->clusterSize;
    int rc = ImageRead(volume->image, ExfatClusterOffset(part, cluster), piece, volume->clusterBuffer);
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
