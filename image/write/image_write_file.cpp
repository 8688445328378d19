/*
 * Sends every image-file open and write through one place, with a countdown that can force a
 * chosen write to fail.
 */
#include "image/write/image_write_file.h"

int g_imageWriteFailAfter = 0;

bool ImageWriteOpen(const char* path, FileHandle* out) { return FileOpen(path, false, out); }

bool ImageWriteAt(FileHandle f, uint64_t offset, uint32_t count, const void* data) {
  // With n set, the counter drops on each call and only the call that reaches zero fails; later
  // calls write normally.
  if (g_imageWriteFailAfter > 0 && --g_imageWriteFailAfter == 0) return false;
  return WriteAt(f, offset, count, data);
}
