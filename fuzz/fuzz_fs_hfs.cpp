// HFS+/HFSX target: mount at sector 0, walk the catalog tree, read every data fork.
#include "fs/hfs/hfs_volume.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/fuzz_walk.h"
#include "volume/volume_list.h"

int FuzzHfsOne(const uint8_t* data, size_t size) {
  ImageHandle* image;
  if (!FuzzOpenRawDisk(data, size, &image)) return 0;
  ImageGeometry g;
  ImageGetGeometry(image, &g);
  HfsVolume* volume = HfsVolumeNew();
  if (volume) {
    HfsVolumeInit(volume);
    int mounted = HfsMount(volume, image, 0, g.totalSectors);
    FuzzTrace("mount: rc %d\n", mounted);
    if (mounted == 0) {
      FuzzBudget budget;
      std::set<uint32_t> opened;
      // Folders are named by catalog node id, starting from the fixed root folder id.
      FuzzWalkTree<uint32_t>(&budget, HFS_ROOT_FOLDER_ID, [&](uint32_t folder, std::deque<uint32_t>* subs) {
        FuzzListDirectory<HfsDirectoryEntry>(
            [&](HfsDirectoryEntry* records, uint64_t capacity, uint64_t* count) {
              return HfsReadDirectory(volume, folder, records, capacity, count);
            },
            [&](const HfsDirectoryEntry& e) {
              char name[1024];
              uint32_t length;
              // Each record's name is converted into a 1024-byte buffer and tested as a symbolic
              // link before the folder test, folders included; neither result is used.
              HfsNameToUtf8(&e, name, sizeof name, &length);
              HfsEntryIsSymbolicLink(&e);
              if (e.isFolder) {
                subs->push_back(e.catalogNodeId);
                return;
              }
              // Files are keyed by catalog node id, so several records naming one file open it
              // once.
              if (!FuzzTakeFile(&budget, &opened, e.catalogNodeId)) return;
              HfsFile* file = HfsFileNew();
              if (!file) return;
              HfsFileInit(volume, file);
              // Only the size from the catalog record is read, straight through with no hole
              // skipping; a failed open still closes and frees the file.
              if (HfsFileOpen(volume, file, e.catalogNodeId) == 0)
                FuzzReadFile(&budget, e.size,
                             [&](uint32_t n, void* buffer) { return HfsFileRead(volume, file, n, buffer); });
              HfsFileClose(volume, file);
              MemFree(file);
            });
      });
      HfsUnmount(volume);
    }
    MemFree(volume);
  }
  FuzzUsageMap(image, FS_HFS, g.totalSectors);
  FuzzCloseImage(image);
  return 0;
}
