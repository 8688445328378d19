// IMG_VMDK: a VMDK disk described by a text descriptor (a file of its own,
// or embedded in a monolithic sparse extent). The descriptor's extents lie
// back to back in the virtual disk; a child disk reads what it does not
// hold from the parent image its descriptor names.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/vmdk_descriptor.h"
#include "image/vmdk_flat_extent.h"
#include "image/vmdk_sparse_extent.h"

struct ParentChain;

// What an open does with the parent of a child disk.
enum {
  VMDK_PARENT_REQUIRED = 0,  // the parent must open (the only policy the program uses)
  VMDK_PARENT_OPTIONAL = 1,  // a parent that fails to open is dropped
  VMDK_PARENT_IGNORED = 2,   // no parent is opened; a base disk is refused
};

struct VmdkImage {
  ImageGeometry geometry;
  uint32_t extentCount;
  uint32_t flat;                    // which array is used
  VmdkSparseExtent* sparseExtents;  // owned (sparse layouts)
  VmdkFlatExtent* flatExtents;      // owned (flat layouts)
  uint8_t parentMissing;            // a child opened without its parent
  ImageHandle* parent;              // owned; the parent or a view of it
  VmdkInflater inflater;            // shared by the compressed extents: stream and inflated grains
};

VmdkImage* VmdkImageNew();
void VmdkImageInit(VmdkImage* r);
// Opens the image at path with `descriptor` as scratch (owned by the
// caller). extentPaths, when not null, holds one path per extent line that
// replaces the file the descriptor names for it (the program passes none).
// On failure the record is closed and cleared.
int VmdkImageOpen(VmdkImage* r, const char* path, bool readOnly, const TextView* extentPaths,
                  VmdkDescriptor* descriptor, int parentPolicy, ParentChain* namedBy);
// The same with a descriptor allocated for the open.
int VmdkImageOpenGeneral(VmdkImage* r, const char* path, bool readOnly, const TextView* extentPaths,
                         int parentPolicy, ParentChain* namedBy);
int VmdkImageOpenWithPolicy(VmdkImage* r, const char* path, bool readOnly, int parentPolicy, ParentChain* namedBy);
// With extent paths and the parent required.
int VmdkImageOpenWithExtentPaths(VmdkImage* r, const char* path, bool readOnly, const TextView* extentPaths,
                                 ParentChain* namedBy);
int VmdkImageOpenStrict(VmdkImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int VmdkImageRead(VmdkImage* r, uint64_t offset, uint32_t count, void* buffer);
void VmdkImageGetGeometry(const VmdkImage* r, ImageGeometry* out);
void VmdkImageClose(VmdkImage* r);

// Table entries of IMG_VMDK and the "vmdk" extension candidate.
int OpenAsVmdk(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsVmdkWithPolicy(ImageHandle* h, const char* path, bool readOnly, int parentPolicy, ParentChain* namedBy);
int VmdkImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void VmdkImageGeometryEntry(void* record, ImageGeometry* out);
void VmdkImageCloseEntry(void* record);
