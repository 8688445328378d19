// ext2/3/4 target: mount at sector 0, walk the tree, read every file and link.
#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_inode.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/fuzz_walk.h"
#include "volume/volume_list.h"

// Every exit returns 0; a disk that cannot be opened from the input ends the run early, while a
// failed mount still reaches the usage map below.
int FuzzExt2One(const uint8_t* data, size_t size) {
  ImageHandle* image;
  if (!FuzzOpenRawDisk(data, size, &image)) return 0;
  ImageGeometry g;
  ImageGetGeometry(image, &g);
  Ext2Volume* volume = Ext2VolumeNew();
  if (volume) {
    Ext2VolumeInit(volume);
    // The whole image, from sector 0 over all its sectors, is mounted; only a return of 0 leads to
    // the walk and the unmount.
    int mounted = Ext2Mount(volume, image, 0, g.totalSectors);
    FuzzTrace("mount: rc %d\n", mounted);
    if (mounted == 0) {
      FuzzBudget budget;
      // Inode numbers already taken: FuzzTakeFile refuses repeats, and the set's size after each
      // insert picks how that file is read.
      std::set<uint32_t> opened;
      FuzzWalkTree<uint32_t>(&budget, EXT2_ROOT_INODE, [&](uint32_t inode, std::deque<uint32_t>* subs) {
        FuzzListDirectory<Ext2DirectoryEntry>(
            [&](Ext2DirectoryEntry* records, uint64_t capacity, uint64_t* count) {
              return Ext2ReadDirectory(volume, inode, records, capacity, count);
            },
            [&](const Ext2DirectoryEntry& e) {
              // Directories are queued for the walk, which drops ids it has already seen; only
              // regular files and symbolic links are opened, and any other type is skipped.
              uint16_t type = e.mode & EXT2_S_IFMT;
              if (type == EXT2_S_IFDIR) {
                subs->push_back(e.inode);
                return;
              }
              if (type != EXT2_S_IFREG && type != EXT2_S_IFLNK) return;
              if (!FuzzTakeFile(&budget, &opened, e.inode)) return;
              Ext2File* file = Ext2FileNew();
              if (!file) return;
              Ext2FileInit(volume, file);
              if (Ext2FileOpen(volume, file, e.inode) == 0) {
                auto read = [&](uint32_t n, void* buffer) { return Ext2FileRead(volume, file, n, buffer); };
                auto skip = [&](uint64_t* skipped, uint64_t* stored) {
                  return Ext2FileSkipHole(volume, file, skipped, stored);
                };
                // opened.size() already counts this file, so the first file (size 1, odd) is read
                // skipping holes, the second straight through, and so on in turn.
                FuzzReadFileEitherWay(&budget, opened.size(), Ext2FileSize(file), skip, read);
              }
              // Close and free run whether or not the open succeeded, once Ext2FileInit has set
              // the record up.
              Ext2FileClose(volume, file);
              MemFree(file);
            });
      });
      Ext2Unmount(volume);
    }
    MemFree(volume);
  }
  FuzzUsageMap(image, FS_EXT2, g.totalSectors);
  FuzzCloseImage(image);
  return 0;
}
