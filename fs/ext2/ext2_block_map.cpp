// The ext2/3 block map: i_block slots 0-11 name the first twelve data blocks;
// slot 12 names a block of pointers (single indirect), slot 13 a block of
// pointers to such blocks (double), slot 14 one level more (triple). A zero
// pointer at any level is a hole covering everything below it.
#include <cstring>

#include "fs/ext2/ext2_internal.h"
#include "fs/ext2/ext2_block_map.h"
#include "support/byte_order.h"
#include "support/memory.h"

namespace {
const uint32_t DIRECT_SLOTS = 12;

// Loads pointer block `block` into the buffer of `depth` unless it is there already.
int LoadLevel(Ext2Volume* volume, Ext2BlockMap* map, uint32_t depth, uint64_t block) {
  if (map->levelBlock[depth] == block && map->level[depth]) return 0;
  if (!map->level[depth]) {
    map->level[depth] = static_cast<uint32_t*>(MemAlloc(volume->blockSize));
    if (!map->level[depth]) return ERR_NO_MEMORY;
  }
  map->levelBlock[depth] = 0;
  int rc = Ext2ReadBlock(volume, block, map->level[depth]);
  if (rc != 0) return rc;
  map->levelBlock[depth] = block;
  return 0;
}

uint32_t Pointer(const Ext2BlockMap* map, uint32_t depth, uint64_t index) {
  return ReadLe32(map->level[depth] + index);
}
}  // namespace

int Ext2BlockMapFind(Ext2Volume* volume, Ext2BlockMap* map, uint64_t from, uint64_t limit, Ext2Run* run,
                     bool* found) {
  *found = false;
  const uint64_t p = volume->pointersPerBlock;
  // First file block of the direct slots and of the three indirect trees, and their spans.
  const uint64_t regionStart[4] = {0, DIRECT_SLOTS, DIRECT_SLOTS + p, DIRECT_SLOTS + p + p * p};
  const uint64_t regionEnd = regionStart[3] + p * p * p;
  uint64_t at = from;
  while (at < limit && at < regionEnd) {
    if (at < DIRECT_SLOTS) {
      uint32_t block = map->slots[at];
      if (block == 0) {
        ++at;
        continue;
      }
      if (!Ext2BlockInVolume(volume, block, 1)) return ERR_BAD_LAYOUT;
      uint64_t n = 1;
      while (at + n < DIRECT_SLOTS && at + n < limit && map->slots[at + n] == block + n) ++n;
      *run = {at, block, n, false};
      *found = true;
      return 0;
    }
    // Depth of the tree holding `at`: 1 single, 2 double, 3 triple indirect.
    uint32_t depth = at < regionStart[2] ? 1 : at < regionStart[3] ? 2 : 3;
    uint64_t rel = at - regionStart[depth];
    uint64_t block = map->slots[DIRECT_SLOTS + depth - 1];
    uint64_t span = 1;  // file blocks under one pointer of the current level
    for (uint32_t d = 1; d < depth; ++d) span *= p;
    if (block == 0) {
      at = depth < 3 ? regionStart[depth + 1] : regionEnd;
      continue;
    }
    for (uint32_t d = 0; d < depth; ++d) {
      int rc = LoadLevel(volume, map, d, block);
      if (rc != 0) return rc;
      uint64_t index = (rel / span) % p;
      uint32_t pointer = Pointer(map, d, index);
      if (pointer == 0) {
        // Skip the subtrees under this and every following zero pointer of the block.
        uint64_t next = index + 1;
        while (next < p && Pointer(map, d, next) == 0) ++next;
        at = regionStart[depth] + (rel / span - index + next) * span;
        break;
      }
      if (!Ext2BlockInVolume(volume, pointer, 1)) return ERR_BAD_LAYOUT;
      if (d + 1 == depth) {
        uint64_t n = 1;
        while (index + n < p && at + n < limit) {
          uint32_t nextPointer = Pointer(map, d, index + n);
          if (nextPointer != pointer + n || !Ext2BlockInVolume(volume, nextPointer, 1)) break;
          ++n;
        }
        *run = {at, pointer, n, false};
        *found = true;
        return 0;
      }
      block = pointer;
      span /= p;
    }
  }
  return 0;
}

void Ext2BlockMapRelease(Ext2BlockMap* map) {
  for (uint32_t d = 0; d < 3; ++d) {
    MemFree(map->level[d]);
    map->level[d] = nullptr;
    map->levelBlock[d] = 0;
  }
}

namespace {
struct ClaimWalk {
  Ext2Volume* volume;
  uint64_t limit;
  BlockClaims* claims;
  uint32_t* buffers[3];  // one pointer block per level, owned
};

// Claims pointer block `block` of `level` (1: its pointers name data blocks)
// whose first pointer maps file block `first`, and everything below it.
int ClaimPointerBlock(ClaimWalk* w, uint32_t level, uint64_t block, uint64_t first) {
  Ext2Volume* volume = w->volume;
  if (!Ext2BlockInVolume(volume, block, 1)) return ERR_BAD_LAYOUT;
  int rc = BlockClaimsAdd(w->claims, block, 1);
  if (rc != 0) return rc;
  uint32_t*& buffer = w->buffers[level - 1];
  if (!buffer) {
    buffer = static_cast<uint32_t*>(MemAlloc(volume->blockSize));
    if (!buffer) return ERR_NO_MEMORY;
  }
  rc = Ext2ReadBlock(volume, block, buffer);
  if (rc != 0) return rc;
  const uint64_t p = volume->pointersPerBlock;
  uint64_t span = 1;  // file blocks under one pointer
  for (uint32_t d = 1; d < level; ++d) span *= p;
  for (uint64_t i = 0; i < p && first + i * span < w->limit; ++i) {
    uint32_t pointer = ReadLe32(buffer + i);
    if (pointer == 0) continue;
    if (level == 1) {
      if (!Ext2BlockInVolume(volume, pointer, 1)) return ERR_BAD_LAYOUT;
      rc = BlockClaimsAdd(w->claims, pointer, 1);
    } else {
      // The buffer of this level stays as it is while the levels below use theirs.
      rc = ClaimPointerBlock(w, level - 1, pointer, first + i * span);
    }
    if (rc != 0) return rc;
  }
  return 0;
}
}  // namespace

int Ext2BlockMapClaim(Ext2Volume* volume, const uint32_t slots[EXT2_BLOCK_SLOTS], uint64_t limit,
                      BlockClaims* claims) {
  const uint64_t p = volume->pointersPerBlock;
  int rc = 0;
  for (uint32_t k = 0; rc == 0 && k < DIRECT_SLOTS && k < limit; ++k) {
    if (slots[k] == 0) continue;
    rc = Ext2BlockInVolume(volume, slots[k], 1) ? BlockClaimsAdd(claims, slots[k], 1) : ERR_BAD_LAYOUT;
  }
  ClaimWalk w = {volume, limit, claims, {nullptr, nullptr, nullptr}};
  const uint64_t treeStart[3] = {DIRECT_SLOTS, DIRECT_SLOTS + p, DIRECT_SLOTS + p + p * p};
  for (uint32_t level = 1; rc == 0 && level <= 3; ++level) {
    uint32_t block = slots[DIRECT_SLOTS + level - 1];
    if (block != 0 && treeStart[level - 1] < limit) rc = ClaimPointerBlock(&w, level, block, treeStart[level - 1]);
  }
  for (uint32_t* b : w.buffers) MemFree(b);
  return rc;
}
