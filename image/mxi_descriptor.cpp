// The ".mxi" descriptor: a small text file beside a raw image that gives its
// layout, one value per line:
//   line 1  "MXI" at the start (the rest of the line is ignored)
//   line 2  data offset in bytes
//   line 3  total sectors
//   line 4  heads
//   line 5  sectors per track
//   line 6  bytes per sector (at most one line break may follow)
// Lines end with CR, LF or CR LF; numbers are decimal with optional blanks
// or tabs around them. The text ends at the first zero byte or at the end of
// the file, which is at most 256 bytes long.
#include <cstring>

#include "image/image_chain.h"
#include "image/raw_image.h"

namespace {

enum { MXI_MAX_SIZE = 256 };

struct Span {
  const char* p;
  uint32_t n;
};

// One well-formed UTF-8 character (RFC 3629) at p, at most `avail` bytes;
// its length, or 0 when it is invalid or cut off.
uint32_t Utf8CharLengthChecked(const uint8_t* p, uint32_t avail) {
  uint8_t c = p[0];
  if (c < 0x80) return 1;
  uint32_t n;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (avail < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (uint32_t i = 2; i < n; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return n;
}

// The text before the first zero byte, every character of it valid UTF-8.
bool TextBeforeNul(const uint8_t* bytes, uint32_t size, Span* text) {
  uint32_t pos = 0;
  while (pos < size && bytes[pos] != 0) {
    uint32_t n = Utf8CharLengthChecked(bytes + pos, size - pos);
    if (n == 0) return false;
    pos += n;
  }
  *text = Span{reinterpret_cast<const char*>(bytes), pos};
  return true;
}

// Splits off the first line; true when text follows the line break.
bool SplitLine(Span* rest, Span* line) {
  uint32_t i = 0;
  while (i < rest->n && rest->p[i] != '\r' && rest->p[i] != '\n') ++i;
  *line = Span{rest->p, i};
  if (i < rest->n) {
    if (rest->p[i] == '\r' && i + 1 < rest->n && rest->p[i + 1] == '\n') ++i;
    ++i;
  }
  *rest = Span{rest->p + i, rest->n - i};
  return rest->n != 0;
}

// Unsigned decimal between optional blanks and tabs. A value that does not
// fit 32 bits is refused rather than wrapped.
bool ParseU32(Span s, uint32_t* out) {
  while (s.n && (s.p[0] == ' ' || s.p[0] == '\t')) s = Span{s.p + 1, s.n - 1};
  while (s.n && (s.p[s.n - 1] == ' ' || s.p[s.n - 1] == '\t')) --s.n;
  if (s.n == 0) return false;
  uint64_t v = 0;
  for (uint32_t i = 0; i < s.n; ++i) {
    if (s.p[i] < '0' || s.p[i] > '9') return false;
    v = v * 10 + uint32_t(s.p[i] - '0');
    if (v > UINT32_MAX) return false;
  }
  *out = uint32_t(v);
  return true;
}

// Lines 2 to 6 in order: data offset, total, heads, sectors per track, bytes per sector.
bool ParseDescriptor(Span text, uint32_t values[5]) {
  Span line;
  if (!SplitLine(&text, &line)) return false;
  if (line.n < 3 || memcmp(line.p, "MXI", 3) != 0) return false;
  for (int i = 0; i < 4; ++i)
    if (!SplitLine(&text, &line) || !ParseU32(line, &values[i])) return false;
  return !SplitLine(&text, &line) && ParseU32(line, &values[4]);
}

// Directory + base name + ".mxi": replaces the extension of the image's name,
// or is appended to a name without one.
int DescriptorPath(const char* imagePath, char* out, uint32_t capacity) {
  const char* slash = strrchr(imagePath, '/');
  const char* name = slash ? slash + 1 : imagePath;
  const char* dot = strrchr(name, '.');
  size_t stem = dot ? size_t(dot - imagePath) : strlen(imagePath);
  if (stem + 5 > capacity) return ERR_OUT_OF_RANGE;
  memcpy(out, imagePath, stem);
  memcpy(out + stem, ".mxi", 5);
  return 0;
}

}  // namespace

int MxiImageOpen(RawImage* r, const char* imagePath, bool readOnly, ImageChain* namedBy) {
  char path[IMAGE_PATH_CAPACITY];
  int rc = DescriptorPath(imagePath, path, sizeof path);
  if (rc != 0) return rc;
  FileHandle f;
  // The descriptor describes an image named by namedBy's image, so it is
  // checked like that image's own files.
  ImageChain self{namedBy, 0, 0, namedBy ? namedBy->depth + 1 : 1, 0, false};
  // Without a descriptor detection goes on with the next format.
  if (ImageChainOpenCompanion(namedBy ? &self : nullptr, path, &f) != 0) return ERR_OUT_OF_RANGE;
  uint8_t bytes[MXI_MAX_SIZE];
  uint64_t size;
  Span text;
  uint32_t v[5];
  if (!GetFileSize64(f, &size))
    rc = ERR_SIZE_UNKNOWN;
  else if (size > MXI_MAX_SIZE)
    rc = ERR_BAD_FORMAT;
  else if (!ReadAt(f, 0, uint32_t(size), bytes))
    rc = ERR_READ_FAILED;
  else if (!TextBeforeNul(bytes, uint32_t(size), &text) || !ParseDescriptor(text, v))
    rc = ERR_BAD_FORMAT;
  FileClose(f);
  if (rc != 0) return rc;
  return RawImageOpenWithGeometry(r, imagePath, readOnly, v[0], ImageGeometry{v[1], v[2], v[3], v[4]}, namedBy);
}
