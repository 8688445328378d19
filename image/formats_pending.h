// Table slots of the image formats that this tree does not read yet. Each open
// answers ERR_BAD_FORMAT ("not this format"), so detection runs over every
// extension row and the whole probe order and simply moves on. When a format
// is written, its declarations move to that format's own header and its stubs
// leave formats_pending.cpp; the tables keep the same names.
//
// A format's open entry has the ImageOpenEntry shape (image_dispatch.h):
// allocate and clear its record, open it, and finish with ImageAdoptRecord.
// The open takes its own file with ImageChainOpenFile(namedBy, ...) and keeps
// the ImageChain it fills for the files it names: parents and underlying
// images through ImageChainOpenImage / ImageChainOpenImageAs /
// ImageChainOpenRaw (after ImageChainResolve or ImageChainFieldName), extents
// and companion files through ImageChainOpenCompanion (image_chain.h).
// Unallocated pieces of a sparse image read through ParentFill or
// ParentFillPiece (parent_fill.h); bounds use RangeInside (image_geometry.h).
#pragma once
#include <cstdint>

#include "image/image.h"

struct ImageChain;

#define MOX_PENDING_OPEN(Name) int OpenAs##Name(ImageHandle* h, const char* path, bool readOnly, ImageChain* namedBy);
#define MOX_PENDING_ENTRIES(Name)                                                  \
  int Name##ImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer); \
  void Name##ImageGeometryEntry(void* record, ImageGeometry* out);                 \
  void Name##ImageCloseEntry(void* record);

// Opens of types 1 to 4.
MOX_PENDING_OPEN(LegacyVmdkMonolithic)
MOX_PENDING_OPEN(LegacyVmdkSplit)
MOX_PENDING_OPEN(LegacyVmdkMonolithicChild)
MOX_PENDING_OPEN(LegacyVmdkSplitChild)

// Read, geometry and close entries.
MOX_PENDING_ENTRIES(LegacyVmdk)

#undef MOX_PENDING_OPEN
#undef MOX_PENDING_ENTRIES
