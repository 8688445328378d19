// Hard-disk images of PC emulators: the disk's sectors behind a fixed header
// (HDI, THD, NHD, "VHD1.00") or a headerless file recognised by its size
// (RAW_66M, RAW_HN). All keep a RawImage.
#pragma once
#include "image/raw_image.h"

int HdiImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int ThdImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int NhdImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int Hdd100ImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int Raw66MImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int RawHnImageOpen(RawImage* r, const char* path, bool readOnly, ParentChain* namedBy);

inline void HdiImageClose(RawImage* r) { RawImageClose(r); }
inline void ThdImageClose(RawImage* r) { RawImageClose(r); }
inline void NhdImageClose(RawImage* r) { RawImageClose(r); }
inline void Hdd100ImageClose(RawImage* r) { RawImageClose(r); }
inline void Raw66MImageClose(RawImage* r) { RawImageClose(r); }
inline void RawHnImageClose(RawImage* r) { RawImageClose(r); }

// Open table entries.
int OpenAsHdi(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsThd(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsNhd(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsHdd100(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsRaw66M(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int OpenAsRawHn(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
