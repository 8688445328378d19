// Placeholder until the Ext2 browsing pair lands: the volume is not mounted.
#include "app/volume_mount.h"

CMoxDirectory* MountExt2(ImageHandle*, const VolumeEntry*) { return nullptr; }
