// Fork extents: the eight in the fork data, the rest in the extents-overflow
// B-tree, keyed by file ID, fork type and the fork block where each record's
// extents begin.
#include "fs/hfs/hfs_internal.h"
#include "support/byte_order.h"
#include "support/memory.h"

// Extents-overflow key (12 bytes):
//   0 u16 key length, always 10
//   2 u8  fork type (0 data, 0xFF resource)
//   3 u8  pad
//   4 u32 file ID
//   8 u32 start block: the fork block at which the record's extents begin
// Its record is eight extent descriptors (64 bytes).
void HfsExtentKeyToHost(const uint8_t* src, HfsExtentKey* dst) {
  dst->keyLength = ReadBe16(src + 0);
  dst->forkType = src[2];
  dst->pad = src[3];
  dst->fileId = ReadBe32(src + 4);
  dst->startBlock = ReadBe32(src + 8);
}

bool HfsCompareExtentKeys(const void* searchKey, uint8_t* nodeKey, int32_t* result) {
  const HfsExtentKey* s = static_cast<const HfsExtentKey*>(searchKey);
  if (ReadBe16(nodeKey) != HFS_EXTENT_KEY_LENGTH) return false;
  HfsExtentKey k;
  HfsExtentKeyToHost(nodeKey, &k);
  // The writers' order: a file's data-fork records, then its resource-fork
  // records, then the next file's.
  int32_t r = 0;
  if (s->fileId != k.fileId)
    r = s->fileId < k.fileId ? -1 : 1;
  else if (s->forkType != k.forkType)
    r = s->forkType < k.forkType ? -1 : 1;
  else if (s->startBlock != k.startBlock)
    r = s->startBlock < k.startBlock ? -1 : 1;
  *result = r;
  return true;
}

namespace {
// Rows being collected; `rows` null in the count pass.
struct RowList {
  const HfsVolumeHead* head;
  HfsExtent* rows;
  uint32_t capacity;
  uint32_t count;
  uint64_t blocks;  // sum of the block counts so far
};

int AddExtents(RowList* list, const HfsExtentDescriptor* extents) {
  for (uint32_t i = 0; i < HFS_EXTENTS_PER_RECORD; ++i) {
    const HfsExtentDescriptor& e = extents[i];
    if (e.blockCount == 0) continue;
    if (uint64_t(e.startBlock) + e.blockCount > list->head->totalBlocks) return ERR_BAD_FORMAT;
    if (list->rows) {
      if (list->count >= list->capacity) return ERR_BAD_FORMAT;
      HfsExtent& row = list->rows[list->count];
      row.startBlock = e.startBlock;
      row.blockCount = e.blockCount;
      row.firstForkBlock = uint32_t(list->blocks);  // the sum stays within the fork's u32 total
    }
    ++list->count;
    list->blocks += e.blockCount;
  }
  return 0;
}

// The extents-overflow tree, opened when a fork first needs it and kept for
// both passes of a collection, so its nodes are read once.
struct OverflowTree {
  HfsBtreeHeader header;
  HfsNodeCache* cache;  // owned; null until opened
};

int OpenOverflowTree(const HfsVolumeHead* head, ImageHandle* image, OverflowTree* t) {
  if (t->cache) return 0;
  int status =
      HfsReadBtreeHeader(head, image, head->extentsRows, head->extentsRowCount, HFS_EXTENT_KEY_SIZE, &t->header);
  if (status != 0) return status;
  t->cache = HfsNodeCacheNew(t->header.nodeSize, HFS_EXTENTS_CACHE_SLOTS);
  return t->cache ? 0 : ERR_NO_MEMORY;
}

int AddOverflowExtents(RowList* list, ImageHandle* image, uint32_t fileId, uint32_t totalBlocks, OverflowTree* t) {
  const HfsVolumeHead* head = list->head;
  int status = OpenOverflowTree(head, image, t);
  if (status != 0) return status;
  const HfsBtreeHeader& header = t->header;
  HfsTree tree;
  HfsTreeSet(&tree, head, image, head->extentsRows, head->extentsRowCount, &header, t->cache);

  HfsExtentKey key = {uint16_t(HFS_EXTENT_KEY_LENGTH), HFS_DATA_FORK, 0, fileId, uint32_t(list->blocks)};
  uint8_t keyBuffer[2 + HFS_EXTENT_KEY_SIZE];
  int32_t kind = HFS_SEARCH_NOT_FOUND;
  uint32_t nodeNumber = 0, index = 0;
  status = HfsBtreeSearch(&tree, HfsCompareExtentKeys, &key, keyBuffer, sizeof keyBuffer, header.rootNode, &kind,
                          &nodeNumber, &index);
  if (status != 0) return status;
  if (kind != HFS_SEARCH_FOUND) return ERR_BAD_FORMAT;

  // Keys rise along the chain: a record that adds no blocks leaves the next
  // key where it was, and a chain that loops comes back to a key walked.
  HfsExtentKey previous = key;
  bool havePrevious = false;
  for (uint32_t visited = 0;; ++visited) {
    if (visited >= tree.nodeLimit) return ERR_BAD_FORMAT;
    HfsNode node;
    status = HfsNodeLoad(&tree, nodeNumber, &node);
    if (status != 0) return status;
    if (node.desc.kind != HFS_NODE_LEAF) return ERR_BAD_FORMAT;
    for (uint32_t i = index; i < node.desc.recordCount; ++i) {
      uint32_t dataOffset = 0;
      status = HfsNodeReadKey(&tree, &node, i, keyBuffer, sizeof keyBuffer, &dataOffset);
      if (status != 0) return status;
      if (havePrevious && !HfsKeyFollows(HfsCompareExtentKeys, &previous, keyBuffer, i > index))
        return ERR_BAD_FORMAT;
      havePrevious = true;
      previous = key;
      int32_t cmp = 0;
      // Each record must continue exactly where the blocks found so far end.
      if (!HfsCompareExtentKeys(&key, keyBuffer, &cmp) || cmp != 0) return ERR_BAD_FORMAT;
      uint8_t raw[HFS_EXTENT_RECORD_SIZE];
      status = HfsNodeReadData(&tree, &node, dataOffset, sizeof raw, raw);
      if (status != 0) return status;
      HfsExtentDescriptor extents[HFS_EXTENTS_PER_RECORD];
      for (uint32_t e = 0; e < HFS_EXTENTS_PER_RECORD; ++e)
        HfsExtentDescriptorToHost(raw + e * HFS_EXTENT_DESCRIPTOR_SIZE, &extents[e]);
      status = AddExtents(list, extents);
      if (status != 0) return status;
      if (list->blocks > totalBlocks) return ERR_BAD_FORMAT;
      if (list->blocks == totalBlocks) return 0;
      key.startBlock = uint32_t(list->blocks);
    }
    status = HfsNextLeaf(&node, &nodeNumber);
    if (status != 0) return status;
    if (nodeNumber == 0) return 0;  // the chain ends: keep what was found
    index = 0;
  }
}
}  // namespace

namespace {
int CollectForkExtents(const HfsVolumeHead* head, ImageHandle* image, const HfsForkData* fork, uint32_t fileId,
                       uint8_t noOverflow, HfsExtent* rows, uint32_t* rowCount, OverflowTree* tree) {
  RowList list = {head, rows, rows ? *rowCount : 0, 0, 0};
  int status = AddExtents(&list, fork->extents);
  if (status == 0) {
    if (list.blocks > fork->totalBlocks)
      status = ERR_BAD_FORMAT;
    else if (list.blocks < fork->totalBlocks)
      status = noOverflow ? ERR_BAD_FORMAT : AddOverflowExtents(&list, image, fileId, fork->totalBlocks, tree);
  }
  if (status == 0) *rowCount = list.count;
  return status;
}

// Count pass, MemAlloc, fill pass, over one opened overflow tree.
int CollectForkExtentsAlloc(const HfsVolumeHead* head, ImageHandle* image, const HfsForkData* fork, uint32_t fileId,
                            HfsExtent** rows, uint32_t* rowCount, OverflowTree* tree) {
  uint32_t count = 0;
  int status = CollectForkExtents(head, image, fork, fileId, 0, nullptr, &count, tree);
  if (status != 0 || count == 0) return status;
  HfsExtent* list = static_cast<HfsExtent*>(MemAlloc(sizeof(HfsExtent) * count));
  if (!list) return ERR_NO_MEMORY;
  status = CollectForkExtents(head, image, fork, fileId, 0, list, &count, tree);
  if (status != 0) {
    MemFree(list);
    return status;
  }
  *rows = list;
  *rowCount = count;
  return 0;
}
}  // namespace

int HfsCollectForkExtents(const HfsVolumeHead* head, ImageHandle* image, const HfsForkData* fork, uint32_t fileId,
                          uint8_t noOverflow, HfsExtent* rows, uint32_t* rowCount) {
  OverflowTree tree = {};
  int status = CollectForkExtents(head, image, fork, fileId, noOverflow, rows, rowCount, &tree);
  MemFree(tree.cache);
  return status;
}

int HfsCollectForkExtentsAlloc(const HfsVolumeHead* head, ImageHandle* image, const HfsForkData* fork,
                               uint32_t fileId, HfsExtent** rows, uint32_t* rowCount) {
  *rows = nullptr;
  *rowCount = 0;
  OverflowTree tree = {};
  int status = CollectForkExtentsAlloc(head, image, fork, fileId, rows, rowCount, &tree);
  MemFree(tree.cache);
  return status;
}

namespace {
// Every key of the leaf chain from `nodeNumber` on must be an extents key,
// and each leaf's first key above the last key of the leaf before it.
int WalkExtentLeaves(const HfsTree* tree, uint32_t nodeNumber) {
  HfsExtentKey previous = {};
  bool havePrevious = false;
  for (uint32_t visited = 0; nodeNumber != 0; ++visited) {
    if (visited >= tree->nodeLimit) return ERR_BAD_FORMAT;
    HfsNode node;
    int status = HfsNodeLoad(tree, nodeNumber, &node);
    if (status != 0) return status;
    if (node.desc.kind != HFS_NODE_LEAF) return ERR_BAD_FORMAT;
    for (uint32_t i = 0; i < node.desc.recordCount; ++i) {
      uint8_t keyBuffer[2 + HFS_EXTENT_KEY_SIZE];
      uint32_t dataOffset = 0;
      status = HfsNodeReadKey(tree, &node, i, keyBuffer, sizeof keyBuffer, &dataOffset);
      if (status != 0) return status;
      if (ReadBe16(keyBuffer) != HFS_EXTENT_KEY_LENGTH) return ERR_BAD_FORMAT;
      if (havePrevious && !HfsKeyFollows(HfsCompareExtentKeys, &previous, keyBuffer, i > 0)) return ERR_BAD_FORMAT;
      havePrevious = true;
      HfsExtentKeyToHost(keyBuffer, &previous);
    }
    status = HfsNextLeaf(&node, &nodeNumber);
    if (status != 0) return status;
  }
  return 0;
}
}  // namespace

int HfsTestWalkExtents(const HfsVolume* volume) {
  const HfsVolumeHead* head = &volume->head;
  uint8_t raw[HFS_NODE_DESCRIPTOR_SIZE + HFS_HEADER_RECORD_SIZE];
  int status = HfsReadForkBytes(head, volume->image, head->extentsRows, head->extentsRowCount, 0, sizeof raw, raw);
  if (status != 0) return status;
  HfsBtreeHeader header;
  HfsHeaderRecordToHost(raw + HFS_NODE_DESCRIPTOR_SIZE, &header);
  if (header.rootNode == 0 && header.leafRecords == 0) return 0;  // an empty tree, as xorriso writes it
  status = HfsReadBtreeHeader(head, volume->image, head->extentsRows, head->extentsRowCount, HFS_EXTENT_KEY_SIZE,
                              &header);
  if (status != 0) return status;
  // One node buffer: the walk reads each leaf once and never goes back.
  HfsNodeCache* cache = HfsNodeCacheNew(header.nodeSize, 1);
  if (!cache) return ERR_NO_MEMORY;
  HfsTree tree;
  HfsTreeSet(&tree, head, volume->image, head->extentsRows, head->extentsRowCount, &header, cache);
  status = WalkExtentLeaves(&tree, header.firstLeafNode);
  MemFree(cache);
  return status;
}
