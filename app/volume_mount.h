// Building the volume list of an opened image and mounting its volumes; shared
// by the main window and the command-line walker.
#pragma once
#include <vector>

#include "app/directory_walk.h"
#include "app/mox_directory.h"
#include "image/image.h"
#include "volume/volume_list.h"

// The message the user sees when a scan fails (catalogue text numbers).
enum {
  MOUNT_FAILED_SCAN = 24,      // no memory, no MBR, or the partition scan failed
  MOUNT_FAILED_NO_VOLUME = 25  // nothing recognised or nothing mounted
};

struct MountedRoot {
  FX::FXuint volumeIndex;  // index into the volume list
  CMoxDirectory* root;     // owned by the caller; Unmount() before deleting
};

// Builds the list (the whole disk as one volume, or through the partition map,
// falling back to the whole disk when the map gives no recognised volume) and
// mounts every recognised volume. Null with *failureText set when nothing
// could be mounted; the image stays open either way.
VolumeList* MountVolumes(ImageHandle* image, bool wholeDisk, std::vector<MountedRoot>* roots, int* failureText);

// Mounts one recognised entry; null when its kind has no mount or the mount fails.
CMoxDirectory* MountVolume(ImageHandle* image, const VolumeEntry* entry);

// Each file system's mount, in its browsing pair's file.
CMoxDirectory* MountNtfs(ImageHandle* image, const VolumeEntry* entry);
CMoxDirectory* MountExt2(ImageHandle* image, const VolumeEntry* entry);
CMoxDirectory* MountFat(ImageHandle* image, const VolumeEntry* entry);
CMoxDirectory* MountXfs(ImageHandle* image, const VolumeEntry* entry);
CMoxDirectory* MountExfat(ImageHandle* image, const VolumeEntry* entry);
CMoxDirectory* MountHfs(ImageHandle* image, const VolumeEntry* entry);

// Destroys a list that MountVolumes returned.
void FreeVolumeList(VolumeList* list);

// Loads dir and every visible sub-directory below it, at any depth, the way the
// Extract preparation does. Each sub-directory object made is handed to keep
// (which takes ownership) with its parent. Each directory is listed once: one
// that the walk has entered before (an ancestor of its own, or one reached by
// another name) is refused with ERR_BAD_LAYOUT before it is listed again, and
// one whose storage another directory of the walk claimed is refused with the
// driver's damage code before it is listed (DirectoryWalk::Admit).
typedef void (*KeepDirectory)(CMoxDirectory* parent, int index, CMoxDirectory* sub, void* context);
int LoadDirectoryTree(CMoxDirectory* dir, KeepDirectory keep, void* context);
// The same as one part of a longer walk (the Extract preparation of several rows).
int LoadDirectoryTree(DirectoryWalk* walk, CMoxDirectory* dir, KeepDirectory keep, void* context);
