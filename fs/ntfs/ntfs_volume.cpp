// Mount, unmount and the directory listing of the NTFS browse object.
#include <cstring>

#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_attr_value.h"
#include "fs/ntfs/ntfs_boot.h"
#include "fs/ntfs/ntfs_filename.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/memory.h"

NtfsVolume* NtfsVolumeNew() { return static_cast<NtfsVolume*>(MemAlloc(sizeof(NtfsVolume))); }

void NtfsVolumeInit(NtfsVolume* volume) { std::memset(volume, 0, sizeof(*volume)); }

void NtfsUnmount(NtfsVolume* volume) {
  MemFree(volume->mftRuns);
  std::memset(volume, 0, sizeof(*volume));
}

namespace {
// Record 0 must describe $MFT itself: a resident $STANDARD_INFORMATION and an
// unnamed non-resident $DATA starting at VCN 0, neither compressed nor
// encrypted. Its $FILE_NAME "$MFT" is in record 0 (*named) or, when record 0
// has an $ATTRIBUTE_LIST (*listed), may be in an extension record.
int CheckMftRecord(const uint8_t* record, uint32_t size, NtfsAttr* data, bool* named, bool* listed) {
  bool haveInfo = false;
  bool haveData = false;
  *listed = false;
  NtfsAttrWalk walk;
  NtfsAttrWalkBegin(&walk, record, size);
  NtfsAttr attr;
  for (;;) {
    int rc = NtfsAttrWalkNext(&walk, &attr);
    if (rc < 0) return ERR_DECODE_FAILED;
    if (rc == 0) break;
    if (attr.type == NTFS_AT_STANDARD_INFORMATION && !attr.nonResident) haveInfo = true;
    if (attr.type == NTFS_AT_ATTRIBUTE_LIST) *listed = true;
    if (attr.type == NTFS_AT_DATA && attr.nameLength == 0 && !haveData) {
      if (!attr.nonResident || attr.lowestVcn != 0) return ERR_DECODE_FAILED;
      *data = attr;
      haveData = true;
    }
  }
  *named = NtfsRecordHasFileName(record, size, "$MFT");
  if (!haveInfo || !haveData || (!*named && !*listed)) return ERR_DECODE_FAILED;
  if (data->flags & (NTFS_ATTR_COMPRESSED_MASK | NTFS_ATTR_ENCRYPTED)) return ERR_DECODE_FAILED;
  return 0;
}

// A long run list leaves no room in record 0: writers then give $MFT an
// attribute list and may move its $FILE_NAME to an extension record. That
// record is read with the runs of record 0's own $DATA piece (volume->mftRuns
// at this point); one past them is damage.
int CheckListedMftName(const NtfsVolume* volume, const uint8_t* record) {
  NtfsAttrValue name;
  int rc = NtfsCollectAttribute(volume, record, 0, NTFS_AT_FILE_NAME, nullptr, 0, &name);
  if (rc == ERR_OUT_OF_RANGE) rc = ERR_DECODE_FAILED;
  if (rc == 0 && !(name.found && name.resident && NtfsFileNameIs(name.bytes, name.byteCount, "$MFT")))
    rc = ERR_DECODE_FAILED;
  NtfsAttrValueFree(&name);
  return rc;
}

int MountInto(NtfsVolume* volume, ImageHandle* image, uint32_t startSector) {
  uint8_t boot[NTFS_SECTOR_SIZE];
  int rc = ImageRead(image, uint64_t(startSector) * NTFS_SECTOR_SIZE, NTFS_SECTOR_SIZE, boot);
  if (rc != 0) return rc;
  NtfsBootInfo info;
  rc = NtfsParseBootSector(boot, &info);
  if (rc != 0) return rc;
  volume->image = image;
  volume->startSector = startSector;
  volume->sectorsPerCluster = info.sectorsPerCluster;
  volume->mftRecordSize = info.mftRecordSize;
  volume->totalClusters = info.totalClusters;
  volume->clusterSize = info.clusterSize;
  volume->indexRecordSize = info.indexRecordSize;
  // Sub-node VCNs count clusters, or 512-byte blocks when index records are
  // smaller than a cluster.
  volume->indexVcnSize = info.indexRecordSize >= info.clusterSize ? info.clusterSize : NTFS_SECTOR_SIZE;

  uint8_t* record = static_cast<uint8_t*>(MemAlloc(info.mftRecordSize));
  if (!record) return ERR_NO_MEMORY;
  uint64_t mftOffset = (uint64_t(startSector) + info.mftLcn * info.sectorsPerCluster) * NTFS_SECTOR_SIZE;
  rc = ImageRead(image, mftOffset, info.mftRecordSize, record);
  if (rc == 0 && !NtfsMftRecordValid(record, info.mftRecordSize)) rc = ERR_DECODE_FAILED;
  NtfsAttr data = {};  // CheckMftRecord fills it whenever it returns 0
  bool named = false;
  bool listed = false;
  if (rc == 0) rc = CheckMftRecord(record, info.mftRecordSize, &data, &named, &listed);
  if (rc == 0) {
    // Bootstrap with the base record's own runs, then gather all of $MFT's
    // data (its extension records, if any, lie in that first part).
    bool noMemory = false;
    uint32_t count = 0;
    NtfsRun* runs = NtfsDecodeRunList(data.mappingPairs, data.mappingPairsLimit, &count, &noMemory);
    if (!runs) {
      rc = noMemory ? ERR_NO_MEMORY : ERR_DECODE_FAILED;
    } else {
      volume->mftRuns = runs;
      volume->mftRunCount = count;
      uint64_t cover = NtfsRunClusters(runs, count) * info.clusterSize;
      volume->mftSize = data.realSize < cover ? data.realSize : cover;
      rc = NtfsRunsCheckVolume(volume, runs, count);
      if (rc == 0 && volume->mftSize < info.mftRecordSize) rc = ERR_DECODE_FAILED;
    }
  }
  if (rc == 0 && !named) rc = CheckListedMftName(volume, record);
  if (rc == 0) {
    NtfsAttrValue all;
    rc = NtfsCollectAttribute(volume, record, 0, NTFS_AT_DATA, nullptr, 0, &all);
    if (rc == 0 && (!all.found || all.resident)) rc = ERR_DECODE_FAILED;
    if (rc == 0) {
      MemFree(volume->mftRuns);
      volume->mftRuns = all.runs;
      volume->mftRunCount = all.runCount;
      volume->mftSize = all.realSize;
      all.runs = nullptr;
      uint64_t cover = NtfsRunClusters(volume->mftRuns, volume->mftRunCount) * info.clusterSize;
      if (volume->mftSize > cover) volume->mftSize = cover;
    }
    NtfsAttrValueFree(&all);
  }
  MemFree(record);
  return rc;
}
}  // namespace

int NtfsMount(NtfsVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t /*sectorCount*/) {
  NtfsVolumeInit(volume);
  int rc = MountInto(volume, image, startSector);
  if (rc != 0) NtfsUnmount(volume);
  return rc;
}

namespace {
struct ListingState {
  uint8_t* record;
  NtfsAttrValue root;
  NtfsAttrValue alloc;
  NtfsAttrValue bitmapAttr;
  uint8_t* bitmap;
  uint32_t bitmapSize;
  uint8_t* visited;
  uint8_t* recordBuffers;
};

void FreeListingState(ListingState* s) {
  MemFree(s->record);
  NtfsAttrValueFree(&s->root);
  NtfsAttrValueFree(&s->alloc);
  NtfsAttrValueFree(&s->bitmapAttr);
  MemFree(s->bitmap);
  MemFree(s->visited);
  MemFree(s->recordBuffers);
}

// Reads the directory's base record and its $INDEX_ROOT, and, for an index
// with sub-nodes, its $INDEX_ALLOCATION. *node is the root node's header.
int OpenIndex(NtfsVolume* volume, uint64_t number, ListingState* s, const uint8_t** node) {
  s->record = static_cast<uint8_t*>(MemAlloc(volume->mftRecordSize));
  if (!s->record) return ERR_NO_MEMORY;
  int rc = NtfsReadBaseRecord(volume, number, s->record);
  if (rc != 0) return rc;
  rc = NtfsCollectAttribute(volume, s->record, number, NTFS_AT_INDEX_ROOT, NTFS_I30_NAME, 4, &s->root);
  if (rc != 0) return rc;
  // A directory has a resident $INDEX_ROOT over file names.
  if (!s->root.found || !s->root.resident) return ERR_DECODE_FAILED;
  const uint8_t* root = s->root.bytes;
  if (s->root.byteCount < NTFS_INDEX_ROOT_NODE + NTFS_NODE_HEADER_SIZE) return ERR_DECODE_FAILED;
  if (ReadLe32(root) != NTFS_AT_FILE_NAME) return ERR_DECODE_FAILED;
  *node = root + NTFS_INDEX_ROOT_NODE;
  if (!((*node)[0x0C] & NTFS_INDEX_LARGE)) return 0;
  rc = NtfsCollectAttribute(volume, s->record, number, NTFS_AT_INDEX_ALLOCATION, NTFS_I30_NAME, 4, &s->alloc);
  if (rc != 0) return rc;
  if (!s->alloc.found || s->alloc.resident) return ERR_DECODE_FAILED;
  if (s->alloc.flags & (NTFS_ATTR_COMPRESSED_MASK | NTFS_ATTR_ENCRYPTED)) return ERR_DECODE_FAILED;
  return 0;
}

int ListDirectory(NtfsVolume* volume, uint64_t number, ListingState* s, NtfsDirectoryEntry* entries,
                  uint64_t capacity, uint64_t* count) {
  const uint8_t* node = nullptr;
  int rc = OpenIndex(volume, number, s, &node);
  if (rc != 0) return rc;
  uint32_t rootSize = s->root.byteCount;

  NtfsIndexWalk walk;
  std::memset(&walk, 0, sizeof(walk));
  walk.volume = volume;
  walk.entries = entries;
  walk.capacity = capacity;
  walk.count = count;
  if (node[0x0C] & NTFS_INDEX_LARGE) {
    rc = NtfsCollectAttribute(volume, s->record, number, NTFS_AT_BITMAP, NTFS_I30_NAME, 4, &s->bitmapAttr);
    if (rc != 0) return rc;
    if (!s->bitmapAttr.found) return ERR_DECODE_FAILED;
    if (!s->bitmapAttr.resident && (s->bitmapAttr.flags & (NTFS_ATTR_COMPRESSED_MASK | NTFS_ATTR_ENCRYPTED)))
      return ERR_DECODE_FAILED;
    rc = NtfsReadAttrValueBytes(volume, &s->bitmapAttr, NTFS_MAX_METADATA_VALUE, &s->bitmap, &s->bitmapSize);
    if (rc != 0) return rc;
    // Index records are read up to the initialized size of the allocation.
    walk.recordCount = s->alloc.initializedSize / volume->indexRecordSize;
    walk.allocRuns = s->alloc.runs;
    walk.allocRunCount = s->alloc.runCount;
    walk.bitmap = s->bitmap;
    walk.bitmapBits = uint64_t(s->bitmapSize) * 8;
    if (walk.bitmapBits < walk.recordCount) return ERR_DECODE_FAILED;
    uint64_t tracked = walk.recordCount;
    s->visited = static_cast<uint8_t*>(MemAlloc(size_t(tracked / 8 + 1)));
    if (!s->visited) return ERR_NO_MEMORY;
    std::memset(s->visited, 0, size_t(tracked / 8 + 1));
    walk.visited = s->visited;
  }
  rc = NtfsWalkIndexNode(&walk, node, rootSize - NTFS_INDEX_ROOT_NODE, 0);
  s->recordBuffers = walk.recordBuffers;
  return rc;
}
}  // namespace

int NtfsReadDirectory(NtfsVolume* volume, uint32_t recordLow, uint32_t recordHigh, NtfsDirectoryEntry* entries,
                      uint64_t capacity, uint64_t* count) {
  *count = 0;
  if (!volume->mftRuns) return ERR_OUT_OF_RANGE;
  ListingState s;
  std::memset(&s, 0, sizeof(s));
  int rc = ListDirectory(volume, NtfsRecordNumber(recordLow, recordHigh), &s, entries, capacity, count);
  FreeListingState(&s);
  return rc;
}

int NtfsClaimDirectory(NtfsVolume* volume, uint32_t recordLow, uint32_t recordHigh, BlockClaims* claims) {
  if (!volume->mftRuns) return ERR_OUT_OF_RANGE;
  ListingState s;
  std::memset(&s, 0, sizeof(s));
  const uint8_t* node = nullptr;
  int rc = OpenIndex(volume, NtfsRecordNumber(recordLow, recordHigh), &s, &node);
  for (uint32_t i = 0; rc == 0 && i < s.alloc.runCount; ++i) {
    const NtfsRun& run = s.alloc.runs[i];
    if (run.lcn == NTFS_SPARSE_LCN) continue;
    // Clusters named twice are a damaged run list, whoever named them first.
    rc = BlockClaimsAdd(claims, run.lcn, run.clusterCount);
    if (rc == ERR_BAD_LAYOUT) rc = ERR_DECODE_FAILED;
  }
  FreeListingState(&s);
  return rc;
}
