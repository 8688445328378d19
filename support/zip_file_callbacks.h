// minizip's file-function table over the program's host file layer, so that
// the zip reader reaches archives only through FileOpen / ReadAt.
#pragma once
#include <cstdint>

#include <minizip/ioapi.h>

#include "support/host_file.h"

// One open archive file: allocated by the open callback, freed by close.
struct ZipFileStream {
  FileHandle file;
  uint64_t position;  // the stream's own position; every transfer seeks to it
  int32_t error;      // 0, or -1 after a failed transfer, size query or seek
};

// Fills open, read, write, tell, seek, close and error with the callbacks
// below and sets a null opaque value (which every callback ignores).
void ZipFileFuncsFill(zlib_filefunc_def* table);

// Mode bits of minizip: 1 read, 2 write, 4 existing file, 8 create. Read only
// opens read-only; with "existing" read-write; with "create" a new file.
// Null when the mode asks for none of these or the file does not open.
voidpf ZipFileStreamOpen(voidpf opaque, const char* fileName, int mode);
// Bytes read at the position (cut at the end of the file), 0 on a failed
// read, all ones when the file size is unknown.
uLong ZipFileStreamRead(voidpf opaque, voidpf stream, void* buffer, uLong size);
uLong ZipFileStreamWrite(voidpf opaque, voidpf stream, const void* data, uLong size);
// The low 32 bits of the position; -1 for a null stream.
long ZipFileStreamTell(voidpf opaque, voidpf stream);
// Origin 0 from the start, 1 from the position, 2 back from the end: 0 or -1.
long ZipFileStreamSeek(voidpf opaque, voidpf stream, uLong offset, int origin);
int ZipFileStreamClose(voidpf opaque, voidpf stream);
int ZipFileStreamError(voidpf opaque, voidpf stream);
