/*
 * Copies bytes along a FAT or exFAT cluster chain, making each run of consecutive clusters one
 * image read; the heap's next and isData calls give the chain, and the caller's cluster and offset
 * carry the place between calls.
 */
#include "fs/cluster_chain.h"

#include "image/error_code.h"

int ClusterHeapRead(const ClusterHeap* heap, uint32_t* cluster, uint32_t* offsetInCluster, uint32_t length,
                    uint8_t* out) {
  const uint32_t clusterSize = heap->clusterSize;
  while (length > 0) {
    if (*offsetInCluster == clusterSize) {
      uint32_t next = heap->next(heap->context, *cluster);
      if (!heap->isData(heap->context, next)) return ERR_BAD_LAYOUT;
      *cluster = next;
      *offsetInCluster = 0;
    }
    // Extend the piece over the following clusters while they are consecutive.
    uint64_t available = clusterSize - *offsetInCluster;
    uint32_t last = *cluster;
    while (available < length) {
      uint32_t next = heap->next(heap->context, last);
      if (next != last + 1 || !heap->isData(heap->context, next)) break;
      last = next;
      available += clusterSize;
    }
    uint32_t take = available < length ? uint32_t(available) : length;
    uint64_t at = heap->heapStart + uint64_t(*cluster - 2) * clusterSize + *offsetInCluster;
    int rc = ImageRead(heap->image, at, take, out);
    if (rc != 0) return rc;
    uint64_t end = uint64_t(*offsetInCluster) + take;  // within the run, > 0
    // Counts one short at a boundary, so the offset lands on clusterSize, not 0: with 4096-byte
    // clusters, offset 0 and take 8192 give whole 1 and offset 4096, and the next call follows the
    // chain from there.
    uint32_t whole = uint32_t((end - 1) / clusterSize);
    *cluster += whole;
    *offsetInCluster = uint32_t(end - uint64_t(whole) * clusterSize);
    out += take;
    length -= take;
  }
  return 0;
}
