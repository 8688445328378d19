// Reading along a chain of clusters in a cluster heap (FAT and exFAT): a run of
// consecutive clusters in the chain is one image read.
#pragma once
#include <cstdint>

#include "image/image.h"

struct ClusterHeap {
  ImageHandle* image;
  uint64_t heapStart;    // image byte offset of cluster 2
  uint32_t clusterSize;
  const void* context;   // for the two calls below
  // The cluster after `cluster` in the chain.
  uint32_t (*next)(const void* context, uint32_t cluster);
  // True when `cluster` lies in the heap (an end mark or a free or bad value does not).
  bool (*isData)(const void* context, uint32_t cluster);
};

// Copies `length` bytes from the chain's current place: *cluster holds the next
// byte at *offsetInCluster (clusterSize once a cluster is used up). Both move on.
// A chain that ends early is ERR_BAD_LAYOUT; a failed read gives the image's code.
int ClusterHeapRead(const ClusterHeap* heap, uint32_t* cluster, uint32_t* offsetInCluster, uint32_t length,
                    uint8_t* out);
