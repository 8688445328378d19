/*
 * Hands zlib's allocation and release requests to the program's MemAlloc and MemFree, with no
 * opaque state.
 */
#include "support/zlib_alloc.h"

#include <cstdint>

#include "support/memory.h"

voidpf ZlibAllocCallback(voidpf, uInt items, uInt size) {
  // Multiplying in 64 bits keeps the product exact: 65536 x 65536 gives 2^32, which is refused
  // instead of wrapping to 0.
  uint64_t bytes = uint64_t(items) * size;
  if (bytes > UINT32_MAX) return Z_NULL;
  return MemAlloc(size_t(bytes));
}

void ZlibFreeCallback(voidpf, voidpf address) { MemFree(address); }

void ZlibStreamUseProgramAlloc(z_stream* stream) {
  stream->zalloc = ZlibAllocCallback;
  stream->zfree = ZlibFreeCallback;
  stream->opaque = Z_NULL;
}
