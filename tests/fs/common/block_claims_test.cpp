// The claims of volume stretches: each claim is checked against every earlier
// one at once, whether they still sit among the recent rows or were settled
// into the sorted levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fs/block_claims.h"
#include "image/error_code.h"
#include "support/test_seams.h"

namespace {
struct Claim {
  uint64_t first;
  uint64_t count;
  int expected;
};

// Recent rows (fewer than BLOCK_CLAIMS_RECENT) and rows that settled.
TEST(BlockClaims, RefuseEveryStretchThatMeetsAnEarlierOne) {
  const Claim cases[] = {
      {100, 10, 0},
      {110, 5, 0},                       // continues the last claim
      {90, 10, 0},                       // ends where the first begins
      {114, 1, ERR_BAD_LAYOUT},          // last block of the grown claim
      {89, 2, ERR_BAD_LAYOUT},           // straddles the start of [90, 115)
      {50, 100, ERR_BAD_LAYOUT},         // covers them all
      {115, 0, 0},                       // nothing
      {UINT64_MAX, 2, ERR_BAD_LAYOUT},   // runs past 2^64
      {UINT64_MAX - 1, 1, 0},
      {0, 1, 0},
  };
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled" : "recent");
    BlockClaims claims = {};
    // Far-off claims between the cases push each case's row out of the recent
    // rows into a level before the next case is checked.
    uint64_t farOff = 1000000000;
    auto pushOut = [&] {
      for (uint32_t i = 0; settled && i < BLOCK_CLAIMS_RECENT; ++i, farOff += 2) {
        ASSERT_EQ(BlockClaimsAdd(&claims, farOff, 1), 0);
      }
    };
    for (const Claim& c : cases) {
      EXPECT_EQ(BlockClaimsAdd(&claims, c.first, c.count), c.expected) << c.first << "+" << c.count;
      pushOut();
    }
    BlockClaimsFree(&claims);
  }
}

// Thousands of random stretches against a plain map of the blocks: a claim is
// refused exactly when one of its blocks was claimed before, and a refused
// claim takes nothing.
TEST(BlockClaims, AgreeWithABlockMapOverManyClaims) {
  const uint64_t kBlocks = 200000;
  std::mt19937_64 random(12345);
  std::vector<bool> taken(kBlocks, false);
  BlockClaims claims = {};
  int accepted = 0, refused = 0;
  for (int i = 0; i < 40000; ++i) {
    uint64_t first = random() % (kBlocks - 64);
    uint64_t count = 1 + random() % (i % 7 == 0 ? 64 : 4);
    bool free = true;
    for (uint64_t b = first; b < first + count; ++b) free = free && !taken[b];
    int rc = BlockClaimsAdd(&claims, first, count);
    ASSERT_EQ(rc, free ? 0 : ERR_BAD_LAYOUT) << i << ": " << first << "+" << count;
    if (free)
      for (uint64_t b = first; b < first + count; ++b) taken[b] = true;
    (free ? accepted : refused) += 1;
  }
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
  BlockClaimsFree(&claims);
}

// Claims in disk order fold into one row: a map of a million blocks in order
// takes no memory for its rows.
TEST(BlockClaims, ClaimsInDiskOrderStayOneRow) {
  BlockClaims claims = {};
  for (uint64_t b = 0; b < 1000000; ++b) ASSERT_EQ(BlockClaimsAdd(&claims, 7 + b, 1), 0);
  EXPECT_EQ(claims.recentCount, 1u);
  for (uint32_t k = 0; k < BLOCK_CLAIMS_LEVELS; ++k) EXPECT_EQ(claims.levelCounts[k], 0u);
  EXPECT_EQ(BlockClaimsAdd(&claims, 500000, 1), ERR_BAD_LAYOUT);
  BlockClaimsFree(&claims);
}

// A settle that finds no memory claims nothing and loses nothing: the claims
// made before are still refused, and the stretch can be claimed once memory
// returns.
TEST(BlockClaims, NoMemoryChangesNothing) {
  BlockClaims claims = {};
  for (uint64_t i = 0; i < 5 * BLOCK_CLAIMS_RECENT; ++i) ASSERT_EQ(BlockClaimsAdd(&claims, 10 * i, 1), 0);
  // The recent rows are full: the next claim that does not continue the last
  // settles them.
  ASSERT_EQ(claims.recentCount, BLOCK_CLAIMS_RECENT);
  g_memAllocFailAfter = 1;
  EXPECT_EQ(BlockClaimsAdd(&claims, 5, 1), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  for (uint64_t i = 0; i < 5 * BLOCK_CLAIMS_RECENT; ++i) EXPECT_EQ(BlockClaimsAdd(&claims, 10 * i, 1), ERR_BAD_LAYOUT);
  EXPECT_EQ(BlockClaimsAdd(&claims, 5, 1), 0);
  EXPECT_EQ(BlockClaimsAdd(&claims, 5, 1), ERR_BAD_LAYOUT);
  BlockClaimsFree(&claims);
}
}  // namespace
