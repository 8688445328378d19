// Fixed VHD images (IMG_VHD_FIXED: the disk's sectors from offset 0, then the
// 512- or 511-byte footer) and the older VHD variants that keep table slots:
// IMG_VHD_FIXED_VARIANT (data at 4096, size rounded up to whole MiB) and the
// fixed-layout dynamic and differencing readers IMG_LEGACY_VHD_DYNAMIC and
// IMG_LEGACY_VHD_DIFF. Detection reaches only IMG_VHD_FIXED.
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
// The fixed-layout dynamic and differencing readers accept no file: their
// dynamic header test (a 16-bit field compared after a 32-bit conversion)
// admits none, and nothing opens these types. The slots stay for the tables.
int OpenAsLegacyVhdDynamic(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsLegacyVhdDiff(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVhdImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void LegacyVhdImageGeometryEntry(void* record, ImageGeometry* out);
void LegacyVhdImageCloseEntry(void* record);
