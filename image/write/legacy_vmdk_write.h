// Writes of the older sparse VMDK types 1 to 4. New grains are appended at
// the end of the extent file, so the file still ends right after its last
// grain; each new table entry is written into the table of both grain
// directories. A span without tables gets a pair of zero tables appended
// just before its first grain. A child's new grains start from the parent's
// bytes, and the parent is never written.
#pragma once
#include <cstdint>

#include "image/legacy_vmdk_image.h"

// Makes the extent files of an opened disk writable. ERR_OPEN_FAILED.
int LegacyVmdkImageWriteEnable(LegacyVmdkImage* r);

// One extent: [offset, offset + count) of its own range. The parent form
// fills new grains from `parent` (zeros when null) at `base` + their
// offset in the extent.
int LegacySparseExtentWrite(LegacySparseExtent* e, uint64_t offset, uint32_t count, const void* data);
int LegacySparseExtentWriteWithParent(LegacySparseExtent* e, ImageHandle* parent, uint64_t base, uint64_t offset,
                                      uint32_t count, const void* data);

// The type writes: ERR_OUT_OF_RANGE beyond the disk, then each extent's part.
int LegacyVmdkMonolithicImageWrite(LegacyVmdkImage* r, uint64_t offset, uint32_t count, const void* data);
int LegacyVmdkSplitImageWrite(LegacyVmdkImage* r, uint64_t offset, uint32_t count, const void* data);
int LegacyVmdkMonolithicChildImageWrite(LegacyVmdkImage* r, uint64_t offset, uint32_t count, const void* data);
int LegacyVmdkSplitChildImageWrite(LegacyVmdkImage* r, uint64_t offset, uint32_t count, const void* data);
