// XFS target: mount at sector 0, walk the tree, read every file and link.
#include "fs/xfs/xfs_directory.h"
#include "fs/xfs/xfs_file.h"
#include "fs/xfs/xfs_volume.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/fuzz_walk.h"
#include "volume/volume_list.h"

int FuzzXfsOne(const uint8_t* data, size_t size) {
  ImageHandle* image;
  if (!FuzzOpenRawDisk(data, size, &image)) return 0;
  ImageGeometry g;
  ImageGetGeometry(image, &g);
  XfsVolume* volume = XfsVolumeNew();
  if (volume) {
    XfsVolumeInit(volume);
    int mounted = XfsMount(volume, image, 0, g.totalSectors);
    FuzzTrace("mount: rc %d\n", mounted);
    if (mounted == 0) {
      FuzzBudget budget;
      // XFS inode numbers are 64-bit; the walk starts at the root inode the mounted volume
      // reports.
      std::set<uint64_t> opened;
      FuzzWalkTree<uint64_t>(&budget, XfsRootInode(volume), [&](uint64_t inode, std::deque<uint64_t>* subs) {
        FuzzListDirectory<XfsDirectoryEntry>(
            [&](XfsDirectoryEntry* records, uint64_t capacity, uint64_t* count) {
              return XfsReadDirectory(volume, inode, records, capacity, count);
            },
            [&](const XfsDirectoryEntry& e) {
              // Only the type bits of the mode are compared: one value is queued as a
              // sub-directory, two other values are opened as files, and any other type is
              // skipped.
              uint16_t type = e.mode & 0xF000;
              if (type == 0x4000) {
                subs->push_back(e.inode);
                return;
              }
              if (type != 0x8000 && type != 0xA000) return;
              // Inodes are keyed in the set, so hard links and repeated records open a file once.
              if (!FuzzTakeFile(&budget, &opened, e.inode)) return;
              XfsFile* file = XfsFileNew();
              if (!file) return;
              XfsFileInit(volume, file);
              if (XfsFileOpen(volume, file, e.inode) == 0) {
                auto read = [&](uint32_t n, void* buffer) { return XfsFileRead(volume, file, n, buffer); };
                auto skip = [&](uint64_t* skipped, uint64_t* stored) {
                  // The skip's return code is dropped and 0 is returned, so reading always goes on
                  // after a skip; with neither count set, the rest of the file is read as stored
                  // bytes.
                  XfsFileSkipHole(volume, file, skipped, stored);
                  return 0;
                };
                // The size is taken from the file record's field after a successful open.
                FuzzReadFileEitherWay(&budget, opened.size(), file->size, skip, read);
              }
              XfsFileClose(volume, file);
              MemFree(file);
            });
      });
      XfsUnmount(volume);
    }
    MemFree(volume);
  }
  FuzzUsageMap(image, FS_XFS, g.totalSectors);
  FuzzCloseImage(image);
  return 0;
}
