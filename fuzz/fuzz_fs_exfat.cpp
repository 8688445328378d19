// exFAT target: mount at sector 0, walk the tree, read every file.
#include <tuple>

#include "fs/exfat/exfat_volume.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/fuzz_walk.h"
#include "volume/volume_list.h"

namespace {
// A directory is listed from its first cluster, stream flags and length.
typedef std::tuple<uint32_t, uint8_t, uint64_t> ExfatDirId;
}

int FuzzExfatOne(const uint8_t* data, size_t size) {
  ImageHandle* image;
  if (!FuzzOpenRawDisk(data, size, &image)) return 0;
  ImageGeometry g;
  ImageGetGeometry(image, &g);
  ExfatVolume* volume = ExfatVolumeNew();
  if (volume) {
    ExfatVolumeInit(volume);
    int mounted = ExfatMount(volume, image, 0, g.totalSectors);
    FuzzTrace("mount: rc %d\n", mounted);
    if (mounted == 0) {
      FuzzBudget budget;
      std::set<uint32_t> opened;
      ExfatDirId root{ExfatRootCluster(volume), 1, 0};
      FuzzWalkTree<ExfatDirId>(&budget, root, [&](const ExfatDirId& dir, std::deque<ExfatDirId>* subs) {
        FuzzListDirectory<ExfatDirectoryEntry>(
            [&](ExfatDirectoryEntry* records, uint64_t capacity, uint64_t* count) {
              return ExfatReadDirectory(volume, std::get<0>(dir), std::get<1>(dir), std::get<2>(dir), records,
                                        capacity, count);
            },
            [&](const ExfatDirectoryEntry& e) {
              if (e.attributes & EXFAT_ATTR_DIRECTORY) {
                subs->push_back(ExfatDirId{e.firstCluster, e.streamFlags, e.dataLength});
                return;
              }
              if (!FuzzTakeFile(&budget, &opened, e.firstCluster)) return;
              ExfatFile* file = ExfatFileNew();
              if (!file) return;
              ExfatFileInit(volume, file);
              if (ExfatFileOpen(volume, file, e.firstCluster, e.streamFlags, e.dataLength, e.validDataLength) == 0)
                FuzzReadFile(&budget, e.dataLength,
                             [&](uint32_t n, void* buffer) { return ExfatFileRead(volume, file, n, buffer); });
              ExfatFileClose(volume, file);
              MemFree(file);
            });
      });
      ExfatUnmount(volume);
    }
    MemFree(volume);
  }
  FuzzUsageMap(image, FS_EXFAT, g.totalSectors);
  FuzzCloseImage(image);
  return 0;
}
