// Placeholder until the Hfs browsing pair lands: the volume is not mounted.
#include "app/volume_mount.h"

CMoxDirectory* MountHfs(ImageHandle*, const VolumeEntry*) { return nullptr; }
