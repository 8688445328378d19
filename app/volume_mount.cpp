#include "app/volume_mount.h"

#include <vector>

#include "image/error_code.h"
#include "support/memory.h"

CMoxDirectory* MountVolume(ImageHandle* image, const VolumeEntry* entry) {
  switch (entry->kind) {
    case FS_NTFS: return MountNtfs(image, entry);
    case FS_EXT2: return MountExt2(image, entry);
    case FS_FAT: return MountFat(image, entry);
    case FS_XFS: return MountXfs(image, entry);
    case FS_EXFAT: return MountExfat(image, entry);
    case FS_HFS: return MountHfs(image, entry);
    default: return nullptr;
  }
}

void FreeVolumeList(VolumeList* list) {
  VolumeListDestroy(list);
  MemFree(list);
}

VolumeList* MountVolumes(ImageHandle* image, bool wholeDisk, std::vector<MountedRoot>* roots, int* failureText) {
  VolumeList* list = VolumeListNew();
  if (!list) {
    *failureText = MOUNT_FAILED_SCAN;
    return nullptr;
  }
  VolumeListInit(list);
  // A disk read through its partition map may also be one file system that
  // fills the image, with no map at all.
  int rc = wholeDisk ? VolumeListBuildWhole(list, image) : VolumeListBuildOrWhole(list, image);
  if (rc != 0) {
    *failureText = MOUNT_FAILED_SCAN;
    FreeVolumeList(list);
    return nullptr;
  }
  if (VolumeListCountRecognised(list) == 0) {
    *failureText = MOUNT_FAILED_NO_VOLUME;
    FreeVolumeList(list);
    return nullptr;
  }
  for (uint32_t i = 0; i < list->count; ++i) {
    CMoxDirectory* root = MountVolume(image, &list->entries[i]);
    if (root) roots->push_back({i, root});
  }
  if (roots->empty()) {
    *failureText = MOUNT_FAILED_NO_VOLUME;
    FreeVolumeList(list);
    return nullptr;
  }
  return list;
}

namespace {
// One directory of the walk's current path and the next of its entries to look at.
struct LoadLevel {
  CMoxDirectory* dir;
  FX::FXint next;
};

// Lists dir and everything below it, depth first in entry order. The path from
// dir down is kept on a stack of its own, not in call frames, so a legal tree
// of any depth walks with memory in step with its depth.
int LoadBelow(DirectoryWalk* walk, CMoxDirectory* dir, KeepDirectory keep, void* context) {
  int rc = dir->Load();
  if (rc != 0) return rc;
  std::vector<LoadLevel> path(1, LoadLevel{dir, 0});
  while (!path.empty()) {
    LoadLevel& level = path.back();
    CMoxEntryArray* entries = level.dir->GetEntries();
    if (level.next >= entries->no()) {
      path.pop_back();
      continue;
    }
    FX::FXint i = level.next++;
    CMoxEntry* entry = (*entries)[i].get();
    if (!entry->IsVisible() || !entry->IsDirectory()) continue;
    CMoxDirectory* sub = entry->GetSubDirectory();
    if (!sub) {
      sub = level.dir->OpenSubDirectory(i);
      if (!sub) return ERR_NO_MEMORY;
      keep(level.dir, i, sub, context);
    }
    if ((rc = walk->Admit(sub)) != 0 || (rc = sub->Load()) != 0) return rc;
    path.push_back(LoadLevel{sub, 0});
  }
  return 0;
}
}  // namespace

int LoadDirectoryTree(CMoxDirectory* dir, KeepDirectory keep, void* context) {
  DirectoryWalk walk;
  return LoadDirectoryTree(&walk, dir, keep, context);
}

int LoadDirectoryTree(DirectoryWalk* walk, CMoxDirectory* dir, KeepDirectory keep, void* context) {
  int rc = walk->Admit(dir);
  return rc != 0 ? rc : LoadBelow(walk, dir, keep, context);
}
