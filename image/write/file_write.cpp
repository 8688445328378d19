/*
 * Turns an image's read-only stream writable in place: it reopens through /proc/self/fd and checks
 * device and inode, so the new descriptor must be the same regular file.
 */
#include "image/write/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "support/byte_order.h"

bool FileReopenForWrite(FileHandle* f) {
  uint64_t device, inode;
  if (!FileIdentity(*f, &device, &inode)) return false;
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(*f));
  int fd = open(self, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode) {
    close(fd);
    return false;
  }
  FILE* w = fdopen(fd, "r+b");
  if (!w) {
    close(fd);
    return false;
  }
  // The old stream is closed only once the new one exists, so any failure leaves *f usable.
  FileClose(*f);
  *f = w;
  return true;
}

bool WriteLe32At(FileHandle f, uint64_t position, uint32_t value) {
  uint8_t bytes[4];
  WriteLe32(value, bytes);
  return WriteAt(f, position, sizeof bytes, bytes);
}

bool ImageWriteOpen(const char* path, FileHandle* out) { return FileOpen(path, false, out); }
