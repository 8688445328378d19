// Placeholder until the driver lands: never matches.
#include "fs/fat/fat_usage.h"

#include "support/memory.h"

// Satisfies the usage-map interface without a driver: opening and querying always return
// ERR_BAD_LAYOUT, and the other calls do nothing beyond allocation.
struct FatUsageMap {
  int unused;
};

FatUsageMap* FatUsageNew() { return static_cast<FatUsageMap*>(MemAlloc(sizeof(FatUsageMap))); }
void FatUsageInit(FatUsageMap* map) { map->unused = 0; }
int FatUsageOpen(FatUsageMap*, ImageHandle*, uint32_t, uint32_t) { return ERR_BAD_LAYOUT; }
int FatUsageIsUsed(FatUsageMap*, uint32_t, uint32_t, uint8_t*, uint32_t) { return ERR_BAD_LAYOUT; }
void FatUsageClose(FatUsageMap*) {}
