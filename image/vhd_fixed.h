// Fixed VHD images (IMG_VHD_FIXED: the disk's sectors from offset 0, then the
// 512- or 511-byte footer) and the older fixed variant that keeps its table
// slots, IMG_VHD_FIXED_VARIANT (data at 4096, size rounded up to whole MiB).
// Detection reaches only IMG_VHD_FIXED. The older dynamic and differencing
// readers are in vhd_legacy.h.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/raw_image.h"

struct ParentChain;

// Fixed VHDs keep a RawImage; their read and geometry entries are RawImage's.
int VhdFixedImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int VhdFixedVariantOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);

// The checks of the older readers on a raw (big-endian) footer: cookie
// "conectix", version, disk type, a data offset of all ones (type 2) or 512
// (types 3 and 4), original size equal to current size.
bool LegacyVhdCheckFooter(const uint8_t* footer, uint32_t expectedDiskType);

int OpenAsVhdFixed(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsVhdFixedVariant(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
