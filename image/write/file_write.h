// The file layer of the write side: images are opened read-only by the
// image library, and a writer turns the files of an opened image writable
// here, one file at a time.
#pragma once
#include "support/host_file.h"

// Replaces *f by a read-write stream on the same regular file (reopened
// through the process's own descriptor, so no path is looked up again). On
// failure *f stays as it was. False when the file is not a regular file or
// cannot be opened for writing.
bool FileReopenForWrite(FileHandle* f);

// Opens an existing image file by path for reading and writing (never
// creates one).
bool ImageWriteOpen(const char* path, FileHandle* out);

// Writes a u32 little-endian at `position`.
bool WriteLe32At(FileHandle f, uint64_t position, uint32_t value);
