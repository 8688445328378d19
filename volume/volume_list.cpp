// The volume list: partition rows and the gaps between them as consecutive stretches,
// each with its file system detected.
#include "volume/volume_list.h"

#include "image/image_geometry.h"
#include "support/memory.h"
#include "volume/lvm_physical_volume.h"
#include "volume/partition_map.h"

namespace {

// The kind an MBR type byte suggests; FS_NONE when it suggests none (GPT and LVM2 rows
// have type 0).
int32_t KindForPartitionType(uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: return FS_FAT;
    case 0x07: return FS_NTFS;
    case 0x83: return FS_EXT2;
    case 0xFB: return FS_VMFS;
    default: return FS_NONE;
  }
}

// The typed kind first, then every kind; a stretch that nothing recognises stays raw.
void DetectEntry(VolumeEntry* entry, ImageHandle* image, const PartitionEntry* row) {
  VolumeEntryInit(entry);
  int32_t kind = KindForPartitionType(row->type);
  if (kind != FS_NONE && VolumeEntryMount(entry, image, row->start, row->count, kind) == 0) return;
  if (VolumeEntryProbe(entry, image, row->start, row->count) == 0) return;
  VolumeEntryMount(entry, image, row->start, row->count, FS_NONE);
}

// Rows must have sectors, must not overlap and must end within the image. The running
// end is 64-bit, so a row that reaches past 2^32 sectors cannot wrap back into range.
int CheckRows(uint32_t partitionCount, const PartitionEntry* partitions, uint32_t totalSectors) {
  uint64_t end = 0;
  for (uint32_t i = 0; i < partitionCount; ++i) {
    const PartitionEntry* row = &partitions[i];
    if (row->count == 0 || row->start < end) return ERR_BAD_LAYOUT;
    end = uint64_t(row->start) + row->count;
  }
  return end > totalSectors ? ERR_BAD_LAYOUT : 0;
}

}  // namespace

int VolumeEntriesFromPartitions(uint32_t partitionCount, const PartitionEntry* partitions, ImageHandle* image,
                                uint32_t* entryCount, VolumeEntry* entries) {
  uint32_t total = ImageGeometryOf(image).totalSectors;
  int rc = CheckRows(partitionCount, partitions, total);
  if (rc != 0) return rc;

  uint32_t capacity = entries ? *entryCount : 0;
  uint32_t produced = 0;
  uint64_t end = 0;
  // Counts first, so a fill pass never writes past the array it was given.
  for (uint32_t i = 0; i < partitionCount; ++i) {
    if (partitions[i].start > end) ++produced;
    ++produced;
    end = uint64_t(partitions[i].start) + partitions[i].count;
  }
  if (end < total) ++produced;
  if (!entries) {
    *entryCount = produced;
    return 0;
  }
  if (produced > capacity) return ERR_OUT_OF_RANGE;

  uint32_t n = 0;
  end = 0;
  for (uint32_t i = 0; i < partitionCount; ++i) {
    const PartitionEntry* row = &partitions[i];
    if (row->start > end) VolumeEntryMount(&entries[n++], image, uint32_t(end), row->start - uint32_t(end), FS_NONE);
    DetectEntry(&entries[n++], image, row);
    end = uint64_t(row->start) + row->count;
  }
  if (end < total) VolumeEntryMount(&entries[n++], image, uint32_t(end), total - uint32_t(end), FS_NONE);
  *entryCount = n;
  return 0;
}

VolumeList* VolumeListNew() { return static_cast<VolumeList*>(MemAlloc(sizeof(VolumeList))); }

void VolumeListInit(VolumeList* list) {
  list->count = 0;
  list->entries = nullptr;
}

namespace {

// The map's rows, sorted, into *rows (count *filled): a count pass, then a fill pass.
// Both passes share one cache of physical volumes, so each is read and parsed once.
int ReadSortedRows(ImageHandle* image, PartitionEntry** rows, uint32_t* filled) {
  *rows = nullptr;
  *filled = 0;
  LvmPvCache* pvs = static_cast<LvmPvCache*>(MemAlloc(sizeof(LvmPvCache)));
  if (!pvs) return ERR_NO_MEMORY;
  LvmPvCacheInit(pvs);
  uint32_t rowCount = 0;
  int rc = ReadPartitionTableCached(image, 0, VOLUME_LIST_MAX_PARTITIONS, &rowCount, nullptr, pvs);
  if (rc == 0 && rowCount != 0) {
    // The fill pass takes the same maximum as the count pass (entries that give no row
    // draw on it too); an array of the maximum holds whatever it finds.
    *rows = static_cast<PartitionEntry*>(MemAlloc(sizeof(PartitionEntry) * VOLUME_LIST_MAX_PARTITIONS));
    rc = *rows ? ReadPartitionTableCached(image, 0, VOLUME_LIST_MAX_PARTITIONS, filled, *rows, pvs) : ERR_NO_MEMORY;
  }
  LvmPvCacheClear(pvs);
  MemFree(pvs);
  if (rc != 0) {
    MemFree(*rows);
    *rows = nullptr;
    *filled = 0;
    return rc;
  }
  SortPartitions(*rows, *filled);
  return 0;
}

}  // namespace

int VolumeListBuild(VolumeList* list, ImageHandle* image) {
  PartitionEntry* rows;
  uint32_t filled;
  int rc = ReadSortedRows(image, &rows, &filled);
  if (rc != 0) return rc;
  if (filled == 0) {
    MemFree(rows);
    return 0;
  }

  uint32_t entryCount = 0;
  rc = VolumeEntriesFromPartitions(filled, rows, image, &entryCount, nullptr);
  if (rc != 0) {
    MemFree(rows);
    return rc;
  }
  VolumeEntry* entries = static_cast<VolumeEntry*>(MemAlloc(sizeof(VolumeEntry) * entryCount));
  if (!entries) {
    MemFree(rows);
    return ERR_NO_MEMORY;
  }
  rc = VolumeEntriesFromPartitions(filled, rows, image, &entryCount, entries);
  MemFree(rows);
  if (rc != 0) {
    MemFree(entries);
    return rc;
  }
  list->count = entryCount;
  list->entries = entries;
  return 0;
}

int VolumeListBuildWhole(VolumeList* list, ImageHandle* image) {
  VolumeEntry* entry = static_cast<VolumeEntry*>(MemAlloc(sizeof(VolumeEntry)));
  if (!entry) return ERR_NO_MEMORY;
  VolumeEntryInit(entry);
  int rc = VolumeEntryProbe(entry, image, 0, ImageGeometryOf(image).totalSectors);
  if (rc != 0) {
    MemFree(entry);
    return rc;
  }
  list->count = 1;
  list->entries = entry;
  return 0;
}

int VolumeListBuildOrWhole(VolumeList* list, ImageHandle* image) {
  int rc = VolumeListBuild(list, image);
  if (rc == 0 && VolumeListCountRecognised(list) != 0) return 0;
  // An NTFS, FAT or exFAT boot sector ends in 0x55 0xAA too, and its boot code
  // then reads as partition entries; ext2, XFS and HFS+ leave the signature out.
  VolumeList whole;
  VolumeListInit(&whole);
  if (VolumeListBuildWhole(&whole, image) != 0) return rc;
  VolumeListDestroy(list);
  *list = whole;
  return 0;
}

uint32_t VolumeListCountRecognised(const VolumeList* list) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < list->count; ++i)
    if (list->entries[i].kind != FS_NONE) ++n;
  return n;
}

void VolumeListDestroy(VolumeList* list) {
  if (list->entries) {
    VolumeEntriesUnmount(list->count, list->entries);
    MemFree(list->entries);
  }
  VolumeListInit(list);
}

VolumeList* VolumeListCreate(ImageHandle* image, int* error, uint32_t* recognised) {
  VolumeList* list = VolumeListNew();
  if (!list) {
    *error = ERR_NO_MEMORY;
    return nullptr;
  }
  VolumeListInit(list);
  int rc = VolumeListBuild(list, image);
  if (rc != 0) {
    *error = rc;
    MemFree(list);
    return nullptr;
  }
  *error = 0;
  *recognised = VolumeListCountRecognised(list);
  return list;
}

int VolumeListIsUsed(const VolumeList* list, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits) {
  return VolumeEntriesIsUsed(list->count, list->entries, firstSector, sectorCount, bits);
}
