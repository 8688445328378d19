// The check of every grain table of a grain map at open (GrainMapCheckTables).
//
// Directory entries may name one table many times (a disk whose spans are
// all empty can share one table of zeros), and the redundant directory may
// name the same tables as the main one. Every distinct table sector is read
// once. The rule "the table named by twin[t] equals the one named by
// directory[t]" links table sectors into sets whose tables must all be equal;
// each set is checked against its first (lowest) sector, which gives the
// same answer as comparing every pair (equality is transitive).
#include <algorithm>
#include <cstring>

#include "image/grain_map.h"
#include "image/u32_table.h"
#include "support/memory.h"

namespace {

const uint32_t NO_NEXT = 0xFFFFFFFFu;

// Work arrays of one check, all owned.
struct TableSets {
  uint32_t* sectors;  // the distinct table sectors, ascending
  uint32_t count;
  uint32_t* link;     // towards the set's first sector; link[i] == i for that one
  uint32_t* next;     // the set's next member after i, ascending, or NO_NEXT
  uint32_t* held;     // the table of the set being checked
  uint32_t* other;    // a member's table
};

void FreeSets(TableSets* s) {
  MemFree(s->sectors);
  MemFree(s->link);
  MemFree(s->next);
  MemFree(s->held);
  MemFree(s->other);
}

uint32_t IndexOf(const TableSets* s, uint32_t sector) {
  return uint32_t(std::lower_bound(s->sectors, s->sectors + s->count, sector) - s->sectors);
}

uint32_t First(TableSets* s, uint32_t i) {
  while (s->link[i] != i) {
    s->link[i] = s->link[s->link[i]];
    i = s->link[i];
  }
  return i;
}

// The first sector of a set is its lowest: the higher first gives way.
void Join(TableSets* s, uint32_t a, uint32_t b) {
  a = First(s, a);
  b = First(s, b);
  if (a < b)
    s->link[b] = a;
  else
    s->link[a] = b;
}

// Checks the zero rule and that every table named lies in the file; no reads.
int CheckEntries(const GrainMap* m, const uint32_t* twin, bool zeroAllowed) {
  for (uint32_t t = 0; t < m->directoryEntries; ++t) {
    uint32_t sector = m->directory[t];
    uint32_t copy = twin ? twin[t] : sector;
    if (sector == 0 || copy == 0) {
      if (!zeroAllowed || sector != copy) return ERR_BAD_FORMAT;
      continue;
    }
    if (!GrainInFile(sector, GRAIN_TABLE_BYTES, m->fileSize) || !GrainInFile(copy, GRAIN_TABLE_BYTES, m->fileSize))
      return ERR_BAD_FORMAT;
  }
  return 0;
}

// Collects the distinct sectors of both directories and joins the two that
// each entry pairs.
int BuildSets(const GrainMap* m, const uint32_t* twin, TableSets* s) {
  uint32_t n = m->directoryEntries;
  s->sectors = U32TableAlloc(uint64_t(n) * (twin ? 2 : 1));
  if (!s->sectors) return ERR_NO_MEMORY;
  uint32_t count = 0;
  for (uint32_t t = 0; t < n; ++t) {
    if (m->directory[t] == 0) continue;
    s->sectors[count++] = m->directory[t];
    if (twin) s->sectors[count++] = twin[t];
  }
  std::sort(s->sectors, s->sectors + count);
  s->count = uint32_t(std::unique(s->sectors, s->sectors + count) - s->sectors);
  s->link = U32TableAlloc(s->count);
  s->next = U32TableAlloc(s->count);
  s->held = U32TableAlloc(GRAIN_TABLE_ENTRIES);
  s->other = U32TableAlloc(GRAIN_TABLE_ENTRIES);
  if (!s->link || !s->next || !s->held || !s->other) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < s->count; ++i) {
    s->link[i] = i;
    s->next[i] = NO_NEXT;
  }
  for (uint32_t t = 0; twin && t < n; ++t)
    if (m->directory[t] != 0) Join(s, IndexOf(s, m->directory[t]), IndexOf(s, twin[t]));
  // Chain every member right behind its set's first sector, from the highest
  // down, so each chain runs in ascending order.
  for (uint32_t i = s->count; i-- > 0;) {
    uint32_t first = First(s, i);
    if (first == i) continue;
    s->next[i] = s->next[first];
    s->next[first] = i;
  }
  return 0;
}

bool ReadTable(const GrainMap* m, uint32_t sector, uint32_t* out) {
  return ReadU32Table(m->file, uint64_t(sector) * SECTOR_SIZE, GRAIN_TABLE_ENTRIES, out);
}

// Reads each set's tables, compares them with its first, keeps the largest
// grain sector and puts the set's table in the cache slots of the low
// directory entries that name one of its sectors.
int CheckSets(GrainMap* m, TableSets* s, int readFailCode, uint32_t* largest) {
  // The directory entries of the cache slots, by the first sector of their set.
  // (Slot t holds table t: there are at most as many slots as tables.)
  uint64_t* fill = static_cast<uint64_t*>(MemAlloc(sizeof(uint64_t) * m->cacheSlots));
  if (!fill) return ERR_NO_MEMORY;
  uint32_t fillCount = 0;
  for (uint32_t t = 0; t < m->cacheSlots; ++t)
    if (m->directory[t] != 0) fill[fillCount++] = uint64_t(First(s, IndexOf(s, m->directory[t]))) << 32 | t;
  std::sort(fill, fill + fillCount);
  int rc = 0;
  uint32_t f = 0;
  for (uint32_t i = 0; i < s->count && rc == 0; ++i) {
    if (s->link[i] != i) continue;  // checked with its set
    if (!ReadTable(m, s->sectors[i], s->held)) {
      rc = readFailCode;
      break;
    }
    for (uint32_t j = s->next[i]; j != NO_NEXT && rc == 0; j = s->next[j]) {
      if (!ReadTable(m, s->sectors[j], s->other))
        rc = readFailCode;
      else if (memcmp(s->held, s->other, GRAIN_TABLE_BYTES) != 0)
        rc = ERR_BAD_FORMAT;
    }
    for (uint32_t g = 0; g < GRAIN_TABLE_ENTRIES; ++g)
      if (s->held[g] > *largest) *largest = s->held[g];
    for (; f < fillCount && uint32_t(fill[f] >> 32) == i; ++f) {
      uint32_t t = uint32_t(fill[f]);
      memcpy(m->tables + size_t(t) * GRAIN_TABLE_ENTRIES, s->held, GRAIN_TABLE_BYTES);
      m->slotTable[t] = t;
    }
  }
  MemFree(fill);
  return rc;
}

}  // namespace

int GrainMapCheckTables(GrainMap* m, const uint32_t* twin, bool zeroAllowed, int readFailCode, uint32_t* largest) {
  *largest = 0;
  for (uint32_t slot = 0; slot < m->cacheSlots; ++slot) m->slotTable[slot] = GRAIN_NO_TABLE;
  int rc = CheckEntries(m, twin, zeroAllowed);
  if (rc != 0 || m->directoryEntries == 0) return rc;
  TableSets s;
  memset(&s, 0, sizeof s);
  rc = BuildSets(m, twin, &s);
  // Entries that share a table share its cache slot too: the cache needs no
  // more slots than there are groups of equal tables, which the file holds.
  uint32_t groups = 0;
  for (uint32_t i = 0; rc == 0 && i < s.count; ++i) groups += s.link[i] == i;
  if (rc == 0 && groups > 0 && groups < m->cacheSlots) rc = GrainMapSetCacheSlots(m, groups);
  if (rc == 0) rc = CheckSets(m, &s, readFailCode, largest);
  FreeSets(&s);
  if (rc != 0)
    for (uint32_t slot = 0; slot < m->cacheSlots; ++slot) m->slotTable[slot] = GRAIN_NO_TABLE;
  return rc;
}
