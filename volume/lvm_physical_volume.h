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

// The row of one logical volume, or false when it is not one linear run of extents on
// `pv` that fits 32-bit sector numbers.
bool LvmLogicalVolumeRow(const LvmVolumeGroup* vg, const LvmPhysicalVolume* pv, const LvmLogicalVolume* lv,
                         uint32_t partitionStart, PartitionEntry* row);
