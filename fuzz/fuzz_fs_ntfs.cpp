// NTFS target: mount at sector 0, walk the tree, read every file's $DATA.
#include <utility>

#include "fs/ntfs/ntfs.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/fuzz_walk.h"
#include "volume/volume_list.h"

namespace {
// std::pair compares first by .first, then by .second, which lets the id key the std::set of seen
// directories and opened files.
typedef std::pair<uint32_t, uint32_t> NtfsRecordId;  // low 32 bits, bits 32-47
}

int FuzzNtfsOne(const uint8_t* data, size_t size) {
  ImageHandle* image;
  if (!FuzzOpenRawDisk(data, size, &image)) return 0;
  ImageGeometry g;
  ImageGetGeometry(image, &g);
  NtfsVolume* volume = NtfsVolumeNew();
  if (volume) {
    NtfsVolumeInit(volume);
    int mounted = NtfsMount(volume, image, 0, g.totalSectors);
    FuzzTrace("mount: rc %d\n", mounted);
    if (mounted == 0) {
      FuzzBudget budget;
      std::set<NtfsRecordId> opened;
      // The walk starts at the root record number, with a high part of 0.
      NtfsRecordId root{NTFS_ROOT_RECORD, 0};
      FuzzWalkTree<NtfsRecordId>(&budget, root, [&](const NtfsRecordId& dir, std::deque<NtfsRecordId>* subs) {
        FuzzListDirectory<NtfsDirectoryEntry>(
            [&](NtfsDirectoryEntry* records, uint64_t capacity, uint64_t* count) {
              return NtfsReadDirectory(volume, dir.first, dir.second, records, capacity, count);
            },
            [&](const NtfsDirectoryEntry& e) {
              // Both halves of the record number come from the entry, and the directory flag from
              // its attributes.
              NtfsRecordId id{e.recordLow, e.recordHigh};
              if (e.attributes & NTFS_FILE_ATTRIBUTE_DIRECTORY) {
                subs->push_back(id);
                return;
              }
              if (!FuzzTakeFile(&budget, &opened, id)) return;
              NtfsFile* file = NtfsFileNew();
              if (!file) return;
              NtfsFileInit(volume, file);
              // The open and the listing both take the two halves separately.
              if (NtfsFileOpen(volume, file, id.first, id.second) == 0) {
                auto read = [&](uint32_t n, void* buffer) { return NtfsFileRead(volume, file, n, buffer); };
                // The skip's own return code is dropped and 0 is returned, so the reader never
                // stops on a skip error. If the skip sets neither count, stored 0 makes the reader
                // treat all that is left of the file as stored bytes.
                auto skip = [&](uint64_t* skipped, uint64_t* stored) {
                  NtfsFileSkipHole(volume, file, skipped, stored);
                  return 0;
                };
                // The size comes from the opened file, not from the directory entry.
                FuzzReadFileEitherWay(&budget, opened.size(), NtfsFileSize(file), skip, read);
              }
              NtfsFileClose(volume, file);
              MemFree(file);
            });
      });
      NtfsUnmount(volume);
    }
    MemFree(volume);
  }
  FuzzUsageMap(image, FS_NTFS, g.totalSectors);
  FuzzCloseImage(image);
  return 0;
}
