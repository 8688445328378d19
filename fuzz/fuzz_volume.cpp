// Volume target: the input is a raw disk; the partition maps (MBR, extended
// chains, GPT), LVM2 and the volume list with file-system detection (or the
// whole disk as one volume) and the usage maps run over it.
#include <memory>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_targets.h"
#include "support/memory.h"
#include "volume/lvm_physical_volume.h"
#include "volume/partition_map.h"
#include "volume/volume_list.h"

namespace {

// The two-pass row convention, into an array of exactly the counted size.
template <typename ReadFn>
void ReadRows(ReadFn read) {
  uint32_t count = 0;
  if (read(static_cast<PartitionEntry*>(nullptr), &count) != 0 || count == 0) return;
  if (count > VOLUME_LIST_MAX_PARTITIONS) abort();
  std::unique_ptr<PartitionEntry[]> rows(new PartitionEntry[count]);
  uint32_t filled = 0;
  read(rows.get(), &filled);
  if (filled > count) abort();
}

void AskUsage(const VolumeList* list, uint32_t first, uint32_t count) {
  std::unique_ptr<uint8_t[]> bits(new uint8_t[(size_t(count) + 7) / 8 + 1]());
  VolumeListIsUsed(list, first, count, bits.get());
}

}  // namespace

int FuzzVolumeOne(const uint8_t* data, size_t size) {
  ImageHandle* image;
  if (!FuzzOpenRawDisk(data, size, &image)) return 0;
  ImageGeometry g;
  ImageGetGeometry(image, &g);
  const uint32_t maxRows = VOLUME_LIST_MAX_PARTITIONS;
  ReadRows([&](PartitionEntry* rows, uint32_t* count) { return ReadGptPartitions(image, maxRows, count, rows); });
  ReadRows([&](PartitionEntry* rows, uint32_t* count) {
    return LvmReadPhysicalVolume(image, 0, maxRows, count, rows);
  });

  // The partition map, or the whole disk as one volume when the map is missing
  // or gives no recognised volume.
  VolumeList* list = VolumeListNew();
  if (list) {
    VolumeListInit(list);
    VolumeListBuildOrWhole(list, image);
    uint32_t n = g.totalSectors < (1u << 22) ? g.totalSectors : (1u << 22);
    AskUsage(list, 0, n);
    if (n > 3) AskUsage(list, 3, n - 3);
    VolumeListCountRecognised(list);
    VolumeListDestroy(list);
    MemFree(list);
  }
  FuzzCloseImage(image);
  return 0;
}
