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

#include "image/parent_chain.h"
#include "image/raw_image.h"
#include "support/text_buffer.h"
#include "support/text_search.h"
#include "support/text_view.h"

namespace {

enum { MXI_MAX_SIZE = 256 };

// Lines 2 to 6 in order: data offset, total, heads, sectors per track, bytes
// per sector. Every line but the sixth must be followed by more text; the
// sixth by nothing but its own line break.
bool ParseDescriptor(TextView text, uint32_t values[5]) {
  TextView line;
  if (!Utf8SplitLine(text, &line, &text)) return false;
  if (line.length < 3 || memcmp(line.data, "MXI", 3) != 0) return false;
  for (int i = 0; i < 4; ++i)
    if (!Utf8SplitLine(text, &line, &text) || !Utf8ParseUInt32(line, &values[i])) return false;
  return !Utf8SplitLine(text, &line, &text) && Utf8ParseUInt32(line, &values[4]);
}

// Directory + base name + ".mxi": replaces the extension of the image's name,
// or is appended to a name without one.
bool DescriptorPath(const char* imagePath, char* out, uint32_t capacity) {
  size_t length = strlen(imagePath);
  if (length >= capacity) return false;
  TextView dir, base;
  Utf8SplitExtension(MakeTextView(imagePath, uint32_t(length)), &dir, &base, nullptr);
  TextBuffer b;
  TextBufferInit(&b, out, 0, capacity);
  return TextBufferAppendTwo(&b, dir, base) && TextBufferAppend(&b, MakeTextView(".mxi", 4)) &&
         Utf8BufferTerminate(&b);
}

}  // namespace

int MxiImageOpen(RawImage* r, const char* imagePath, bool readOnly, ParentChain* namedBy) {
  char path[IMAGE_PATH_CAPACITY];
  if (!DescriptorPath(imagePath, path, sizeof path)) return ERR_OUT_OF_RANGE;
  FileHandle f;
  // The descriptor belongs to the image it describes, which namedBy's image
  // named; it is checked like that image's own files.
  ParentChain self{namedBy, 0, 0, namedBy ? namedBy->depth + 1 : 1, 0, false};
  // Without a descriptor detection goes on with the next format.
  if (ParentChainOpenCompanion(namedBy ? &self : nullptr, path, &f) != 0) return ERR_OUT_OF_RANGE;
  char bytes[MXI_MAX_SIZE];
  uint64_t size;
  int32_t nul;
  uint32_t v[5];
  int rc = 0;
  if (!GetFileSize64(f, &size))
    rc = ERR_SIZE_UNKNOWN;
  else if (size > MXI_MAX_SIZE)
    rc = ERR_BAD_FORMAT;
  else if (!ReadAt(f, 0, uint32_t(size), bytes))
    rc = ERR_READ_FAILED;
  else if (!Utf8FindCharChecked(bytes, uint32_t(size), TextEmpty(), &nul) ||
           !ParseDescriptor(MakeTextView(bytes, nul == TEXT_NOT_FOUND ? uint32_t(size) : uint32_t(nul)), v))
    rc = ERR_BAD_FORMAT;
  FileClose(f);
  if (rc != 0) return rc;
  return RawImageOpenWithGeometry(r, imagePath, readOnly, v[0], ImageGeometry{v[1], v[2], v[3], v[4]}, namedBy);
}
