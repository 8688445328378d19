// Placeholder until the Ext2 browsing pair lands: the volume is not mounted.
// The pair (CMoxExt2Entry / CMoxExt2Directory, derived from CMoxEntryCommon and
// CMoxDirectoryCommon) replaces this file and defines MountExt2 here: New, Init
// and Mount the driver's volume at the entry's start, then make the root directory
// named "<FS>(%u[%u])" from the entry's start and count (see app/volume_mount.h).
#include "app/volume_mount.h"

CMoxDirectory* MountExt2(ImageHandle*, const VolumeEntry*) { return nullptr; }
