/*
 * Collects the volume-block ranges an inode's map claims and refuses any block claimed twice. Add
 * checks a new range against the last row at once, extends that row when the range follows it on
 * disk, and otherwise appends a row. Once enough rows pile up, Check sorts them, rejects overlaps,
 * folds touching rows and sets the next threshold to twice the rows kept.
 */
#include "fs/ext2/ext2_claims.h"

#include <algorithm>
#include <cstring>

#include "image/error_code.h"
#include "support/memory.h"

namespace {
const uint64_t FIRST_CHECK = 64;

int Grow(Ext2Claims* claims) {
  // Capacity doubles from 64 rows; the size check refuses a byte count that would not fit in
  // size_t.
  uint64_t capacity = claims->capacity ? claims->capacity * 2 : FIRST_CHECK;
  if (capacity > SIZE_MAX / sizeof(Ext2Claim)) return ERR_NO_MEMORY;
  Ext2Claim* grown = static_cast<Ext2Claim*>(MemAlloc(size_t(capacity) * sizeof(Ext2Claim)));
  if (!grown) return ERR_NO_MEMORY;
  if (claims->count) MemCopy(grown, claims->rows, size_t(claims->count) * sizeof(Ext2Claim));
  MemFree(claims->rows);
  claims->rows = grown;
  claims->capacity = capacity;
  return 0;
}
}  // namespace

int Ext2ClaimsAdd(Ext2Claims* claims, uint64_t first, uint64_t count) {
  if (claims->count > 0) {
    // Maps mostly name blocks in the order they lie on disk: the row before
    // is extended, or a repeat of it is seen at once.
    Ext2Claim& last = claims->rows[claims->count - 1];
    // Half-open ranges meet when each starts before the other ends: last [100, 110) and new [105,
    // 107) overlap, since 105 < 110 and 100 < 107.
    if (first < last.first + last.count && last.first < first + count) return ERR_BAD_LAYOUT;
    if (last.first + last.count == first) {
      last.count += count;
      return 0;
    }
  }
  if (claims->count == claims->capacity) {
    int rc = Grow(claims);
    if (rc != 0) return rc;
  }
  claims->rows[claims->count++] = {first, count};
  // A check runs only once count reaches both checkAt and 64, so a zeroed struct first checks at
  // 64 rows.
  if (claims->count < claims->checkAt || claims->count < FIRST_CHECK) return 0;
  return Ext2ClaimsCheck(claims);
}

int Ext2ClaimsCheck(Ext2Claims* claims) {
  Ext2Claim* rows = claims->rows;
  std::sort(rows, rows + claims->count,
            [](const Ext2Claim& a, const Ext2Claim& b) { return a.first < b.first; });
  uint64_t kept = 0;
  for (uint64_t i = 0; i < claims->count; ++i) {
    if (kept > 0) {
      Ext2Claim& last = rows[kept - 1];
      if (rows[i].first < last.first + last.count) return ERR_BAD_LAYOUT;
      if (rows[i].first == last.first + last.count) {
        last.count += rows[i].count;
        continue;
      }
    }
    rows[kept++] = rows[i];
  }
  claims->count = kept;
  // Keeping 40 rows puts the next check at 80, so each sort is paid for by as many rows added
  // since the last.
  claims->checkAt = kept * 2;
  return 0;
}

void Ext2ClaimsFree(Ext2Claims* claims) {
  MemFree(claims->rows);
  std::memset(claims, 0, sizeof(*claims));
}
