// On-disk structures of HFS+ and HFSX, held in host order after conversion.
// Everything on disk is big-endian. Each converter lives beside the
// structure's field offsets in its own source file.
#pragma once
#include <cstdint>

const uint16_t HFS_SIGNATURE_PLUS = 0x482B;  // "H+"
const uint16_t HFS_SIGNATURE_X = 0x4858;     // "HX"

// Well-known catalog node IDs.
const uint32_t HFS_ROOT_PARENT_ID = 1;
const uint32_t HFS_ROOT_FOLDER_ID = 2;
const uint32_t HFS_EXTENTS_FILE_ID = 3;
const uint32_t HFS_CATALOG_FILE_ID = 4;
const uint32_t HFS_ALLOCATION_FILE_ID = 6;

// Seconds from 1904-01-01 (the HFS+ epoch) to 1970-01-01.
const uint32_t HFS_EPOCH_OFFSET = 2082844800u;

// --- Extent descriptor and fork data (hfs_volume_header.cpp) ------------------

const uint32_t HFS_EXTENT_DESCRIPTOR_SIZE = 8;
const uint32_t HFS_EXTENTS_PER_RECORD = 8;
const uint32_t HFS_FORK_DATA_SIZE = 80;

struct HfsExtentDescriptor {
  uint32_t startBlock;
  uint32_t blockCount;
};

struct HfsForkData {
  uint64_t logicalSize;
  uint32_t clumpSize;
  uint32_t totalBlocks;
  HfsExtentDescriptor extents[HFS_EXTENTS_PER_RECORD];
};

void HfsExtentDescriptorToHost(const uint8_t* src, HfsExtentDescriptor* dst);
void HfsForkDataToHost(const uint8_t* src, HfsForkData* dst);

// --- Volume header (hfs_volume_header.cpp) ------------------------------------

const uint32_t HFS_VOLUME_HEADER_OFFSET = 1024;  // bytes into the volume
const uint32_t HFS_VOLUME_HEADER_SIZE = 512;

struct HfsVolumeHeader {
  uint16_t signature;
  uint16_t version;
  uint32_t attributes;
  uint32_t lastMountedVersion;
  uint32_t journalInfoBlock;
  uint32_t createDate;
  uint32_t modifyDate;
  uint32_t backupDate;
  uint32_t checkedDate;
  uint32_t fileCount;
  uint32_t folderCount;
  uint32_t blockSize;
  uint32_t totalBlocks;
  uint32_t freeBlocks;
  uint32_t nextAllocation;
  uint32_t rsrcClumpSize;
  uint32_t dataClumpSize;
  uint32_t nextCatalogId;
  uint32_t writeCount;
  uint64_t encodingsBitmap;
  uint32_t finderInfo[8];
  HfsForkData allocationFile;
  HfsForkData extentsFile;
  HfsForkData catalogFile;
  HfsForkData attributesFile;
  HfsForkData startupFile;
};

void HfsVolumeHeaderToHost(const uint8_t* src, HfsVolumeHeader* dst);

// --- B-tree node descriptor and header record (hfs_btree_node.cpp) ------------

const uint32_t HFS_NODE_DESCRIPTOR_SIZE = 14;
const uint32_t HFS_HEADER_RECORD_SIZE = 106;
const int8_t HFS_NODE_LEAF = -1;
const int8_t HFS_NODE_INDEX = 0;
const int8_t HFS_NODE_HEADER = 1;
const int8_t HFS_NODE_MAP = 2;

const uint8_t HFS_KEY_COMPARE_FOLDED = 0xCF;
const uint8_t HFS_KEY_COMPARE_BINARY = 0xBC;

struct HfsNodeDescriptor {
  uint32_t forwardLink;
  uint32_t backwardLink;
  int8_t kind;
  uint8_t height;
  uint16_t recordCount;
  uint16_t reserved;
};

struct HfsBtreeHeader {
  uint16_t treeDepth;
  uint32_t rootNode;
  uint32_t leafRecords;
  uint32_t firstLeafNode;
  uint32_t lastLeafNode;
  uint16_t nodeSize;
  uint16_t maxKeyLength;
  uint32_t totalNodes;
  uint32_t freeNodes;
  uint16_t reserved1;
  uint32_t clumpSize;
  uint8_t btreeType;
  uint8_t keyCompareType;
  uint32_t attributes;
  uint32_t reserved3[16];
};

void HfsNodeDescriptorToHost(const uint8_t* src, HfsNodeDescriptor* dst);
void HfsHeaderRecordToHost(const uint8_t* src, HfsBtreeHeader* dst);

// --- Catalog keys (hfs_catalog_key.cpp) ---------------------------------------

const uint32_t HFS_MAX_NAME_UNITS = 255;
const uint32_t HFS_CATALOG_KEY_MIN_LENGTH = 6;    // parent ID + name length
const uint32_t HFS_CATALOG_KEY_MAX_LENGTH = 516;  // 6 + 2 x 255
// Room for the key length field and the largest key a header may allow.
const uint32_t HFS_CATALOG_KEY_BUFFER = 2 + 518;

// A counted UTF-16 name (HFSUniStr255): units in host order.
struct HfsUniStr255 {
  uint16_t length;
  uint16_t units[HFS_MAX_NAME_UNITS];
};

struct HfsCatalogKey {
  uint16_t keyLength;  // bytes after this field
  uint32_t parentId;
  HfsUniStr255 name;
};

// key length < 517, name length < 256 and key length = 2 x name length + 6.
bool HfsCatalogKeyIsValid(uint32_t keyLength, uint32_t nameLength);
// src holds `available` bytes; false when the name does not fit.
bool HfsUniStr255ToHost(const uint8_t* src, uint32_t available, HfsUniStr255* dst);
// Whole key (length, parent, name); false for an invalid key or one that
// does not fit in `available` bytes.
bool HfsCatalogKeyToHost(const uint8_t* src, uint32_t available, HfsCatalogKey* dst);
// Only the key length and the parent ID (src holds at least 6 bytes).
void HfsCatalogKeyHeaderToHost(const uint8_t* src, HfsCatalogKey* dst);
// Sets up a search key {2 x units + 6, parent, name}.
void HfsCatalogKeyMake(HfsCatalogKey* key, uint32_t parentId, const uint16_t* units, uint32_t unitCount);

// --- Catalog records (hfs_catalog_record.cpp) ---------------------------------

const int16_t HFS_FOLDER_RECORD = 1;
const int16_t HFS_FILE_RECORD = 2;
const int16_t HFS_FOLDER_THREAD_RECORD = 3;
const int16_t HFS_FILE_THREAD_RECORD = 4;

const uint32_t HFS_FOLDER_RECORD_SIZE = 88;
const uint32_t HFS_FILE_RECORD_SIZE = 248;
const uint32_t HFS_THREAD_RECORD_MIN_SIZE = 10;  // up to and including the name length

// BSD owner flag of a file whose data lives compressed in an attribute or
// the resource fork (decmpfs); its data fork is empty or not the file's bytes.
const uint8_t HFS_OWNER_FLAG_COMPRESSED = 0x20;
// Finder type and creator of a hard-link file ("hlnk", "hfs+") and of a
// symbolic link ("slnk", "rhap").
const uint32_t HFS_TYPE_HARD_LINK = 0x686C6E6B;
const uint32_t HFS_CREATOR_HARD_LINK = 0x6866732B;
// A directory hard link: an alias file of Finder type "fdrp", creator "MACS",
// whose folder is "dir_<n>" in the private directory-data folder. It is
// listed and read as the file it is.
const uint32_t HFS_TYPE_FOLDER_LINK = 0x66647270;
const uint32_t HFS_CREATOR_FOLDER_LINK = 0x4D414353;
const uint32_t HFS_TYPE_SYMLINK = 0x736C6E6B;
const uint32_t HFS_CREATOR_SYMLINK = 0x72686170;

struct HfsBsdInfo {
  uint32_t ownerId;
  uint32_t groupId;
  uint8_t adminFlags;
  uint8_t ownerFlags;
  uint16_t fileMode;
  uint32_t special;  // hard links: the link reference number of the indirect node
};

struct HfsFolderRecord {
  int16_t recordType;
  uint16_t flags;
  uint32_t valence;
  uint32_t folderId;
  uint32_t createDate;
  uint32_t contentModDate;
  uint32_t attributeModDate;
  uint32_t accessDate;
  uint32_t backupDate;
  HfsBsdInfo permissions;
  uint32_t textEncoding;
};

struct HfsFileRecord {
  int16_t recordType;
  uint16_t flags;
  uint32_t fileId;
  uint32_t createDate;
  uint32_t contentModDate;
  uint32_t attributeModDate;
  uint32_t accessDate;
  uint32_t backupDate;
  HfsBsdInfo permissions;
  uint32_t fileType;     // Finder info
  uint32_t fileCreator;
  uint16_t finderFlags;
  uint32_t textEncoding;
  HfsForkData dataFork;
  HfsForkData resourceFork;
};

struct HfsThreadRecord {
  int16_t recordType;
  uint32_t parentId;
  HfsUniStr255 name;
};

void HfsFolderRecordToHost(const uint8_t* src, HfsFolderRecord* dst);
void HfsFileRecordToHost(const uint8_t* src, HfsFileRecord* dst);
// src holds `available` bytes; false when the name is too long or cut off.
bool HfsThreadRecordToHost(const uint8_t* src, uint32_t available, HfsThreadRecord* dst);

// --- Extents-overflow key (hfs_extents.cpp) -----------------------------------

const uint32_t HFS_EXTENT_KEY_LENGTH = 10;  // bytes after the key length field
const uint32_t HFS_EXTENT_KEY_SIZE = 12;
const uint32_t HFS_EXTENT_RECORD_SIZE = 64;
const uint8_t HFS_DATA_FORK = 0x00;
const uint8_t HFS_RESOURCE_FORK = 0xFF;

struct HfsExtentKey {
  uint16_t keyLength;
  uint8_t forkType;
  uint8_t pad;
  uint32_t fileId;
  uint32_t startBlock;
};

void HfsExtentKeyToHost(const uint8_t* src, HfsExtentKey* dst);
