// Placeholder until the driver lands: never matches.
#include "fs/xfs/xfs_usage.h"

#include "support/memory.h"

struct XfsUsageMap {
  int unused;
};

XfsUsageMap* XfsUsageNew() { return static_cast<XfsUsageMap*>(MemAlloc(sizeof(XfsUsageMap))); }
void XfsUsageInit(XfsUsageMap* map) { map->unused = 0; }
// Every call fails with ERR_BAD_LAYOUT without touching the image, so a caller never gets an open
// map to query or close.
int XfsUsageOpen(XfsUsageMap*, ImageHandle*, uint32_t, uint32_t) { return ERR_BAD_LAYOUT; }
int XfsUsageIsUsed(XfsUsageMap*, uint32_t, uint32_t, uint8_t*, uint32_t) { return ERR_BAD_LAYOUT; }
void XfsUsageClose(XfsUsageMap*) {}
