// Tables of little-endian u32 entries stored one after another in an image
// file (block tables, catalogs, cluster tables), loaded whole into memory.
#pragma once
#include <cstdint>

#include "support/host_file.h"

// Entries per host read.
const uint32_t U32_TABLE_READ_ENTRIES = 65536;

// An uncleared array of `count` entries (MemAlloc), or null.
uint32_t* U32TableAlloc(uint64_t count);

// Reads `count` entries at `offset` into `out`, converted to host order, one
// host read per U32_TABLE_READ_ENTRIES entries. False when a read fails (then
// `out` holds part of the table).
bool ReadU32Table(FileHandle f, uint64_t offset, uint32_t count, uint32_t* out);
