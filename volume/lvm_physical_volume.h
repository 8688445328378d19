// LVM2 physical volumes: the linear logical volumes of a partition of type 0x8E as
// partition rows (type 0, start absolute in the image).
#pragma once
#include <cstdint>

#include "image/image.h"
#include "volume/lvm_metadata.h"
#include "volume/partition_entry.h"

// Upper bound on the metadata text read from one metadata area.
constexpr uint32_t LVM_MAX_METADATA_TEXT = 16u << 20;

// Reads the physical volume that starts at partitionStart and appends one row per
// logical volume that is a single linear run of extents on it, in the order of the
// metadata text (the two-pass row convention of partition_map.h). Logical volumes of
// any other layout are left out. ERR_BAD_LAYOUT when the label, the headers or the
// metadata cannot be read or describe anything but one volume group on this one
// physical volume; read errors of ImageRead are passed up; ERR_NO_MEMORY. No row is
// added unless the result is 0.
int LvmReadPhysicalVolume(ImageHandle* image, uint32_t partitionStart, uint32_t maxRows, uint32_t* rowCount,
                          PartitionEntry* rows);

// What reading the physical volume at `start` gave: the reader's result and, when
// that is 0, its rows (at most LVM_MAX_LOGICAL_VOLUMES, before any maximum).
struct LvmPvMemo {
  uint32_t start;
  int result;
  uint32_t rowCount;
  PartitionEntry* rows;  // owned; null when rowCount is 0
};

// Physical volumes already read, keyed by their start sector, so that a map naming one
// physical volume from many entries, or read twice (count and fill pass), reads and
// parses its metadata once. Host read failures and ERR_NO_MEMORY are not kept.
// The metadata texts read through one cache add up to at most textBytesLeft
// (LVM_MAX_METADATA_TEXT_PER_MAP at first): many volumes that share one long text
// cannot make the map parse it again and again. A volume whose text would go beyond
// it is refused (ERR_BAD_LAYOUT), as a damaged one is.
constexpr uint32_t LVM_PV_CACHE_CAPACITY = 256;
constexpr uint64_t LVM_MAX_METADATA_TEXT_PER_MAP = uint64_t(4) * LVM_MAX_METADATA_TEXT;
struct LvmPvCache {
  uint32_t count;
  uint64_t textBytesLeft;
  LvmPvMemo pvs[LVM_PV_CACHE_CAPACITY];
};

void LvmPvCacheInit(LvmPvCache* cache);
// Frees the kept rows; the cache is empty again, with its whole text budget.
void LvmPvCacheClear(LvmPvCache* cache);

// LvmReadPhysicalVolume through `cache`: the physical volume is read only when the
// cache does not hold its start yet (or is full).
int LvmReadPhysicalVolumeCached(LvmPvCache* cache, ImageHandle* image, uint32_t partitionStart, uint32_t maxRows,
                                uint32_t* rowCount, PartitionEntry* rows);

// The row of one logical volume, or false when it is not one linear run of extents on
// `pv` that fits 32-bit sector numbers.
bool LvmLogicalVolumeRow(const LvmVolumeGroup* vg, const LvmPhysicalVolume* pv, const LvmLogicalVolume* lv,
                         uint32_t partitionStart, PartitionEntry* row);
