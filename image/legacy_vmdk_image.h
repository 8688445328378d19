// The older sparse VMDK reader, types 1 to 4: a single "KDMV" file whose
// embedded descriptor says "monolithicSparse" (1), a descriptor file of at
// most 1024 bytes naming "twoGbMaxExtentSparse" extents (2), and the same
// two with a parent named by "parentFileNameHint" (3, 4). No detection road
// reaches them; they open only by explicit type.
#pragma once
#include <cstdint>

#include "image/grain_disk.h"
#include "image/image.h"
#include "image/legacy_sparse_extent.h"
#include "image/legacy_vmdk_descriptor.h"

struct ParentChain;

// One record serves all four types: the extents (one for types 1 and 3)
// and, for types 3 and 4, the parent.
GRAIN_DISK_NAMED_OPERATIONS(LegacyVmdkImage, LegacySparseExtent)

int LegacyVmdkMonolithicImageOpen(LegacyVmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVmdkSplitImageOpen(LegacyVmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVmdkMonolithicChildImageOpen(LegacyVmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int LegacyVmdkSplitChildImageOpen(LegacyVmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);

// The opens from a descriptor parsed elsewhere (the base parser's record for
// types 1 and 2, the child parser's for 3 and 4): the steps after the
// parse, without the create type, hardware version, adapter and extent
// count checks. The record's names must stay valid during the call; path is
// the image file (types 1, 3) or the descriptor file (2, 4), which need not
// exist. ERR_BAD_FORMAT for a record without extent lines or with more than
// LEGACY_DESCRIPTOR_MAX_EXTENTS. Nothing in the program calls them.
int LegacyVmdkMonolithicImageOpenParsed(LegacyVmdkImage* r, const char* path, bool readOnly,
                                        const LegacyVmdkDescriptor* d);
int LegacyVmdkSplitImageOpenParsed(LegacyVmdkImage* r, const char* path, bool readOnly,
                                   const LegacyVmdkDescriptor* d);
int LegacyVmdkMonolithicChildImageOpenParsed(LegacyVmdkImage* r, const char* path, bool readOnly,
                                             const LegacyVmdkDescriptor* d);
int LegacyVmdkSplitChildImageOpenParsed(LegacyVmdkImage* r, const char* path, bool readOnly,
                                        const LegacyVmdkDescriptor* d);

// Table entries.
int OpenAsLegacyVmdkMonolithic(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsLegacyVmdkSplit(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsLegacyVmdkMonolithicChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsLegacyVmdkSplitChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
