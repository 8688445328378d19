/*
 * Loads tables of little-endian 32-bit entries from a file, one host read per
 * U32_TABLE_READ_ENTRIES entries, converting each entry in place to host order.
 */
#include "image/u32_table.h"

#include "support/byte_order.h"
#include "support/memory.h"

uint32_t* U32TableAlloc(uint64_t count) { return static_cast<uint32_t*>(MemAlloc(size_t(count) * 4)); }

bool ReadU32Table(FileHandle f, uint64_t offset, uint32_t count, uint32_t* out) {
  for (uint32_t done = 0; done < count;) {
    uint32_t left = count - done;
    uint32_t n = left < U32_TABLE_READ_ENTRIES ? left : U32_TABLE_READ_ENTRIES;
    if (!ReadAt(f, offset + 4 * uint64_t(done), 4 * n, out + done)) return false;
    for (uint32_t i = done; i < done + n; ++i) out[i] = Le32ToHost(out[i]);
    done += n;
  }
  return true;
}
