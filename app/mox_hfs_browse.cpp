// Placeholder until the Hfs browsing pair lands: the volume is not mounted.
// The pair (CMoxHfsEntry / CMoxHfsDirectory, derived from CMoxEntryCommon and
// CMoxDirectoryCommon) replaces this file and defines MountHfs here: New, Init
// and Mount the driver's volume at the entry's start, then make the root directory
// named "<FS>(%u[%u])" from the entry's start and count (see app/volume_mount.h).
#include "app/volume_mount.h"

CMoxDirectory* MountHfs(ImageHandle*, const VolumeEntry*) { return nullptr; }
