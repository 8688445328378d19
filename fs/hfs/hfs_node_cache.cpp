// A few whole B-tree nodes kept in memory, so that a search reads each node
// of its path once and a folder listing reads each leaf once, instead of one
// image read per record offset, key and record. Slots are reused least
// recently used first; the path from the root stays while leaves go by.
#include "fs/hfs/hfs_internal.h"
#include "support/memory.h"

HfsNodeCache* HfsNodeCacheNew(uint32_t nodeSize, uint32_t slotCount) {
  if (nodeSize == 0 || slotCount == 0 || slotCount > HFS_NODE_CACHE_MAX_SLOTS) return nullptr;
  // The record and its node buffers in one allocation.
  size_t bytes = sizeof(HfsNodeCache) + size_t(nodeSize) * slotCount;
  HfsNodeCache* cache = static_cast<HfsNodeCache*>(MemAlloc(bytes));
  if (!cache) return nullptr;
  cache->nodeSize = nodeSize;
  cache->slotCount = slotCount;
  cache->clock = 0;
  for (uint32_t i = 0; i < HFS_NODE_CACHE_MAX_SLOTS; ++i) {
    cache->numbers[i] = 0;
    cache->lastUse[i] = 0;
  }
  cache->buffers = reinterpret_cast<uint8_t*>(cache + 1);
  return cache;
}

const uint8_t* HfsNodeCacheLookup(HfsNodeCache* cache, uint32_t number) {
  for (uint32_t i = 0; i < cache->slotCount; ++i) {
    if (cache->lastUse[i] != 0 && cache->numbers[i] == number) {
      cache->lastUse[i] = ++cache->clock;
      return cache->buffers + size_t(i) * cache->nodeSize;
    }
  }
  return nullptr;
}

uint32_t HfsNodeCacheClaim(HfsNodeCache* cache) {
  uint32_t pick = 0;
  for (uint32_t i = 0; i < cache->slotCount; ++i) {
    if (cache->lastUse[i] == 0) return i;  // an empty slot
    if (cache->lastUse[i] < cache->lastUse[pick]) pick = i;
  }
  cache->lastUse[pick] = 0;  // empty until HfsNodeCacheStore: a failed read leaves nothing behind
  return pick;
}

uint8_t* HfsNodeCacheSlot(HfsNodeCache* cache, uint32_t slot) {
  return cache->buffers + size_t(slot) * cache->nodeSize;
}

void HfsNodeCacheStore(HfsNodeCache* cache, uint32_t slot, uint32_t number) {
  cache->numbers[slot] = number;
  cache->lastUse[slot] = ++cache->clock;
}
