// Floppy images that are the disk's sectors behind a fixed header (FDI, the
// two NFD revisions) or a headerless file of one fixed size (the "rom" image).
// All keep a RawImage.
#pragma once
#include "image/raw_image.h"

int FdiImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int NfdR0ImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int NfdR1ImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int Raw512KImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);

inline void FdiImageClose(RawImage* r) { RawImageClose(r); }
inline void NfdR0ImageClose(RawImage* r) { RawImageClose(r); }
inline void NfdR1ImageClose(RawImage* r) { RawImageClose(r); }
inline void Raw512KImageClose(RawImage* r) { RawImageClose(r); }

// Open table entries.
int OpenAsFdi(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsNfdR0(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsNfdR1(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsRaw512K(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
