// Placeholder until the Exfat browsing pair lands: the volume is not mounted.
#include "app/volume_mount.h"

CMoxDirectory* MountExfat(ImageHandle*, const VolumeEntry*) { return nullptr; }
