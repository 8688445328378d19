// "COWD" sparse disks, types 5 to 8: a split set of pieces (the named file
// and its siblings "<base>-NN.<ext>", NN from 02), with or without a
// parent, or a single file, with or without a parent. A parent is named in
// the (first) header and opened as an image of any format; what the disk
// does not hold reads from it, or as zeros without one.
#pragma once
#include <cstdint>

#include "image/cowd_piece.h"
#include "image/grain_disk.h"
#include "image/image.h"

struct ParentChain;

// One record serves all four types: the pieces (one for the single-file
// types) and, for types 6 and 8, the parent.
GRAIN_DISK_NAMED_OPERATIONS(CowdImage, CowdPiece)

// The opens of types 5 (set), 6 (set with parent), 7 (single file) and 8
// (single file with parent). A failed open leaves the record closed.
int CowdSetImageOpen(CowdImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int CowdSetChildImageOpen(CowdImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int CowdImageOpen(CowdImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int CowdChildImageOpen(CowdImage* r, const char* path, bool readOnly, ParentChain* namedBy);

// The name of piece `index` (from 0; index 0 is the path itself) of the set
// named by path: "<base>-NN.<ext>" with NN = index + 1, the extension cut at
// the file name's last '.'. False when it does not fit `capacity` bytes.
bool CowdSiblingName(const char* path, uint32_t index, char* out, uint32_t capacity);

// Table entries.
int OpenAsCowdSet(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsCowdSetChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsCowd(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsCowdChild(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
