#include "app/volume_mount.h"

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
int LoadBelow(DirectoryWalk* walk, CMoxDirectory* dir, unsigned depth, KeepDirectory keep, void* context) {
  // Far deeper than any real tree; a crafted one cannot exhaust the stack.
  if (depth > 512) return ERR_BAD_LAYOUT;
  int rc = dir->Load();
  if (rc != 0) return rc;
  CMoxEntryArray* entries = dir->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i) {
    CMoxEntry* entry = (*entries)[i].get();
    if (!entry->IsVisible() || !entry->IsDirectory()) continue;
    CMoxDirectory* sub = entry->GetSubDirectory();
    if (!sub) {
      sub = dir->OpenSubDirectory(i);
      if (!sub) return ERR_NO_MEMORY;
      keep(dir, i, sub, context);
    }
    if (!walk->Enter(sub)) return ERR_BAD_LAYOUT;
    rc = LoadBelow(walk, sub, depth + 1, keep, context);
    if (rc != 0) return rc;
  }
  return 0;
}
}  // namespace

int LoadDirectoryTree(CMoxDirectory* dir, KeepDirectory keep, void* context) {
  DirectoryWalk walk;
  return LoadDirectoryTree(&walk, dir, keep, context);
}

int LoadDirectoryTree(DirectoryWalk* walk, CMoxDirectory* dir, KeepDirectory keep, void* context) {
  if (!walk->Enter(dir)) return ERR_BAD_LAYOUT;
  return LoadBelow(walk, dir, 0, keep, context);
}
