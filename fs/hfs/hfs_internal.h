// Internal parts of the HFS+ driver shared between its source files (and
// reachable from its tests).
#pragma once
#include <cstdint>

#include "fs/hfs/hfs_format.h"
#include "fs/hfs/hfs_volume.h"
#include "image/image.h"

// Deepest B-tree descent that is accepted; real trees stay far below it, so
// a longer path means the index points back into itself.
const uint32_t HFS_BTREE_MAX_DEPTH = 32;

// --- Volume header (hfs_volume_header.cpp) ------------------------------------

void HfsVolumeHeadClear(HfsVolumeHead* head);
// Reads, converts and checks the volume header at (start + 2) x 512 and takes
// the extents-overflow file's rows from it (they must cover the whole file).
int HfsReadVolumeHeader(HfsVolumeHead* head, ImageHandle* image, uint32_t partitionStart);

// --- Fork reading (hfs_fork_reader.cpp) ---------------------------------------

// Bytes covered by the rows: (last row's first fork block + its count) x block size.
uint64_t HfsForkRowsBytes(const HfsVolumeHead* head, const HfsExtent* rows, uint32_t rowCount);
// A byte range of a fork; ERR_OUT_OF_RANGE without rows or beyond the rows.
int HfsReadForkBytes(const HfsVolumeHead* head, ImageHandle* image, const HfsExtent* rows, uint32_t rowCount,
                     uint64_t offset, uint32_t length, void* buffer);
int HfsReadCatalogFile(const HfsVolume* volume, uint64_t offset, uint32_t length, void* buffer);
int HfsReadExtentsFile(const HfsVolumeHead* head, ImageHandle* image, uint64_t offset, uint32_t length, void* buffer);

// --- Fork extents (hfs_extents.cpp) -------------------------------------------

// The data fork's extent rows: the fork data's own eight, then (unless
// noOverflow) the extents-overflow records of fileId. Count pass with null rows.
int HfsCollectForkExtents(const HfsVolumeHead* head, ImageHandle* image, const HfsForkData* fork, uint32_t fileId,
                          uint8_t noOverflow, HfsExtent* rows, uint32_t* rowCount);
// Count pass, MemAlloc, fill pass. *rows is null for a fork without blocks.
int HfsCollectForkExtentsAlloc(const HfsVolumeHead* head, ImageHandle* image, const HfsForkData* fork,
                               uint32_t fileId, HfsExtent** rows, uint32_t* rowCount);
// Extents-overflow keys in the writers' order: file ID, fork type, start block.
bool HfsCompareExtentKeys(const void* searchKey, uint8_t* nodeKey, int32_t* result);

// --- Node cache (hfs_node_cache.cpp) ---------------------------------------------

const uint32_t HFS_NODE_CACHE_MAX_SLOTS = 8;
// Slots of the catalog's cache: the path from the root (rarely deeper than
// four) plus the leaves a listing walks.
const uint32_t HFS_CATALOG_CACHE_SLOTS = 8;
// Slots of an extents-overflow tree's cache while a fork's extents are collected.
const uint32_t HFS_EXTENTS_CACHE_SLOTS = 4;

// Whole nodes of one B-tree, each read once from the tree's file.
struct HfsNodeCache {
  uint32_t nodeSize;
  uint32_t slotCount;
  uint64_t clock;                                  // use counter
  uint32_t numbers[HFS_NODE_CACHE_MAX_SLOTS];      // node number held by each slot
  uint64_t lastUse[HFS_NODE_CACHE_MAX_SLOTS];      // 0: slot empty
  uint8_t* buffers;                                // slotCount x nodeSize bytes, behind the record
};

// One MemAlloc (freed with MemFree); null when out of memory or for sizes of 0.
HfsNodeCache* HfsNodeCacheNew(uint32_t nodeSize, uint32_t slotCount);
// The held bytes of a node, or null.
const uint8_t* HfsNodeCacheLookup(HfsNodeCache* cache, uint32_t number);
// An emptied slot to read a node into (the least recently used one).
uint32_t HfsNodeCacheClaim(HfsNodeCache* cache);
uint8_t* HfsNodeCacheSlot(HfsNodeCache* cache, uint32_t slot);
// Marks a claimed slot as holding `number` once its bytes have been read.
void HfsNodeCacheStore(HfsNodeCache* cache, uint32_t slot, uint32_t number);

// --- B-trees (hfs_btree_node.cpp) -----------------------------------------------

// A B-tree file as its readers see it.
struct HfsTree {
  const HfsVolumeHead* head;
  ImageHandle* image;
  const HfsExtent* rows;
  uint32_t rowCount;
  const HfsBtreeHeader* header;
  uint32_t nodeLimit;  // node numbers below this may be read: min(total nodes, nodes in the fork)
  HfsNodeCache* cache; // node buffers of header node size; nodes are read through it
};

void HfsTreeSet(HfsTree* tree, const HfsVolumeHead* head, ImageHandle* image, const HfsExtent* rows,
                uint32_t rowCount, const HfsBtreeHeader* header, HfsNodeCache* cache);
// Reads node 0 of a tree: descriptor (backward link 0, header kind, 3
// records) and header record (root, leaf records, first/last leaf and total
// nodes not 0, node size a power of two from 512 to 32768, maximum key
// length at most maxKeyLength).
int HfsReadBtreeHeader(const HfsVolumeHead* head, ImageHandle* image, const HfsExtent* rows, uint32_t rowCount,
                       uint32_t maxKeyLength, HfsBtreeHeader* header);

// One node: its bytes, its descriptor and where its record area ends.
struct HfsNode {
  uint32_t number;
  HfsNodeDescriptor desc;
  uint32_t recordLimit;  // node size - 2 x records: the offset table starts here
  const uint8_t* bytes;  // node size bytes in the tree's cache
};

// Takes the node from the tree's cache, or reads it whole into it (one fork
// read). ERR_BAD_FORMAT for a node number past the tree, a tree without a
// cache of its node size, or a record count whose offset table does not fit
// the node. node->bytes stays valid until the next load on the same cache
// that has to read a node: reload by number after calling anything that
// searches the same tree.
int HfsNodeLoad(const HfsTree* tree, uint32_t number, HfsNode* node);
// Reads record `index`'s key (length field included) into keyBuffer and
// gives the offset in the node of the data behind it. Checks the record
// offset, the key length against the header and the buffer, and that the key
// ends inside the record area.
int HfsNodeReadKey(const HfsTree* tree, const HfsNode* node, uint32_t index, uint8_t* keyBuffer,
                   uint32_t bufferSize, uint32_t* dataOffset);
// Bytes of the record area; ERR_BAD_FORMAT when they run past it.
int HfsNodeReadData(const HfsTree* tree, const HfsNode* node, uint32_t offsetInNode, uint32_t length, void* buffer);

// Compares a search key (host order) with a key read from a node: false for an
// invalid node key, else the result -1, 0 or 1 (search key below, equal, above).
typedef bool (*HfsKeyComparer)(const void* searchKey, uint8_t* nodeKey, int32_t* result);

const int32_t HFS_SEARCH_NOT_FOUND = -1;
const int32_t HFS_SEARCH_FOUND = 0;
const int32_t HFS_SEARCH_POSITIONED = 1;  // not found; the record before the key's place

// Keys along a leaf chain rise: true when the node key lies above `previous`
// (the key before it, in the comparer's host form), or equals it inside one
// node (`sameNode`), where a walk cannot go round. A leaf whose first key
// does not lie above the last key of the leaf before it means the chain has
// come back on itself (or is out of order), and walking on would go round it
// up to the tree's node count.
bool HfsKeyFollows(HfsKeyComparer comparer, const void* previous, uint8_t* nodeKey, bool sameNode);
// The leaf after `node` in its chain, 0 at its end. ERR_BAD_FORMAT for a leaf
// without records that links on: a loop of such leaves has no key to stop it.
int HfsNextLeaf(const HfsNode* node, uint32_t* next);

// Descends from `node` to the leaf that holds the key.
int HfsBtreeSearch(const HfsTree* tree, HfsKeyComparer comparer, const void* searchKey, uint8_t* keyBuffer,
                   uint32_t keyBufferSize, uint32_t node, int32_t* resultKind, uint32_t* foundNode,
                   uint32_t* foundIndex);

// --- Catalog keys and names (hfs_catalog_key.cpp, hfs_case_fold.cpp) ------------

// The folded form of a unit for the case-insensitive order: 0 for ignorable
// units, 0xFFFF for U+0000.
uint16_t HfsFoldUnit(uint16_t unit);
int HfsCompareNamesFolded(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength);
int HfsCompareNamesBinary(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength);
bool HfsCompareCatalogKeysFolded(const void* searchKey, uint8_t* nodeKey, int32_t* result);
bool HfsCompareCatalogKeysBinary(const void* searchKey, uint8_t* nodeKey, int32_t* result);

// --- Catalog records and look-ups (hfs_catalog_record.cpp, hfs_catalog_lookup.cpp)

struct HfsCatalogRecord {
  int16_t type;
  HfsFolderRecord folder;
  HfsFileRecord file;
  HfsThreadRecord thread;
};

void HfsCatalogTree(const HfsVolume* volume, HfsTree* tree);
HfsKeyComparer HfsCatalogComparer(const HfsVolume* volume);

// Reads record `index` of a catalog leaf: its key (valid, else ERR_BAD_FORMAT)
// and, when its type is wantedType (-1: any), the record. 1 when the type is
// another one (nothing read); an unknown type is ERR_BAD_FORMAT.
int HfsReadCatalogRecord(const HfsVolume* volume, const HfsNode* node, uint32_t index, int32_t wantedType,
                         HfsCatalogRecord* record, HfsCatalogKey* key);

// Exact search from the root; ERR_BAD_FORMAT when the key is missing or the
// record is not of wantedType.
int HfsCatalogFind(const HfsVolume* volume, const HfsCatalogKey* searchKey, int32_t wantedType,
                   HfsCatalogRecord* record, HfsCatalogKey* key);
// Calls visit for every folder and file record of folder `folderId`, in key
// order, starting at the folder's thread. visit returns 0 to go on, 1 to
// stop, or an error that ends the walk.
typedef int (*HfsChildVisitor)(void* context, const HfsCatalogKey* key, const HfsCatalogRecord* record);
int HfsCatalogWalkFolder(const HfsVolume* volume, uint32_t folderId, HfsChildVisitor visit, void* context);
// The file record of a file ID, through its file thread.
int HfsCatalogFindFile(const HfsVolume* volume, uint32_t fileId, HfsFileRecord* file);
// The indirect node behind a hard-link file record.
int HfsResolveHardLink(const HfsVolume* volume, const HfsFileRecord* link, HfsFileRecord* target);
bool HfsFileIsHardLink(const HfsFileRecord* file);
// Follows thread records from the ID up to the root; 0 when it gets there.
int HfsResolveParentChain(const HfsVolume* volume, uint32_t nodeId);
