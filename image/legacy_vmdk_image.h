// The older sparse VMDK reader, types 1 to 4: a single "KDMV" file whose
// embedded descriptor says "monolithicSparse" (1), a descriptor file of at
// most 1024 bytes naming "twoGbMaxExtentSparse" extents (2), and the same
// two with a parent named by "parentFileNameHint" (3, 4). No detection road
// reaches them; they open only by explicit type.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/legacy_sparse_extent.h"

struct ParentChain;

// One record serves all four types.
struct LegacyVmdkImage {
  ImageGeometry geometry;
  uint32_t extentCount;
  LegacySparseExtent* extents;  // owned
  ImageHandle* parent;          // owned; types 3 and 4
};

LegacyVmdkImage* LegacyVmdkImageNew();
void LegacyVmdkImageInit(LegacyVmdkImage* r);
int LegacyVmdkMonolithicImageOpen(LegacyVmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVmdkSplitImageOpen(LegacyVmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVmdkMonolithicChildImageOpen(LegacyVmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVmdkSplitChildImageOpen(LegacyVmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVmdkImageRead(LegacyVmdkImage* r, uint64_t offset, uint32_t count, void* buffer);
void LegacyVmdkImageGetGeometry(const LegacyVmdkImage* r, ImageGeometry* out);
void LegacyVmdkImageClose(LegacyVmdkImage* r);

// Table entries.
int OpenAsLegacyVmdkMonolithic(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsLegacyVmdkSplit(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsLegacyVmdkMonolithicChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsLegacyVmdkSplitChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVmdkImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void LegacyVmdkImageGeometryEntry(void* record, ImageGeometry* out);
void LegacyVmdkImageCloseEntry(void* record);
