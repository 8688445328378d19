// One entry of the volume list: detection by opening a file system's usage map, the
// per-kind tables, and the usage query.
#include "fs/exfat/exfat_usage.h"
#include "fs/ext2/ext2_usage.h"
#include "fs/fat/fat_usage.h"
#include "fs/hfs/hfs_usage.h"
#include "fs/ntfs/ntfs_usage.h"
#include "fs/xfs/xfs_usage.h"
#include "support/bit_map.h"
#include "support/memory.h"
#include "volume/vmfs.h"
#include "volume/volume_list.h"

namespace {

// The mount of one kind: new, clear and open its usage map; keep it on success.
template <typename Map, Map* (*New)(), void (*Init)(Map*), int (*Open)(Map*, ImageHandle*, uint32_t, uint32_t)>
int MountKind(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count, FsType kind) {
  // A failed allocation gives ERR_NO_MEMORY. A failed open frees the map and passes the open's
  // code up, leaving every field of the entry as it was, which lets VolumeEntryProbe go on to the
  // next kind with the same entry.
  Map* map = New();
  if (!map) return ERR_NO_MEMORY;
  Init(map);
  int rc = Open(map, image, start, count);
  if (rc != 0) {
    MemFree(map);
    return rc;
  }
  // The entry is written only once the open has succeeded, and from here it owns the map;
  // VolumeEntryUnmount closes and frees it.
  entry->start = start;
  entry->count = count;
  entry->kind = kind;
  entry->usageMap = map;
  return 0;
}

// Adapts one kind's typed usage query to the void* signature, so that all kinds fit in the one
// VOLUME_USAGE_TABLE array.
template <typename Map, int (*IsUsed)(Map*, uint32_t, uint32_t, uint8_t*, uint32_t)>
int UsageOf(void* map, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits, uint32_t firstBit) {
  return IsUsed(static_cast<Map*>(map), firstSector, sectorCount, bits, firstBit);
}

// Same adaptation for close; VolumeEntryUnmount calls it before freeing the map itself.
template <typename Map, void (*Close)(Map*)>
void CloseOf(void* map) {
  Close(static_cast<Map*>(map));
}

}  // namespace

int VolumeEntryMountNtfs(VolumeEntry* e, ImageHandle* image, uint32_t start, uint32_t count) {
  return MountKind<NtfsUsageMap, NtfsUsageNew, NtfsUsageInit, NtfsUsageOpen>(e, image, start, count, FS_NTFS);
}
int VolumeEntryMountExt2(VolumeEntry* e, ImageHandle* image, uint32_t start, uint32_t count) {
  return MountKind<Ext2UsageMap, Ext2UsageNew, Ext2UsageInit, Ext2UsageOpen>(e, image, start, count, FS_EXT2);
}
int VolumeEntryMountFat(VolumeEntry* e, ImageHandle* image, uint32_t start, uint32_t count) {
  return MountKind<FatUsageMap, FatUsageNew, FatUsageInit, FatUsageOpen>(e, image, start, count, FS_FAT);
}
int VolumeEntryMountXfs(VolumeEntry* e, ImageHandle* image, uint32_t start, uint32_t count) {
  return MountKind<XfsUsageMap, XfsUsageNew, XfsUsageInit, XfsUsageOpen>(e, image, start, count, FS_XFS);
}
int VolumeEntryMountExfat(VolumeEntry* e, ImageHandle* image, uint32_t start, uint32_t count) {
  return MountKind<ExfatUsageMap, ExfatUsageNew, ExfatUsageInit, ExfatUsageOpen>(e, image, start, count, FS_EXFAT);
}
int VolumeEntryMountVmfs(VolumeEntry* e, ImageHandle* image, uint32_t start, uint32_t count) {
  return MountKind<VmfsUsageMap, VmfsUsageNew, VmfsUsageInit, VmfsUsageOpen>(e, image, start, count, FS_VMFS);
}
int VolumeEntryMountHfs(VolumeEntry* e, ImageHandle* image, uint32_t start, uint32_t count) {
  return MountKind<HfsUsageMap, HfsUsageNew, HfsUsageInit, HfsUsageOpen>(e, image, start, count, FS_HFS);
}

// Slots follow the FsType values 0..6, because a kind indexes all three tables directly. A new
// kind needs a slot at the same index in each table and a larger FS_KIND_COUNT. This order is also
// the probe order.
const VolumeOpenFn VOLUME_OPEN_TABLE[FS_KIND_COUNT] = {
    VolumeEntryMountNtfs, VolumeEntryMountExt2,  VolumeEntryMountFat, VolumeEntryMountXfs,
    VolumeEntryMountExfat, VolumeEntryMountVmfs, VolumeEntryMountHfs,
};

const VolumeUsageFn VOLUME_USAGE_TABLE[FS_KIND_COUNT] = {
    UsageOf<NtfsUsageMap, NtfsUsageIsUsed>,   UsageOf<Ext2UsageMap, Ext2UsageIsUsed>,
    UsageOf<FatUsageMap, FatUsageIsUsed>,     UsageOf<XfsUsageMap, XfsUsageIsUsed>,
    UsageOf<ExfatUsageMap, ExfatUsageIsUsed>, UsageOf<VmfsUsageMap, VmfsUsageIsUsed>,
    UsageOf<HfsUsageMap, HfsUsageIsUsed>,
};

const VolumeCloseFn VOLUME_CLOSE_TABLE[FS_KIND_COUNT] = {
    CloseOf<NtfsUsageMap, NtfsUsageClose>,   CloseOf<Ext2UsageMap, Ext2UsageClose>,
    CloseOf<FatUsageMap, FatUsageClose>,     CloseOf<XfsUsageMap, XfsUsageClose>,
    CloseOf<ExfatUsageMap, ExfatUsageClose>, CloseOf<VmfsUsageMap, VmfsUsageClose>,
    CloseOf<HfsUsageMap, HfsUsageClose>,
};

void VolumeEntryInit(VolumeEntry* entry) {
  entry->start = 0;
  entry->count = 0;
  entry->kind = FS_NONE;
  entry->usageMap = nullptr;
}

VolumeEntry* VolumeEntryNew() { return static_cast<VolumeEntry*>(MemAlloc(sizeof(VolumeEntry))); }

int VolumeEntryMount(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count, int32_t kind) {
  // FS_NONE is -1, so it is handled before the range check, which would otherwise refuse it; no
  // image read is needed for a raw entry.
  if (kind == FS_NONE) {
    entry->start = start;
    entry->count = count;
    entry->kind = FS_NONE;
    entry->usageMap = nullptr;
    return 0;
  }
  if (kind < 0 || kind >= FS_KIND_COUNT) return ERR_OUT_OF_RANGE;
  return VOLUME_OPEN_TABLE[kind](entry, image, start, count);
}

int VolumeEntryProbe(VolumeEntry* entry, ImageHandle* image, uint32_t start, uint32_t count) {
  // Table order sets priority: NTFS is tried first and HFS last. The VMFS open always returns
  // ERR_UNSUPPORTED, so VMFS never wins here.
  for (int32_t kind = 0; kind < FS_KIND_COUNT; ++kind)
    if (VOLUME_OPEN_TABLE[kind](entry, image, start, count) == 0) return 0;
  return ERR_OUT_OF_RANGE;
}

void VolumeEntryUnmount(VolumeEntry* entry) {
  if (entry->usageMap) {
    // The range check keeps a bad kind from indexing past the close table; the map is freed either
    // way.
    if (entry->kind >= 0 && entry->kind < FS_KIND_COUNT) VOLUME_CLOSE_TABLE[entry->kind](entry->usageMap);
    MemFree(entry->usageMap);
    entry->usageMap = nullptr;
  }
  entry->kind = FS_NONE;
}

void VolumeEntriesUnmount(uint32_t entryCount, VolumeEntry* entries) {
  for (uint32_t i = 0; i < entryCount; ++i) VolumeEntryUnmount(&entries[i]);
}

int VolumeEntryIsUsed(const VolumeEntry* entry, uint32_t firstSector, uint32_t sectorCount, uint8_t* bits,
                      uint32_t firstBit) {
  // A kind outside 0..6 or a missing map counts as raw. Each of the sectorCount bits from firstBit
  // is set, whatever firstSector is.
  if (entry->kind < 0 || entry->kind >= FS_KIND_COUNT || !entry->usageMap) {
    // A raw stretch is all in use.
    for (uint32_t k = 0; k < sectorCount; ++k) SetBit(firstBit + k, bits, true);
    return 0;
  }
  return VOLUME_USAGE_TABLE[entry->kind](entry->usageMap, firstSector, sectorCount, bits, firstBit);
}

int VolumeEntriesIsUsed(uint32_t entryCount, const VolumeEntry* entries, uint32_t firstSector, uint32_t sectorCount,
                        uint8_t* bits) {
  uint32_t index = 0;
  uint32_t offset = firstSector;
  // Skips whole entries to find the one holding firstSector, then its offset within it. With
  // counts 100, 50, 200 and firstSector 120, entry 0 is skipped and the offset becomes 20 in entry
  // 1.
  while (index < entryCount && offset >= entries[index].count) {
    offset -= entries[index].count;
    ++index;
  }
  // A firstSector at or past the sum of all counts is refused, and this check comes before the
  // zero-count shortcut.
  if (index >= entryCount) return ERR_OUT_OF_RANGE;
  if (sectorCount == 0) return 0;
  uint32_t left = sectorCount;
  uint32_t written = 0;
  for (; index < entryCount; ++index) {
    // Continuing the example with 60 sectors: entry 1 gives 30 sectors from offset 20 into bits
    // 0..29, then entry 2 gives 30 from offset 0 into bits 30..59.
    uint32_t available = entries[index].count - offset;
    uint32_t n = available < left ? available : left;
    int rc = VolumeEntryIsUsed(&entries[index], offset, n, bits, written);
    if (rc != 0) return rc;
    written += n;
    left -= n;
    if (left == 0) return 0;
    offset = 0;
  }
  // Reached when the range runs past the last entry; bits for the sectors already covered have
  // been written.
  return ERR_OUT_OF_RANGE;
}
