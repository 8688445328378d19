#include "fs/ext2/ext2_extent.h"

#include "fs/ext2/ext2_internal.h"
#include "support/byte_order.h"
#include "support/memory.h"

int Ext2ParseExtentHeader(const uint8_t* node, uint32_t nodeSize, Ext2ExtentHeader* out) {
  out->magic = ReadLe16(node + 0);
  out->entries = ReadLe16(node + 2);
  out->max = ReadLe16(node + 4);
  out->depth = ReadLe16(node + 6);
  if (out->magic != EXT2_EXTENT_MAGIC || out->entries > out->max) return ERR_BAD_LAYOUT;
  if (EXT2_EXTENT_HEADER_SIZE + uint32_t(out->max) * EXT2_EXTENT_ENTRY_SIZE > nodeSize) return ERR_BAD_LAYOUT;
  return 0;
}

void Ext2ParseExtentIndex(const uint8_t* entry, Ext2ExtentIndex* out) {
  out->logical = ReadLe32(entry + 0);
  out->child = ReadLe32(entry + 4) | (uint64_t(ReadLe16(entry + 8)) << 32);
}

void Ext2ParseExtentLeaf(const uint8_t* entry, Ext2ExtentLeaf* out) {
  out->logical = ReadLe32(entry + 0);
  out->length = ReadLe16(entry + 4);
  out->physical = ReadLe32(entry + 8) | (uint64_t(ReadLe16(entry + 6)) << 32);
}

namespace {
struct Collector {
  Ext2Volume* volume;
  uint64_t limit;
  uint64_t nextLogical;              // extents must start at or after this
  BlockClaims* nodes;                 // null, or where node blocks are claimed
  uint8_t* buffers[EXT2_EXTENT_MAX_DEPTH];  // one block per level below the root
  Ext2Run* runs;
  uint32_t count;
  uint32_t capacity;
};

int Append(Collector* c, const Ext2Run& run) {
  if (c->count == c->capacity) {
    uint32_t capacity = c->capacity ? c->capacity * 2 : 16;
    if (capacity <= c->capacity) return ERR_NO_MEMORY;
    Ext2Run* grown = static_cast<Ext2Run*>(MemAlloc(sizeof(Ext2Run) * size_t(capacity)));
    if (!grown) return ERR_NO_MEMORY;
    MemCopy(grown, c->runs, sizeof(Ext2Run) * size_t(c->count));
    MemFree(c->runs);
    c->runs = grown;
    c->capacity = capacity;
  }
  c->runs[c->count++] = run;
  return 0;
}

int CollectLeaf(Collector* c, const uint8_t* node, const Ext2ExtentHeader& h) {
  for (uint32_t i = 0; i < h.entries; ++i) {
    Ext2ExtentLeaf leaf;
    Ext2ParseExtentLeaf(node + EXT2_EXTENT_HEADER_SIZE + i * EXT2_EXTENT_ENTRY_SIZE, &leaf);
    bool unwritten = leaf.length > EXT2_EXTENT_INIT_MAX_LENGTH;
    uint64_t length = unwritten ? leaf.length - EXT2_EXTENT_INIT_MAX_LENGTH : leaf.length;
    if (length == 0 || leaf.logical < c->nextLogical) return ERR_BAD_LAYOUT;
    if (!Ext2BlockInVolume(c->volume, leaf.physical, length)) return ERR_BAD_LAYOUT;
    c->nextLogical = uint64_t(leaf.logical) + length;
    if (leaf.logical >= c->limit) continue;  // preallocated past the end of the file
    Ext2Run run;
    run.logical = leaf.logical;
    run.physical = leaf.physical;
    run.count = c->limit - leaf.logical < length ? c->limit - leaf.logical : length;
    run.unwritten = unwritten;
    int rc = Append(c, run);
    if (rc != 0) return rc;
  }
  return 0;
}

// `depth` is the depth the node must have (its parent's minus one); the
// root's own depth field is checked by the caller.
int CollectNode(Collector* c, const uint8_t* node, uint32_t nodeSize, uint32_t depth, bool isRoot) {
  Ext2ExtentHeader h;
  int rc = Ext2ParseExtentHeader(node, nodeSize, &h);
  if (rc != 0) return rc;
  if (h.depth != depth) return ERR_BAD_LAYOUT;
  // Only the root may be empty (a file without blocks).
  if (!isRoot && h.entries == 0) return ERR_BAD_LAYOUT;
  if (depth == 0) return CollectLeaf(c, node, h);

  uint8_t*& child = c->buffers[depth - 1];
  if (!child) {
    child = static_cast<uint8_t*>(MemAlloc(c->volume->blockSize));
    if (!child) return ERR_NO_MEMORY;
  }
  uint64_t previous = 0;
  for (uint32_t i = 0; i < h.entries; ++i) {
    Ext2ExtentIndex index;
    Ext2ParseExtentIndex(node + EXT2_EXTENT_HEADER_SIZE + i * EXT2_EXTENT_ENTRY_SIZE, &index);
    // Index keys rise strictly; a subtree at or past the limit holds nothing we read.
    if (i > 0 && index.logical <= previous) return ERR_BAD_LAYOUT;
    previous = index.logical;
    if (index.logical >= c->limit) break;
    if (c->nodes) {
      if (!Ext2BlockInVolume(c->volume, index.child, 1)) return ERR_BAD_LAYOUT;
      rc = BlockClaimsAdd(c->nodes, index.child, 1);
      if (rc != 0) return rc;
    }
    rc = Ext2ReadBlock(c->volume, index.child, child);
    if (rc != 0) return rc;
    // The child buffer of this level is reused by the next entry, so the
    // child is finished before moving on.
    rc = CollectNode(c, child, c->volume->blockSize, depth - 1, false);
    if (rc != 0) return rc;
  }
  return 0;
}
}  // namespace

int Ext2CollectExtents(Ext2Volume* volume, const uint8_t* root, uint64_t limit, Ext2Run** runs, uint32_t* count,
                       BlockClaims* nodes) {
  *runs = nullptr;
  *count = 0;
  Ext2ExtentHeader h;
  int rc = Ext2ParseExtentHeader(root, EXT2_I_BLOCK_SIZE, &h);
  if (rc != 0) return rc;
  if (h.depth > EXT2_EXTENT_MAX_DEPTH) return ERR_BAD_LAYOUT;
  Collector c = {};
  c.volume = volume;
  c.limit = limit;
  c.nodes = nodes;
  rc = CollectNode(&c, root, EXT2_I_BLOCK_SIZE, h.depth, true);
  for (uint8_t* b : c.buffers) MemFree(b);
  if (rc != 0) {
    MemFree(c.runs);
    return rc;
  }
  *runs = c.runs;
  *count = c.count;
  return 0;
}
