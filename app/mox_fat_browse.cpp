// Placeholder until the Fat browsing pair lands: the volume is not mounted.
#include "app/volume_mount.h"

CMoxDirectory* MountFat(ImageHandle*, const VolumeEntry*) { return nullptr; }
