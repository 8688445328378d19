// exFAT target: mount at sector 0, walk the tree, read every file.
#include <map>
#include <utility>

#include "fs/exfat/exfat_volume.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/fuzz_walk.h"
#include "volume/volume_list.h"

namespace {
// How a directory is listed: its stream flags and length.
typedef std::pair<uint8_t, uint64_t> ExfatDirStream;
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
      // A directory is known by its first cluster, as the browser knows it, and
      // listed with the stream of the first entry that names it. Folders that own
      // no cluster (the browser gives them no key) all list nothing, so one stands
      // for all.
      std::map<uint32_t, ExfatDirStream> streams{{ExfatRootCluster(volume), {1, 0}}};
      FuzzWalkTree<uint32_t>(&budget, ExfatRootCluster(volume), [&](uint32_t cluster, std::deque<uint32_t>* subs) {
        const ExfatDirStream stream = streams[cluster];
        FuzzListDirectory<ExfatDirectoryEntry>(
            [&](ExfatDirectoryEntry* records, uint64_t capacity, uint64_t* count) {
              return ExfatReadDirectory(volume, cluster, stream.first, stream.second, records, capacity, count);
            },
            [&](const ExfatDirectoryEntry& e) {
              if (e.attributes & EXFAT_ATTR_DIRECTORY) {
                streams.emplace(e.firstCluster, ExfatDirStream(e.streamFlags, e.dataLength));
                subs->push_back(e.firstCluster);
                return;
              }
              if (!FuzzTakeFile(&budget, &opened, e.firstCluster)) return;
              ExfatFile* file = ExfatFileNew();
              if (!file) return;
              ExfatFileInit(volume, file);
              if (ExfatFileOpen(volume, file, e.firstCluster, e.streamFlags, e.dataLength, e.validDataLength) == 0) {
                auto read = [&](uint32_t n, void* buffer) { return ExfatFileRead(volume, file, n, buffer); };
                auto skip = [&](uint64_t* skipped, uint64_t* stored) {
                  ExfatFileSkipHole(volume, file, skipped, stored);
                  return 0;
                };
                FuzzReadFileEitherWay(&budget, opened.size(), e.dataLength, skip, read);
              }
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
