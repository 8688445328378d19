// Placeholder until the driver lands: never matches.
#include "fs/ntfs/ntfs_usage.h"

#include "support/memory.h"

// Holds only the field `unused`, so NtfsUsageNew and NtfsUsageInit still work on it.
struct NtfsUsageMap {
  int unused;
};

NtfsUsageMap* NtfsUsageNew() { return static_cast<NtfsUsageMap*>(MemAlloc(sizeof(NtfsUsageMap))); }
void NtfsUsageInit(NtfsUsageMap* map) { map->unused = 0; }
// Open always returns ERR_BAD_LAYOUT, so no volume is ever detected as NTFS here.
int NtfsUsageOpen(NtfsUsageMap*, ImageHandle*, uint32_t, uint32_t) { return ERR_BAD_LAYOUT; }
// Returns the error without touching bits.
int NtfsUsageIsUsed(NtfsUsageMap*, uint32_t, uint32_t, uint8_t*, uint32_t) { return ERR_BAD_LAYOUT; }
void NtfsUsageClose(NtfsUsageMap*) {}
