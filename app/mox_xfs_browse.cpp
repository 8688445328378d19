// Placeholder until the Xfs browsing pair lands: the volume is not mounted.
#include "app/volume_mount.h"

CMoxDirectory* MountXfs(ImageHandle*, const VolumeEntry*) { return nullptr; }
