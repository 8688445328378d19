#include "support/host_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_seams.h"

int g_readAtFailAfter = 0;
int g_writeAtFailAfter = 0;
uint64_t g_readAtCalls = 0;

bool FileOpen(const char* path, bool readOnly, FileHandle* out) {
  FILE* f = fopen64(path, readOnly ? "rb" : "r+b");
  if (!f) return false;
  *out = f;
  return true;
}

bool FileOpenRegular(const char* path, FileHandle* out) {
  // O_NONBLOCK so that opening a FIFO cannot block; the type is then checked on
  // the descriptor itself, so a swap between check and open cannot slip through.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return false;
  }
  *out = f;
  return true;
}

bool FileCreate(const char* path, FileHandle* out) {
  FILE* f = fopen64(path, "w+b");
  if (!f) return false;
  *out = f;
  return true;
}

// Reads and writes go to the descriptor at their own offsets (pread, pwrite):
// one system call per transfer, no seek and no stream buffer that would read
// ahead or keep stale bytes. Nothing reads or writes the stream itself.
namespace {
// Repeats `transfer(fd, bytes, count, offset)` until count bytes are moved;
// false on an error or when it moves nothing (the end of the file).
template <typename Bytes, typename Transfer>
bool TransferAt(FileHandle f, uint64_t offset, uint32_t count, Bytes* bytes, Transfer transfer) {
  if (offset > uint64_t(INT64_MAX) || count > uint64_t(INT64_MAX) - offset) return false;
  int fd = fileno(f);
  while (count > 0) {
    ssize_t n = transfer(fd, bytes, count, off64_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    offset += uint64_t(n);
    count -= uint32_t(n);
  }
  return true;
}
}  // namespace

bool ReadAt(FileHandle f, uint64_t offset, uint32_t count, void* buffer) {
  ++g_readAtCalls;
  if (g_readAtFailAfter > 0 && --g_readAtFailAfter == 0) return false;
  return TransferAt(f, offset, count, static_cast<uint8_t*>(buffer), pread64);
}

bool WriteAt(FileHandle f, uint64_t offset, uint32_t count, const void* data) {
  if (g_writeAtFailAfter > 0 && --g_writeAtFailAfter == 0) return false;
  return TransferAt(f, offset, count, static_cast<const uint8_t*>(data), pwrite64);
}

// By seeking to the end, which also gives the size of a block device.
bool GetFileSize64(FileHandle f, uint64_t* size) {
  if (fseeko64(f, 0, SEEK_END) != 0) return false;
  off64_t pos = ftello64(f);
  if (pos < 0) return false;
  *size = uint64_t(pos);
  return true;
}

int FileClose(FileHandle f) { return fclose(f); }

bool GetFileSizeByPath(const char* path, uint64_t* size) {
  struct stat64 st;
  if (stat64(path, &st) != 0) return false;
  *size = uint64_t(st.st_size);
  return true;
}

bool FileExists(const char* path) {
  struct stat64 st;
  return stat64(path, &st) == 0;
}

bool FileIdentity(FileHandle f, uint64_t* device, uint64_t* inode) {
  struct stat64 st;
  if (fstat64(fileno(f), &st) != 0) return false;
  *device = uint64_t(st.st_dev);
  *inode = uint64_t(st.st_ino);
  return true;
}

void SplitPath(const char* path, char* dir, char* base, char* ext) {
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (dir) {
    size_t n = slash ? size_t(name - path) : 0;
    memcpy(dir, path, n);
    dir[n] = 0;
  }
  const char* dot = strrchr(name, '.');
  if (base) {
    size_t n = dot ? size_t(dot - name) : strlen(name);
    memcpy(base, name, n);
    base[n] = 0;
  }
  if (ext) {
    if (dot)
      strcpy(ext, dot + 1);
    else
      ext[0] = 0;
  }
}

static int AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int CompareNames(const char* a, const char* b, bool caseSensitive) {
  if (caseSensitive) return strcmp(a, b);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    int d = AsciiLower(*p) - AsciiLower(*q);
    if (d != 0 || *p == 0) return d;
  }
}
