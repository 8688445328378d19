// FAT target: mount at sector 0, walk the tree, read every file.
#include "fs/fat/fat_volume.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/fuzz_walk.h"
#include "volume/volume_list.h"

int FuzzFatOne(const uint8_t* data, size_t size) {
  ImageHandle* image;
  if (!FuzzOpenRawDisk(data, size, &image)) return 0;
  ImageGeometry g;
  ImageGetGeometry(image, &g);
  FatVolume* volume = FatVolumeNew();
  if (volume) {
    FatVolumeInit(volume);
    int mounted = FatMount(volume, image, 0, g.totalSectors);
    FuzzTrace("mount: rc %d\n", mounted);
    if (mounted == 0) {
      FuzzBudget budget;
      std::set<uint32_t> opened;
      // Directories are named by their first cluster, starting from the root cluster the mounted
      // volume reports.
      FuzzWalkTree<uint32_t>(&budget, FatRootCluster(volume), [&](uint32_t cluster, std::deque<uint32_t>* subs) {
        FuzzListDirectory<FatDirectoryEntry>(
            [&](FatDirectoryEntry* records, uint64_t capacity, uint64_t* count) {
              return FatReadDirectory(volume, cluster, records, capacity, count);
            },
            [&](const FatDirectoryEntry& e) {
              // Volume-label records are dropped before the directory test. Directories go to the
              // walk queue. Every other record is a file keyed by its first cluster, so records
              // that share a first cluster are read only once.
              if (e.attributes & FAT_ATTR_VOLUME_ID) return;
              if (e.attributes & FAT_ATTR_DIRECTORY) {
                subs->push_back(e.firstCluster);
                return;
              }
              if (!FuzzTakeFile(&budget, &opened, e.firstCluster)) return;
              FatFile* file = FatFileNew();
              if (!file) return;
              FatFileInit(volume, file);
              // The directory record's size is given to the open and is also the byte count read,
              // cut to the budget; FAT files are always read straight through, with no hole
              // skipping.
              if (FatFileOpen(volume, file, e.firstCluster, e.size) == 0)
                FuzzReadFile(&budget, e.size,
                             [&](uint32_t n, void* buffer) { return FatFileRead(volume, file, n, buffer); });
              // Close and free run even when the open failed.
              FatFileClose(volume, file);
              MemFree(file);
            });
      });
      FatUnmount(volume);
    }
    MemFree(volume);
  }
  FuzzUsageMap(image, FS_FAT, g.totalSectors);
  FuzzCloseImage(image);
  return 0;
}
