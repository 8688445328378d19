// Stubs of the formats not read yet; see formats_pending.h.
#include "image/formats_pending.h"

#define MOX_PENDING_OPEN(Name) \
  int OpenAs##Name(ImageHandle*, const char*, bool, ImageChain*) { return ERR_BAD_FORMAT; }
// Never reached: no open of these types succeeds.
#define MOX_PENDING_ENTRIES(Name)                                                                      \
  int Name##ImageReadEntry(void*, uint64_t, uint32_t, void*) { return ERR_OUT_OF_RANGE; }              \
  void Name##ImageGeometryEntry(void*, ImageGeometry*) {}                                              \
  void Name##ImageCloseEntry(void*) {}

MOX_PENDING_OPEN(LegacyVmdkMonolithic)
MOX_PENDING_OPEN(LegacyVmdkSplit)
MOX_PENDING_OPEN(LegacyVmdkMonolithicChild)
MOX_PENDING_OPEN(LegacyVmdkSplitChild)

MOX_PENDING_ENTRIES(LegacyVmdk)

