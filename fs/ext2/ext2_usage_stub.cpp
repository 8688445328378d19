// Placeholder until the driver lands: never matches.
#include "fs/ext2/ext2_usage.h"

#include "support/memory.h"

// Holds nothing the functions below read.
struct Ext2UsageMap {
  int unused;
};

Ext2UsageMap* Ext2UsageNew() { return static_cast<Ext2UsageMap*>(MemAlloc(sizeof(Ext2UsageMap))); }
void Ext2UsageInit(Ext2UsageMap* map) { map->unused = 0; }
// Opening always fails, so the ext2 test never matches any volume.
int Ext2UsageOpen(Ext2UsageMap*, ImageHandle*, uint32_t, uint32_t) { return ERR_BAD_LAYOUT; }
// Always fails, leaving `bits` untouched.
int Ext2UsageIsUsed(Ext2UsageMap*, uint32_t, uint32_t, uint8_t*, uint32_t) { return ERR_BAD_LAYOUT; }
void Ext2UsageClose(Ext2UsageMap*) {}
