#include "support/zip_file_callbacks.h"

#include "support/memory.h"

namespace {

enum {
  ZIP_MODE_READ = 1,
  ZIP_MODE_READ_WRITE_MASK = 3,
  ZIP_MODE_EXISTING = 4,
  ZIP_MODE_CREATE = 8,
};

ZipFileStream* AsStream(voidpf stream) { return static_cast<ZipFileStream*>(stream); }

// ReadAt and WriteAt move at most 32 bits at a time.
uint32_t ClampToU32(uLong size) { return size > UINT32_MAX ? UINT32_MAX : uint32_t(size); }

}  // namespace

void ZipFileFuncsFill(zlib_filefunc_def* table) {
  table->zopen_file = ZipFileStreamOpen;
  table->zread_file = ZipFileStreamRead;
  table->zwrite_file = ZipFileStreamWrite;
  table->ztell_file = ZipFileStreamTell;
  table->zseek_file = ZipFileStreamSeek;
  table->zclose_file = ZipFileStreamClose;
  table->zerror_file = ZipFileStreamError;
  table->opaque = nullptr;
}

voidpf ZipFileStreamOpen(voidpf, const char* fileName, int mode) {
  if (!fileName) return nullptr;
  // The program only ever reads archives: a request to write or create one is
  // refused, so no open through these callbacks can change a file.
  if ((mode & ZIP_MODE_READ_WRITE_MASK) != ZIP_MODE_READ) return nullptr;
  FileHandle file = nullptr;
  bool opened = FileOpen(fileName, true, &file);
  if (!opened) return nullptr;
  ZipFileStream* s = static_cast<ZipFileStream*>(MemAlloc(sizeof(ZipFileStream)));
  if (!s) {
    FileClose(file);
    return nullptr;
  }
  s->file = file;
  s->position = 0;
  s->error = 0;
  return s;
}

uLong ZipFileStreamRead(voidpf, voidpf stream, void* buffer, uLong size) {
  ZipFileStream* s = AsStream(stream);
  if (!s) return 0;
  uint64_t fileSize;
  if (!GetFileSize64(s->file, &fileSize)) {
    s->error = -1;
    return uLong(-1);
  }
  // Written so that position + size cannot wrap.
  uint64_t left = s->position < fileSize ? fileSize - s->position : 0;
  uint32_t count = ClampToU32(size);
  if (count > left) count = uint32_t(left);
  if (count == 0) return 0;
  if (!ReadAt(s->file, s->position, count, buffer)) {
    s->error = -1;
    return 0;
  }
  s->position += count;
  return count;
}

uLong ZipFileStreamWrite(voidpf, voidpf stream, const void*, uLong) {
  // Streams are opened read-only; nothing is ever written.
  ZipFileStream* s = AsStream(stream);
  if (s) s->error = -1;
  return 0;
}

long ZipFileStreamTell(voidpf, voidpf stream) {
  ZipFileStream* s = AsStream(stream);
  if (!s) return -1;
  return long(uint32_t(s->position));
}

long ZipFileStreamSeek(voidpf, voidpf stream, uLong offset, int origin) {
  ZipFileStream* s = AsStream(stream);
  if (!s) return -1;
  uint64_t fileSize;
  if (!GetFileSize64(s->file, &fileSize)) {
    s->error = -1;
    return -1;
  }
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: s->position = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: s->position += offset; break;
    case ZLIB_FILEFUNC_SEEK_END:
      // The offset counts back from the end; one beyond the start is refused
      // rather than wrapped to a position near 2^64.
      if (offset > fileSize) {
        s->error = -1;
        return -1;
      }
      s->position = fileSize - offset;
      break;
    default: return -1;
  }
  return 0;
}

int ZipFileStreamClose(voidpf, voidpf stream) {
  ZipFileStream* s = AsStream(stream);
  if (!s) return -1;
  FileClose(s->file);
  MemFree(s);
  return 0;
}

int ZipFileStreamError(voidpf, voidpf stream) {
  ZipFileStream* s = AsStream(stream);
  return s ? s->error : -1;
}
