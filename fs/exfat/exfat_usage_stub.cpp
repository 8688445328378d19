// Placeholder until the driver lands: never matches.
#include "fs/exfat/exfat_usage.h"

#include "support/memory.h"

struct ExfatUsageMap {
  int unused;
};

ExfatUsageMap* ExfatUsageNew() { return static_cast<ExfatUsageMap*>(MemAlloc(sizeof(ExfatUsageMap))); }
void ExfatUsageInit(ExfatUsageMap* map) { map->unused = 0; }
// Open always fails, so no volume is ever detected as exFAT.
int ExfatUsageOpen(ExfatUsageMap*, ImageHandle*, uint32_t, uint32_t) { return ERR_BAD_LAYOUT; }
int ExfatUsageIsUsed(ExfatUsageMap*, uint32_t, uint32_t, uint8_t*, uint32_t) { return ERR_BAD_LAYOUT; }
// Nothing is allocated besides the record, so there is nothing to free.
void ExfatUsageClose(ExfatUsageMap*) {}
