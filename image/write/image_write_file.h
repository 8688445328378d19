// The write side's one road to host files: every write into an image file
// goes through ImageWriteAt, so tests can make any of them fail.
#pragma once
#include <cstdint>

#include "support/host_file.h"

// Test hook: when set to n > 0, the n-th following ImageWriteAt call fails
// without writing.
extern int g_imageWriteFailAfter;

// Opens an existing image file for reading and writing (never creates one).
bool ImageWriteOpen(const char* path, FileHandle* out);
// Writes count bytes at offset; false on a failed or short write.
bool ImageWriteAt(FileHandle f, uint64_t offset, uint32_t count, const void* data);
