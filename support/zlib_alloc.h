// zlib allocation callbacks: every inflate stream of the program allocates
// through MemAlloc / MemFree (so tests can make its allocations fail).
#pragma once
#include <zlib.h>

// zalloc: MemAlloc of items x size bytes. A product that does not fit in 32
// bits gives null (zlib then reports Z_MEM_ERROR) instead of a short block.
voidpf ZlibAllocCallback(voidpf opaque, uInt items, uInt size);
// zfree: MemFree of the address.
void ZlibFreeCallback(voidpf opaque, voidpf address);

// Sets the stream's allocation functions to the two above with a null
// opaque value; the other fields are left for the caller.
void ZlibStreamUseProgramAlloc(z_stream* stream);
