// Catalog look-ups: reading a leaf record, exact searches, walking one
// folder's children, file records by file ID, hard links and parent chains.
#include "fs/hfs/hfs_internal.h"
#include "support/byte_order.h"

namespace {

// Wanted type for ReadRecordBody: folder or file records only (threads answer 1).
const int32_t WANT_FOLDER_OR_FILE = -2;

bool IsThread(int32_t type) { return type == HFS_FOLDER_THREAD_RECORD || type == HFS_FILE_THREAD_RECORD; }

// The record behind a key, at dataOffset of the node.
int ReadRecordBody(const HfsTree* tree, const HfsNode* node, uint32_t dataOffset, int32_t wantedType,
                   HfsCatalogRecord* record) {
  uint8_t raw[HFS_FILE_RECORD_SIZE];
  int status = HfsNodeReadData(tree, node, dataOffset, 2, raw);
  if (status != 0) return status;
  int16_t type = int16_t(ReadBe16(raw));
  if (type < HFS_FOLDER_RECORD || type > HFS_FILE_THREAD_RECORD) return ERR_BAD_FORMAT;
  if (wantedType == WANT_FOLDER_OR_FILE ? IsThread(type) : (wantedType >= 0 && type != wantedType)) return 1;
  record->type = type;
  if (type == HFS_FOLDER_RECORD) {
    status = HfsNodeReadData(tree, node, dataOffset, HFS_FOLDER_RECORD_SIZE, raw);
    if (status == 0) HfsFolderRecordToHost(raw, &record->folder);
    return status;
  }
  if (type == HFS_FILE_RECORD) {
    status = HfsNodeReadData(tree, node, dataOffset, HFS_FILE_RECORD_SIZE, raw);
    if (status == 0) HfsFileRecordToHost(raw, &record->file);
    return status;
  }
  status = HfsNodeReadData(tree, node, dataOffset, HFS_THREAD_RECORD_MIN_SIZE, raw);
  if (status != 0) return status;
  uint32_t nameLength = ReadBe16(raw + 8);
  if (nameLength > HFS_MAX_NAME_UNITS) return ERR_BAD_FORMAT;
  uint8_t thread[HFS_THREAD_RECORD_MIN_SIZE + 2 * HFS_MAX_NAME_UNITS];
  uint32_t size = HFS_THREAD_RECORD_MIN_SIZE + 2 * nameLength;
  status = HfsNodeReadData(tree, node, dataOffset, size, thread);
  if (status != 0) return status;
  return HfsThreadRecordToHost(thread, size, &record->thread) ? 0 : ERR_BAD_FORMAT;
}

// Exact search from the root. *missing is set (and 0 returned) when the key
// is not in the tree; ERR_BAD_FORMAT when its record is not of wantedType.
int FindExact(const HfsVolume* volume, const HfsCatalogKey* searchKey, int32_t wantedType, HfsCatalogRecord* record,
              HfsCatalogKey* key, bool* missing) {
  *missing = false;
  HfsTree tree;
  HfsCatalogTree(volume, &tree);
  uint8_t keyBuffer[HFS_CATALOG_KEY_BUFFER];
  int32_t kind = HFS_SEARCH_NOT_FOUND;
  uint32_t nodeNumber = 0, index = 0;
  int status = HfsBtreeSearch(&tree, HfsCatalogComparer(volume), searchKey, keyBuffer, sizeof keyBuffer,
                              volume->catalogHeader.rootNode, &kind, &nodeNumber, &index);
  if (status != 0) return status;
  if (kind != HFS_SEARCH_FOUND) {
    *missing = true;
    return 0;
  }
  HfsNode node;
  status = HfsNodeLoad(&tree, nodeNumber, &node);
  if (status != 0) return status;
  status = HfsReadCatalogRecord(volume, &node, index, wantedType, record, key);
  return status == 1 ? ERR_BAD_FORMAT : status;
}

const uint16_t PRIVATE_DATA_FOLDER_NAME[] = {0,   0,   0,   0,   'H', 'F', 'S', '+', ' ', 'P', 'r',
                                             'i', 'v', 'a', 't', 'e', ' ', 'D', 'a', 't', 'a'};

// Search key {private folder of the root named `folder`, prefix + decimal n}.
int FindPrivateNode(const HfsVolume* volume, const uint16_t* folder, uint32_t folderLength, const char* prefix,
                    uint32_t n, int16_t wantedType, HfsCatalogRecord* record) {
  HfsCatalogKey search, key;
  HfsCatalogKeyMake(&search, HFS_ROOT_FOLDER_ID, folder, folderLength);
  int status = HfsCatalogFind(volume, &search, HFS_FOLDER_RECORD, record, &key);
  if (status != 0) return status;
  uint32_t privateFolder = record->folder.folderId;

  uint16_t name[32];
  uint32_t length = 0;
  while (*prefix) name[length++] = uint16_t(*prefix++);
  char digits[10];
  uint32_t digitCount = 0;
  do {
    digits[digitCount++] = char('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (digitCount > 0) name[length++] = uint16_t(digits[--digitCount]);
  HfsCatalogKeyMake(&search, privateFolder, name, length);
  return HfsCatalogFind(volume, &search, wantedType, record, &key);
}

}  // namespace

void HfsCatalogTree(const HfsVolume* volume, HfsTree* tree) {
  HfsTreeSet(tree, &volume->head, volume->image, volume->catalogRows, volume->catalogRowCount,
             &volume->catalogHeader, volume->catalogCache);
}

HfsKeyComparer HfsCatalogComparer(const HfsVolume* volume) {
  if (volume->head.isHfsx && volume->catalogHeader.keyCompareType != HFS_KEY_COMPARE_FOLDED)
    return HfsCompareCatalogKeysBinary;
  return HfsCompareCatalogKeysFolded;
}

int HfsReadCatalogRecord(const HfsVolume* volume, const HfsNode* node, uint32_t index, int32_t wantedType,
                         HfsCatalogRecord* record, HfsCatalogKey* key) {
  HfsTree tree;
  HfsCatalogTree(volume, &tree);
  uint8_t keyBuffer[HFS_CATALOG_KEY_BUFFER];
  uint32_t dataOffset = 0;
  int status = HfsNodeReadKey(&tree, node, index, keyBuffer, sizeof keyBuffer, &dataOffset);
  if (status != 0) return status;
  if (!HfsCatalogKeyToHost(keyBuffer, sizeof keyBuffer, key)) return ERR_BAD_FORMAT;
  return ReadRecordBody(&tree, node, dataOffset, wantedType, record);
}

int HfsCatalogFind(const HfsVolume* volume, const HfsCatalogKey* searchKey, int32_t wantedType,
                   HfsCatalogRecord* record, HfsCatalogKey* key) {
  bool missing = false;
  int status = FindExact(volume, searchKey, wantedType, record, key, &missing);
  if (status == 0 && missing) return ERR_BAD_FORMAT;
  return status;
}

int HfsCatalogWalkFolder(const HfsVolume* volume, uint32_t folderId, HfsChildVisitor visit, void* context) {
  HfsTree tree;
  HfsCatalogTree(volume, &tree);
  HfsCatalogKey search;
  HfsCatalogKeyMake(&search, folderId, nullptr, 0);
  uint8_t keyBuffer[HFS_CATALOG_KEY_BUFFER];
  int32_t kind = HFS_SEARCH_NOT_FOUND;
  uint32_t nodeNumber = 0, index = 0;
  HfsKeyComparer comparer = HfsCatalogComparer(volume);
  int status = HfsBtreeSearch(&tree, comparer, &search, keyBuffer, sizeof keyBuffer,
                              volume->catalogHeader.rootNode, &kind, &nodeNumber, &index);
  if (status != 0) return status;
  if (kind != HFS_SEARCH_FOUND) return ERR_BAD_FORMAT;  // the folder's thread is missing

  // The children follow the thread in key order, possibly across several
  // leaves. The first key of each further leaf must lie above the last one
  // walked, so a forward link back into the keys already walked ends the
  // walk at its first key.
  HfsCatalogKey previous = search;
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
      if (havePrevious && !HfsKeyFollows(comparer, &previous, keyBuffer, i > index)) return ERR_BAD_FORMAT;
      havePrevious = true;
      HfsCatalogKey key;
      if (!HfsCatalogKeyToHost(keyBuffer, sizeof keyBuffer, &key)) return ERR_BAD_FORMAT;
      previous = key;
      if (key.parentId != folderId) return 0;
      HfsCatalogRecord record;
      status = ReadRecordBody(&tree, &node, dataOffset, WANT_FOLDER_OR_FILE, &record);
      if (status < 0) return status;
      if (status == 1) continue;  // a thread
      status = visit(context, &key, &record);
      if (status < 0) return status;
      if (status > 0) return 0;
      // The visitor may have searched the catalog (hard links) and so
      // reused this node's slot: take the node again, mostly still held.
      status = HfsNodeLoad(&tree, nodeNumber, &node);
      if (status != 0) return status;
    }
    status = HfsNextLeaf(&node, &nodeNumber);
    if (status != 0) return status;
    if (nodeNumber == 0) return 0;
    index = 0;
  }
}

namespace {
struct FileByIdSearch {
  uint32_t fileId;
  const HfsUniStr255* name;
  HfsFileRecord* file;
  bool found;
};

int MatchFileById(void* context, const HfsCatalogKey* key, const HfsCatalogRecord* record) {
  FileByIdSearch* s = static_cast<FileByIdSearch*>(context);
  if (record->type != HFS_FILE_RECORD || record->file.fileId != s->fileId) return 0;
  if (HfsCompareNamesBinary(key->name.units, key->name.length, s->name->units, s->name->length) != 0 ||
      key->name.length != s->name->length)
    return 0;
  *s->file = record->file;
  s->found = true;
  return 1;
}
}  // namespace

int HfsCatalogFindFile(const HfsVolume* volume, uint32_t fileId, HfsFileRecord* file) {
  HfsCatalogKey threadKey, key;
  HfsCatalogKeyMake(&threadKey, fileId, nullptr, 0);
  HfsCatalogRecord record;
  int status = HfsCatalogFind(volume, &threadKey, HFS_FILE_THREAD_RECORD, &record, &key);
  if (status != 0) return status;
  if (key.parentId != fileId) return ERR_BAD_FORMAT;

  HfsThreadRecord thread = record.thread;
  HfsCatalogKey fileKey;
  HfsCatalogKeyMake(&fileKey, thread.parentId, thread.name.units, thread.name.length);
  bool missing = false;
  status = FindExact(volume, &fileKey, HFS_FILE_RECORD, &record, &key, &missing);
  if (status != 0) return status;
  if (missing) {
    // The writer may have ordered a name with a case-folding table that
    // differs from ours in some rare character: look through the folder.
    FileByIdSearch s = {fileId, &thread.name, file, false};
    status = HfsCatalogWalkFolder(volume, thread.parentId, MatchFileById, &s);
    if (status != 0) return status;
    return s.found ? 0 : ERR_BAD_FORMAT;
  }
  if (key.parentId != thread.parentId || record.file.fileId != fileId) return ERR_BAD_FORMAT;
  *file = record.file;
  return 0;
}

bool HfsFileIsHardLink(const HfsFileRecord* file) {
  return file->fileType == HFS_TYPE_HARD_LINK && file->fileCreator == HFS_CREATOR_HARD_LINK;
}

int HfsResolveHardLink(const HfsVolume* volume, const HfsFileRecord* link, HfsFileRecord* target) {
  // The indirect node is "iNode<n>" in the private data folder of the root,
  // n being the link's BSD special field.
  HfsCatalogRecord record;
  int status = FindPrivateNode(volume, PRIVATE_DATA_FOLDER_NAME,
                               sizeof PRIVATE_DATA_FOLDER_NAME / sizeof PRIVATE_DATA_FOLDER_NAME[0], "iNode",
                               link->permissions.special, HFS_FILE_RECORD, &record);
  if (status != 0) return status;
  if (HfsFileIsHardLink(&record.file)) return ERR_BAD_FORMAT;  // a link to a link
  *target = record.file;
  return 0;
}

int HfsResolveParentChain(const HfsVolume* volume, uint32_t nodeId) {
  // Every step needs a thread record of its own, so a chain longer than the
  // leaf records is a loop.
  uint64_t steps = uint64_t(volume->catalogHeader.leafRecords) + 1;
  uint32_t id = nodeId;
  for (uint64_t i = 0; i <= steps; ++i) {
    if (id == HFS_ROOT_PARENT_ID) return 0;
    HfsCatalogKey search, key;
    HfsCatalogRecord record;
    HfsCatalogKeyMake(&search, id, nullptr, 0);
    int status = HfsCatalogFind(volume, &search, -1, &record, &key);
    if (status != 0) return status;
    if (!IsThread(record.type) || key.parentId != id) return ERR_BAD_FORMAT;
    id = record.thread.parentId;
  }
  return ERR_BAD_FORMAT;
}
