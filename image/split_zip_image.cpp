// The compressed reader of split image sets: one zlib stream over the
// pieces' data, decompressed forward as requests come in.
#include <cstring>

#include "image/image_geometry.h"
#include "image/split_image_set.h"
#include "support/memory.h"
#include "support/zlib_alloc.h"

// Covers bytes start to start+length of the set. started turns true only after inflateInit
// succeeds, so InflateStreamClose calls inflateEnd only on a stream zlib initialized.
int InflateStreamOpen(InflateStream* s, SplitSet* set, uint64_t start, uint64_t length) {
  s->set = set;
  s->next = start;
  s->end = start + length;
  s->started = s->ended = false;
  s->failure = 0;
  memset(&s->zs, 0, sizeof s->zs);
  s->input = static_cast<uint8_t*>(MemAlloc(SPLIT_INFLATE_BUFFER));
  if (!s->input) return ERR_NO_MEMORY;
  ZlibStreamUseProgramAlloc(&s->zs);
  s->zs.next_in = s->input;
  s->zs.avail_in = 0;
  int z = inflateInit(&s->zs);
  if (z != Z_OK) return z == Z_MEM_ERROR ? ERR_NO_MEMORY : ERR_BAD_FORMAT;
  s->started = true;
  return 0;
}

// Fills all count bytes or fails. When zlib has used up its input, the next at most
// SPLIT_INFLATE_BUFFER bytes are read from the set, so the last read stops exactly at end; inflate
// then runs again until the output is full.
int InflateStreamRead(InflateStream* s, uint8_t* out, uint32_t count) {
  // A recorded failure is returned again without touching the stream.
  if (s->failure) return s->failure;
  s->zs.next_out = out;
  s->zs.avail_out = count;
  int rc = 0;
  while (s->zs.avail_out > 0 && rc == 0) {
    // Set by an earlier pass: the compressed data finished while output was still wanted.
    if (s->ended) {
      rc = ERR_BAD_FORMAT;  // the stream ended before the disk did
      break;
    }
    if (s->zs.avail_in == 0) {
      if (s->next == s->end) {
        rc = ERR_BAD_FORMAT;  // the pieces ended inside the stream
        break;
      }
      uint64_t left = s->end - s->next;
      uint32_t n = left < SPLIT_INFLATE_BUFFER ? uint32_t(left) : SPLIT_INFLATE_BUFFER;
      rc = SplitSetRead(s->set, s->next, n, s->input);
      if (rc != 0) break;
      s->next += n;
      s->zs.next_in = s->input;
      s->zs.avail_in = n;
    }
    int z = inflate(&s->zs, Z_NO_FLUSH);
    if (z == Z_STREAM_END)
      s->ended = true;
    else if (z == Z_MEM_ERROR)
      rc = ERR_NO_MEMORY;
    else if (z != Z_OK)
      rc = ERR_BAD_FORMAT;
  }
  // Bytes already taken from the stream cannot be given back: a failure sticks.
  s->failure = rc;
  return rc;
}

void InflateStreamClose(InflateStream* s) {
  if (s->started) inflateEnd(&s->zs);
  MemFree(s->input);
  s->input = nullptr;
  s->started = false;
}

SplitZipImage* SplitZipImageNew() { return static_cast<SplitZipImage*>(MemAlloc(sizeof(SplitZipImage))); }

void SplitZipImageInit(SplitZipImage* z) {
  SplitSetInit(&z->set);
  z->geometry = ImageGeometry{0, 0, 0, 0};
  memset(&z->inflate, 0, sizeof z->inflate);
  z->windowStart = 0;
  z->windowLength = 0;
  z->window = nullptr;
}

// The set's whole length is one inflate stream starting at 0. On any failure both the stream and
// the set are closed, and geometry is stored only on success.
int SplitZipImageOpen(SplitZipImage* z, const char* listPath, bool readOnly) {
  int rc = SplitSetOpen(&z->set, listPath, readOnly, SPLIT_KIND_ZLIB);
  if (rc != 0) return rc;
  ImageGeometry g;
  SplitSetGeometry(&z->set, &g);
  rc = GeometryIsSane(&g) ? InflateStreamOpen(&z->inflate, &z->set, 0, z->set.totalLength) : ERR_BAD_FORMAT;
  if (rc != 0) {
    InflateStreamClose(&z->inflate);
    SplitSetClose(&z->set);
    return rc;
  }
  z->geometry = g;
  return 0;
}

// Reads only go forward from the window, because the stream cannot rewind. With a window of
// 1000..1512, a read of 100 at 1200 is a plain copy. A read of 300 at 1400 keeps 112 bytes and
// inflates 188 more. A read at 900 gets ERR_OUT_OF_RANGE.
int SplitZipImageRead(SplitZipImage* z, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&z->geometry))) return ERR_OUT_OF_RANGE;
  uint64_t windowEnd = z->windowStart + z->windowLength;
  if (offset < z->windowStart || offset > windowEnd) return ERR_OUT_OF_RANGE;
  // At most windowLength, an earlier count, so the cast loses nothing.
  uint32_t kept = uint32_t(windowEnd - offset);
  if (count <= kept) {
    if (count) memcpy(buffer, z->window + (offset - z->windowStart), count);
    return 0;
  }
  // The request becomes the window: the old window's tail, then new bytes.
  uint8_t* next = static_cast<uint8_t*>(MemAlloc(count));
  if (!next) return ERR_NO_MEMORY;
  if (kept) memcpy(next, z->window + (offset - z->windowStart), kept);
  int rc = InflateStreamRead(&z->inflate, next + kept, count - kept);
  // The old window stays, but the stream's failure sticks for later reads.
  if (rc != 0) {
    MemFree(next);
    return rc;
  }
  // The window is swapped only after inflate succeeds.
  MemFree(z->window);
  z->window = next;
  z->windowStart = offset;
  z->windowLength = count;
  memcpy(buffer, next, count);
  return 0;
}

void SplitZipImageGetGeometry(const SplitZipImage* z, ImageGeometry* out) { *out = z->geometry; }

// Init afterwards returns every field to its empty state.
void SplitZipImageClose(SplitZipImage* z) {
  InflateStreamClose(&z->inflate);
  SplitSetClose(&z->set);
  MemFree(z->window);
  SplitZipImageInit(z);
}

// Writes are always refused.
int SplitZipImageWrite(SplitZipImage*, uint64_t, uint32_t, const void*) { return ERR_OUT_OF_RANGE; }
