// Host file access at 64-bit offsets. Every image format reads only through ReadAt.
#pragma once
#include <cstdint>
#include <cstdio>

typedef FILE* FileHandle;

// Test hook: when set to n > 0, the n-th following ReadAt call fails.
extern int g_readAtFailAfter;
// Test hook: ReadAt calls so far (host reads of the image layer).
extern uint64_t g_readAtCalls;

bool FileOpen(const char* path, bool readOnly, FileHandle* out);
// For paths that come from inside an image (parents, extents, companion files):
// read-only, and only a regular file (a FIFO or device must not hang or be read).
bool FileOpenRegular(const char* path, FileHandle* out);
bool FileCreate(const char* path, FileHandle* out);
bool ReadAt(FileHandle f, uint64_t offset, uint32_t count, void* buffer);
bool WriteAt(FileHandle f, uint64_t offset, uint32_t count, const void* data);
bool GetFileSize64(FileHandle f, uint64_t* size);
int FileClose(FileHandle f);
bool GetFileSizeByPath(const char* path, uint64_t* size);
bool FileExists(const char* path);
// Device and inode of an open file, to spot a chain that opens one file twice.
bool FileIdentity(FileHandle f, uint64_t* device, uint64_t* inode);

// Splits a NUL-terminated path at its last '/' and its file name's last '.'.
// Each output (may be null) must hold strlen(path) + 1 bytes.
void SplitPath(const char* path, char* dir, char* base, char* ext);
// strcmp, or an ASCII-only case-insensitive compare (locale independent).
int CompareNames(const char* a, const char* b, bool caseSensitive);
