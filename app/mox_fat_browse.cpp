// Placeholder until the Fat browsing pair lands: the volume is not mounted.
// The pair (CMoxFatEntry / CMoxFatDirectory, derived from CMoxEntryCommon and
// CMoxDirectoryCommon) replaces this file and defines MountFat here: New, Init
// and Mount the driver's volume at the entry's start, then make the root directory
// named "<FS>(%u[%u])" from the entry's start and count (see app/volume_mount.h).
#include "app/volume_mount.h"

CMoxDirectory* MountFat(ImageHandle*, const VolumeEntry*) { return nullptr; }
