// Placeholder until the Ntfs browsing pair lands: the volume is not mounted.
#include "app/volume_mount.h"

CMoxDirectory* MountNtfs(ImageHandle*, const VolumeEntry*) { return nullptr; }
