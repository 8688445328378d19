#include "fs/block_claims.h"

#include <algorithm>
#include <cstring>

#include "image/error_code.h"
#include "support/memory.h"

namespace {
bool Meets(const BlockClaim& row, uint64_t first, uint64_t end) { return row.first < end && first < row.first + row.count; }

// Whether sorted, disjoint rows meet [first, end): only the last row starting
// at or before `first` and the row after it can.
bool LevelMeets(const BlockClaim* rows, uint64_t count, uint64_t first, uint64_t end) {
  const BlockClaim* after =
      std::upper_bound(rows, rows + count, first, [](uint64_t at, const BlockClaim& row) { return at < row.first; });
  if (after != rows && Meets(after[-1], first, end)) return true;
  return after != rows + count && Meets(*after, first, end);
}

// Moves the recent rows and every full level below the first empty one into
// that level, sorted and folded: one allocation, so a failure changes nothing.
int SettleRecent(BlockClaims* claims) {
  uint32_t empty = 0;
  uint64_t total = claims->recentCount;
  while (empty < BLOCK_CLAIMS_LEVELS && claims->levelCounts[empty] != 0) total += claims->levelCounts[empty++];
  if (empty == BLOCK_CLAIMS_LEVELS || total > SIZE_MAX / sizeof(BlockClaim)) return ERR_NO_MEMORY;
  BlockClaim* rows = static_cast<BlockClaim*>(MemAlloc(size_t(total) * sizeof(BlockClaim)));
  if (!rows) return ERR_NO_MEMORY;
  uint64_t n = claims->recentCount;
  MemCopy(rows, claims->recent, size_t(n) * sizeof(BlockClaim));
  for (uint32_t k = 0; k < empty; ++k) {
    MemCopy(rows + n, claims->levels[k], size_t(claims->levelCounts[k]) * sizeof(BlockClaim));
    n += claims->levelCounts[k];
    MemFree(claims->levels[k]);
    claims->levels[k] = nullptr;
    claims->levelCounts[k] = 0;
  }
  std::sort(rows, rows + n, [](const BlockClaim& a, const BlockClaim& b) { return a.first < b.first; });
  uint64_t kept = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (kept > 0 && rows[kept - 1].first + rows[kept - 1].count == rows[i].first)
      rows[kept - 1].count += rows[i].count;
    else
      rows[kept++] = rows[i];
  }
  claims->levels[empty] = rows;
  claims->levelCounts[empty] = kept;
  claims->recentCount = 0;
  return 0;
}
}  // namespace

int BlockClaimsAdd(BlockClaims* claims, uint64_t first, uint64_t count) {
  if (count == 0) return 0;
  if (first > UINT64_MAX - count) return ERR_BAD_LAYOUT;
  const uint64_t end = first + count;
  for (uint32_t i = 0; i < claims->recentCount; ++i)
    if (Meets(claims->recent[i], first, end)) return ERR_BAD_LAYOUT;
  for (uint32_t k = 0; k < BLOCK_CLAIMS_LEVELS; ++k)
    if (claims->levelCounts[k] != 0 && LevelMeets(claims->levels[k], claims->levelCounts[k], first, end))
      return ERR_BAD_LAYOUT;
  // Maps mostly name blocks in the order they lie on disk: the last claim grows.
  if (claims->recentCount > 0) {
    BlockClaim& last = claims->recent[claims->recentCount - 1];
    if (last.first + last.count == first) {
      last.count += count;
      return 0;
    }
  }
  if (claims->recentCount == BLOCK_CLAIMS_RECENT) {
    int rc = SettleRecent(claims);
    if (rc != 0) return rc;
  }
  claims->recent[claims->recentCount++] = {first, count};
  return 0;
}

void BlockClaimsFree(BlockClaims* claims) {
  for (uint32_t k = 0; k < BLOCK_CLAIMS_LEVELS; ++k) MemFree(claims->levels[k]);
  std::memset(claims, 0, sizeof(*claims));
}
