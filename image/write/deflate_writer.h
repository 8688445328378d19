// The writer side of the compressed split image sets: zlib deflate (RFC 1950
// stream) of a byte range of an opened image, read through ImageRead in
// pieces of at most 2 MiB. The caller takes the compressed bytes as they
// are produced.
#pragma once
#include <zlib.h>

#include <cstdint>

#include "image/image.h"

enum : uint32_t { DEFLATE_WRITER_PIECE = 2u << 20 };

struct DeflateWriter {
  ImageHandle* image;  // not owned
  uint64_t next;       // next image byte to read
  uint64_t end;        // end of the range
  uint8_t* input;      // owned, DEFLATE_WRITER_PIECE bytes
  z_stream zs;
  bool started;        // deflateInit succeeded
  bool finished;       // the whole stream has been produced
  int failure;         // first failure; every later call gives it again
};

// Sets up deflate at `level` (Z_DEFAULT_COMPRESSION or 0 to 9) over
// [start, start + length) of the image. ERR_OUT_OF_RANGE for a range beyond
// the image or another level; ERR_NO_MEMORY. On failure the writer is
// closed.
int DeflateWriterOpen(DeflateWriter* w, ImageHandle* image, uint64_t start, uint64_t length, int level);
// Produces up to `capacity` compressed bytes into out; *produced gets their
// number. 0 bytes produced means the stream is complete. Failures: an
// image read's code, ERR_NO_MEMORY, ERR_BAD_FORMAT (deflate refused).
int DeflateWriterProduce(DeflateWriter* w, uint8_t* out, uint32_t capacity, uint32_t* produced);
void DeflateWriterClose(DeflateWriter* w);
