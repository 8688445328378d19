// Opening the files that an image names: parents, underlying images, extents
// and companion data files.
//
// Names read from an image are resolved against the directory of the image
// that holds them. Files reached that way must be regular files (a FIFO or a
// device must neither hang nor be read), and no file may appear twice on one
// chain (same device and inode), so an image that names itself, or two that
// name each other, fail with ERR_BAD_FORMAT instead of recursing. A chain
// holds at most PARENT_CHAIN_MAX_DEPTH images, the top one included; a
// deeper one fails with ERR_CHAIN_TOO_DEEP, which every open on the way up
// passes on unchanged and which ends format detection: the files are images,
// so none of them may be taken for a raw disk instead.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"

enum {
  PARENT_CHAIN_MAX_DEPTH = 255,
  IMAGE_PATH_CAPACITY = 4096,  // bytes, terminator included
};

// One image file on the way from the image the caller opened down to the
// image being opened. An open keeps the link of its own file (on its stack)
// while it opens the images that file names; the links point back towards
// the top image.
struct ParentChain {
  ParentChain* namedBy;  // the link of the image that named this file; null at the top
  uint64_t device;
  uint64_t inode;
  uint32_t depth;        // 1 for the image the caller opened
  uint32_t refusals;     // chain rules broken below this link so far
  bool known;            // device and inode were determined
};

// Opens an image's own file, always read-only. With namedBy null the caller
// chose the path (FileOpen, any kind of file). Otherwise the path came from
// inside an image: FileOpenRegular, the depth limit (ERR_CHAIN_TOO_DEEP) and
// the identity check (ERR_BAD_FORMAT) apply. A file that cannot be opened is ERR_OPEN_FAILED.
// On success *self describes the file; pass self to the opens of the files it
// names.
int ParentChainOpenFile(ParentChain* namedBy, const char* path, FileHandle* out, ParentChain* self);

// Opens a file whose path is derived from or named by an image as part of
// that image itself (an extent, a piece, a companion data file, a
// descriptor). It must be a regular file (FileOpenRegular), read-only; with
// self set it must also not be one of the files of the images that named
// self's image. self is null for an image the caller chose.
int ParentChainOpenCompanion(ParentChain* self, const char* path, FileHandle* out);

// Device and inode of one of the files an image is made of.
struct FileId {
  uint64_t device;
  uint64_t inode;
};

// Opens one of the several files an image is made of (the pieces of a split
// set, the extents of a VMDK descriptor) as ParentChainOpenCompanion does.
// No file may serve twice: one that is among the `count` opened before
// (their identities in seen[0..count)) is refused with ERR_BAD_FORMAT, and
// so is self's own file unless ownFileAllowed; a refused file is closed. On
// success the file's identity goes to seen[count].
int ParentChainOpenPart(ParentChain* self, const char* path, bool ownFileAllowed, FileId* seen, uint32_t count,
                        FileHandle* out);

// The length of the zero-terminated name at the start of a fixed-size field;
// ERR_BAD_FORMAT when the field holds no zero byte.
int ParentChainFieldName(const uint8_t* field, uint32_t fieldLength, uint32_t* nameLength);

// Composes the directory of holderPath (with its '/') and the name into out
// (capacity bytes, terminator included). ERR_BAD_FORMAT for an empty name, a
// name holding a zero byte, or a result that does not fit.
int ParentChainResolve(const char* holderPath, const char* name, uint32_t nameLength, char* out,
                      uint32_t capacity);

// Opens an image named by the image of `self` into the empty handle `out`,
// read-only: by format detection (parent policy 0), as exactly `type`, or as
// a raw file with the given geometry. The depth and identity rules are
// checked before anything is detected; a chain rule broken anywhere further
// down turns a failed detection into ERR_BAD_FORMAT.
int ParentChainOpenImage(ParentChain* self, const char* path, ImageHandle* out);
int ParentChainOpenImageAs(ParentChain* self, const char* path, int32_t type, ImageHandle* out);
int ParentChainOpenRaw(ParentChain* self, const char* path, uint32_t dataOffset, ImageGeometry geometry,
                      ImageHandle* out);

// ParentChainOpenImage into a new handle, *out (the caller's from then on);
// a failed open leaves nothing allocated and *out untouched. ERR_NO_MEMORY
// or the open's own code.
int ParentChainOpenNewImage(ParentChain* self, const char* path, ImageHandle** out);
