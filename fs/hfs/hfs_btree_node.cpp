// B-tree nodes of the catalog and extents-overflow files: the node
// descriptor, the header record, bounded access to a node's records, and the
// search from the root to a leaf.
//
// A node is `node size` bytes at node number x node size of the tree's file:
// the 14-byte descriptor, the records, and at the node's end a u16 offset
// per record, record i's at node end - 2 x (i + 1). Every record starts with
// a u16 key length (bytes after that field); an index record's key is
// followed by the u32 number of its child node.
#include "fs/hfs/hfs_internal.h"
#include "support/byte_order.h"
#include "support/memory.h"

// Node descriptor (14 bytes):
//   0 u32 forward link (next node of the same level, 0 at the end)
//   4 u32 backward link
//   8 s8  kind: -1 leaf, 0 index, 1 header, 2 map
//   9 u8  height (leaves 1)
//  10 u16 record count
//  12 u16 reserved
void HfsNodeDescriptorToHost(const uint8_t* src, HfsNodeDescriptor* dst) {
  dst->forwardLink = ReadBe32(src + 0);
  dst->backwardLink = ReadBe32(src + 4);
  dst->kind = int8_t(src[8]);
  dst->height = src[9];
  dst->recordCount = ReadBe16(src + 10);
  dst->reserved = ReadBe16(src + 12);
}

// Header record (106 bytes, at byte 14 of node 0):
//   0 u16 tree depth            22 u32 total nodes
//   2 u32 root node             26 u32 free nodes
//   6 u32 leaf records          30 u16 reserved
//  10 u32 first leaf node       32 u32 clump size
//  14 u32 last leaf node        36 u8  B-tree type
//  18 u16 node size             37 u8  key compare type (HFSX catalog: 0xCF folded, 0xBC binary)
//  20 u16 maximum key length    38 u32 attributes
//                               42 16 x u32 reserved
void HfsHeaderRecordToHost(const uint8_t* src, HfsBtreeHeader* dst) {
  dst->treeDepth = ReadBe16(src + 0);
  dst->rootNode = ReadBe32(src + 2);
  dst->leafRecords = ReadBe32(src + 6);
  dst->firstLeafNode = ReadBe32(src + 10);
  dst->lastLeafNode = ReadBe32(src + 14);
  dst->nodeSize = ReadBe16(src + 18);
  dst->maxKeyLength = ReadBe16(src + 20);
  dst->totalNodes = ReadBe32(src + 22);
  dst->freeNodes = ReadBe32(src + 26);
  dst->reserved1 = ReadBe16(src + 30);
  dst->clumpSize = ReadBe32(src + 32);
  dst->btreeType = src[36];
  dst->keyCompareType = src[37];
  dst->attributes = ReadBe32(src + 38);
  for (uint32_t i = 0; i < 16; ++i) dst->reserved3[i] = ReadBe32(src + 42 + 4 * i);
}

int HfsReadBtreeHeader(const HfsVolumeHead* head, ImageHandle* image, const HfsExtent* rows, uint32_t rowCount,
                       uint32_t maxKeyLength, HfsBtreeHeader* header) {
  uint8_t raw[HFS_NODE_DESCRIPTOR_SIZE + HFS_HEADER_RECORD_SIZE];
  int status = HfsReadForkBytes(head, image, rows, rowCount, 0, sizeof raw, raw);
  if (status != 0) return status;
  HfsNodeDescriptor desc;
  HfsNodeDescriptorToHost(raw, &desc);
  if (desc.backwardLink != 0 || desc.kind != HFS_NODE_HEADER || desc.recordCount != 3) return ERR_BAD_FORMAT;
  HfsHeaderRecordToHost(raw + HFS_NODE_DESCRIPTOR_SIZE, header);
  // Node numbers are multiplied by the node size and record offsets index
  // into it: only the sizes the format allows pass.
  const HfsBtreeHeader* h = header;
  if (h->rootNode == 0 || h->leafRecords == 0 || h->firstLeafNode == 0 || h->lastLeafNode == 0 ||
      h->totalNodes == 0 || h->nodeSize < 512 || h->nodeSize > 32768 || !IsPowerOfTwo(h->nodeSize) ||
      h->maxKeyLength > maxKeyLength)
    return ERR_BAD_FORMAT;
  return 0;
}

void HfsTreeSet(HfsTree* tree, const HfsVolumeHead* head, ImageHandle* image, const HfsExtent* rows,
                uint32_t rowCount, const HfsBtreeHeader* header, HfsNodeCache* cache) {
  tree->head = head;
  tree->image = image;
  tree->rows = rows;
  tree->rowCount = rowCount;
  tree->header = header;
  uint64_t inFork = header->nodeSize ? HfsForkRowsBytes(head, rows, rowCount) / header->nodeSize : 0;
  tree->nodeLimit = inFork < header->totalNodes ? uint32_t(inFork) : header->totalNodes;
  tree->cache = cache;
}

int HfsNodeLoad(const HfsTree* tree, uint32_t number, HfsNode* node) {
  if (number >= tree->nodeLimit) return ERR_BAD_FORMAT;
  uint32_t nodeSize = tree->header->nodeSize;
  HfsNodeCache* cache = tree->cache;
  if (!cache || cache->nodeSize != nodeSize) return ERR_BAD_FORMAT;
  const uint8_t* bytes = HfsNodeCacheLookup(cache, number);
  if (!bytes) {
    // The whole node in one fork read; below the node limit it lies inside the fork.
    uint32_t slot = HfsNodeCacheClaim(cache);
    uint8_t* buffer = HfsNodeCacheSlot(cache, slot);
    int status = HfsReadForkBytes(tree->head, tree->image, tree->rows, tree->rowCount,
                                  uint64_t(number) * nodeSize, nodeSize, buffer);
    if (status != 0) return status;
    HfsNodeCacheStore(cache, slot, number);
    bytes = buffer;
  }
  node->number = number;
  node->bytes = bytes;
  HfsNodeDescriptorToHost(bytes, &node->desc);
  uint32_t tableBytes = 2u * node->desc.recordCount;
  if (HFS_NODE_DESCRIPTOR_SIZE + tableBytes > nodeSize) return ERR_BAD_FORMAT;
  node->recordLimit = nodeSize - tableBytes;
  return 0;
}

int HfsNodeReadData(const HfsTree* /*tree*/, const HfsNode* node, uint32_t offsetInNode, uint32_t length,
                    void* buffer) {
  if (offsetInNode < HFS_NODE_DESCRIPTOR_SIZE || offsetInNode > node->recordLimit ||
      length > node->recordLimit - offsetInNode)
    return ERR_BAD_FORMAT;
  MemCopy(buffer, node->bytes + offsetInNode, length);
  return 0;
}

int HfsNodeReadKey(const HfsTree* tree, const HfsNode* node, uint32_t index, uint8_t* keyBuffer,
                   uint32_t bufferSize, uint32_t* dataOffset) {
  // index below the record count keeps the offset entry inside the offset
  // table, which HfsNodeLoad found to fit the node.
  if (index >= node->desc.recordCount || bufferSize < 2) return ERR_BAD_FORMAT;
  uint32_t offset = ReadBe16(node->bytes + tree->header->nodeSize - 2 * (index + 1));
  // The record and its key length must lie in the record area.
  if (offset < HFS_NODE_DESCRIPTOR_SIZE || offset + 2 > node->recordLimit) return ERR_BAD_FORMAT;
  uint32_t keyLength = ReadBe16(node->bytes + offset);
  if (keyLength > tree->header->maxKeyLength || 2 + keyLength > bufferSize ||
      keyLength > node->recordLimit - offset - 2)
    return ERR_BAD_FORMAT;
  // A copy: the comparers convert the key in place, the cached node stays as read.
  MemCopy(keyBuffer, node->bytes + offset, 2 + keyLength);
  *dataOffset = offset + 2 + keyLength;
  return 0;
}

bool HfsKeyFollows(HfsKeyComparer comparer, const void* previous, uint8_t* nodeKey, bool sameNode) {
  int32_t cmp = 0;
  return comparer(previous, nodeKey, &cmp) && (cmp < 0 || (sameNode && cmp == 0));
}

int HfsNextLeaf(const HfsNode* node, uint32_t* next) {
  *next = node->desc.forwardLink;
  return node->desc.recordCount == 0 && *next != 0 ? ERR_BAD_FORMAT : 0;
}

int HfsBtreeSearch(const HfsTree* tree, HfsKeyComparer comparer, const void* searchKey, uint8_t* keyBuffer,
                   uint32_t keyBufferSize, uint32_t node, int32_t* resultKind, uint32_t* foundNode,
                   uint32_t* foundIndex) {
  *resultKind = HFS_SEARCH_NOT_FOUND;
  // Each level goes one node down; an index that points back up (or at
  // itself) would descend for ever, so the depth is bounded.
  for (uint32_t depth = 0; depth < HFS_BTREE_MAX_DEPTH; ++depth) {
    HfsNode n;
    int status = HfsNodeLoad(tree, node, &n);
    if (status != 0) return status;
    bool leaf = n.desc.kind == HFS_NODE_LEAF;
    if (!leaf && n.desc.kind != HFS_NODE_INDEX) return ERR_BAD_FORMAT;
    if (n.desc.recordCount == 0) return 0;

    uint32_t count = n.desc.recordCount;
    uint32_t childRecordData = 0;  // data offset of the record whose child is taken
    bool haveChild = false;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t dataOffset = 0;
      status = HfsNodeReadKey(tree, &n, i, keyBuffer, keyBufferSize, &dataOffset);
      if (status != 0) return status;
      int32_t cmp = 0;
      if (!comparer(searchKey, keyBuffer, &cmp)) return ERR_BAD_FORMAT;
      if (leaf) {
        if (cmp == 0) {
          *resultKind = HFS_SEARCH_FOUND;
          *foundNode = node;
          *foundIndex = i;
          return 0;
        }
        if (cmp < 0) {
          if (i > 0) {
            *resultKind = HFS_SEARCH_POSITIONED;
            *foundNode = node;
            *foundIndex = i - 1;
          }
          return 0;
        }
        continue;
      }
      if (cmp < 0) {
        if (i == 0) return 0;  // below every key of the tree
        break;                 // descend into the previous record's child
      }
      childRecordData = dataOffset;
      haveChild = true;
    }
    if (leaf) return 0;  // above the last record
    if (!haveChild) return 0;
    uint8_t raw[4];
    status = HfsNodeReadData(tree, &n, childRecordData, 4, raw);
    if (status != 0) return status;
    node = ReadBe32(raw);
  }
  return ERR_BAD_FORMAT;
}
