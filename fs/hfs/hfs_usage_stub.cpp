// Placeholder until the driver lands: never matches.
#include "fs/hfs/hfs_usage.h"

#include "support/memory.h"

struct HfsUsageMap {
  int unused;
};

HfsUsageMap* HfsUsageNew() { return static_cast<HfsUsageMap*>(MemAlloc(sizeof(HfsUsageMap))); }
void HfsUsageInit(HfsUsageMap* map) { map->unused = 0; }
// Every open fails with ERR_BAD_LAYOUT whatever the image holds, so this map never detects a
// volume.
int HfsUsageOpen(HfsUsageMap*, ImageHandle*, uint32_t, uint32_t) { return ERR_BAD_LAYOUT; }
// Also returns ERR_BAD_LAYOUT and leaves bits untouched.
int HfsUsageIsUsed(HfsUsageMap*, uint32_t, uint32_t, uint8_t*, uint32_t) { return ERR_BAD_LAYOUT; }
void HfsUsageClose(HfsUsageMap*) {}
