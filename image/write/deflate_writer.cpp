/*
 * Streams a zlib-compressed copy of an image byte range. Open checks the range and level,
 * allocates the input buffer and starts deflate; each Produce refills that buffer from ImageRead
 * when zlib has drained it and deflates into the caller's output; Close ends deflate and frees the
 * buffer, and Open calls it on its own failures.
 */
#include "image/write/deflate_writer.h"

#include <cstring>

#include "image/image_geometry.h"
#include "support/memory.h"
#include "support/zlib_alloc.h"

int DeflateWriterOpen(DeflateWriter* w, ImageHandle* image, uint64_t start, uint64_t length, int level) {
  memset(w, 0, sizeof *w);
  w->image = image;
  w->input = nullptr;
  ImageGeometry g;
  ImageGetGeometry(image, &g);
  uint64_t size = GeometryByteSize(&g);
  // Comparing against size - start keeps start + length from overflowing; start equal to size with
  // length 0 is an empty range.
  if (start > size || length > size - start) return ERR_OUT_OF_RANGE;
  if (level != Z_DEFAULT_COMPRESSION && (level < 0 || level > 9)) return ERR_OUT_OF_RANGE;
  w->next = start;
  w->end = start + length;
  w->input = static_cast<uint8_t*>(MemAlloc(DEFLATE_WRITER_PIECE));
  if (!w->input) return ERR_NO_MEMORY;
  ZlibStreamUseProgramAlloc(&w->zs);
  w->zs.next_in = w->input;
  w->zs.avail_in = 0;
  int z = deflateInit(&w->zs, level);
  if (z != Z_OK) {
    DeflateWriterClose(w);
    return z == Z_MEM_ERROR ? ERR_NO_MEMORY : ERR_BAD_FORMAT;
  }
  w->started = true;
  return 0;
}

int DeflateWriterProduce(DeflateWriter* w, uint8_t* out, uint32_t capacity, uint32_t* produced) {
  *produced = 0;
  if (w->failure) return w->failure;
  if (w->finished) return 0;
  w->zs.next_out = out;
  w->zs.avail_out = capacity;
  int rc = 0;
  while (w->zs.avail_out > 0 && rc == 0 && !w->finished) {
    // A piece is read only once zlib has taken all of the last one; e.g. a 5 MiB range is read as
    // 2, 2 and 1 MiB.
    if (w->zs.avail_in == 0 && w->next < w->end) {
      uint64_t left = w->end - w->next;
      uint32_t n = left < DEFLATE_WRITER_PIECE ? uint32_t(left) : DEFLATE_WRITER_PIECE;
      rc = ImageRead(w->image, w->next, n, w->input);
      if (rc != 0) break;
      w->next += n;
      w->zs.next_in = w->input;
      w->zs.avail_in = n;
    }
    // Once the last piece is read every call asks for Z_FINISH, and deflate may return Z_OK
    // several times while output space runs out before Z_STREAM_END.
    int z = deflate(&w->zs, w->next == w->end ? Z_FINISH : Z_NO_FLUSH);
    if (z == Z_STREAM_END)
      w->finished = true;
    else if (z == Z_BUF_ERROR)
      break;  // no progress possible now; never loop on it
    else if (z == Z_MEM_ERROR)
      rc = ERR_NO_MEMORY;
    else if (z != Z_OK)
      rc = ERR_BAD_FORMAT;
  }
  *produced = capacity - w->zs.avail_out;
  // Input already taken into the stream cannot be given back: a failure sticks.
  w->failure = rc;
  return rc;
}

void DeflateWriterClose(DeflateWriter* w) {
  if (w->started) deflateEnd(&w->zs);
  MemFree(w->input);
  w->input = nullptr;
  w->started = false;
  w->finished = false;
}
