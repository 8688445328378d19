// The stretches of a volume (blocks, clusters) that their owners have named,
// to find a stretch named twice. Every writer of these file systems gives a
// block at most one owner, so on a sound volume no two claims meet: not two
// blocks of one directory's or file's map, nor the directory storage of two
// folders of one walk. A map or folder that names blocks again would make the
// readers list or read them again, without end on a few blocks of image.
//
// Every claim is checked against all earlier ones at once. The claims are kept
// as a few recent rows, checked one by one, and sorted levels of at most
// BLOCK_CLAIMS_RECENT * 2^k rows each, searched by halving, so n claims cost
// O(n log^2 n) and memory in step with the stretches claimed.
#pragma once
#include <cstdint>

struct BlockClaim {
  uint64_t first;  // block or cluster number, in the unit of the one who claims
  uint64_t count;
};

const uint32_t BLOCK_CLAIMS_RECENT = 32;
const uint32_t BLOCK_CLAIMS_LEVELS = 58;  // 32 * 2^58 rows: more than any memory holds

// Zero it ({}) before the first claim; free it with BlockClaimsFree.
struct BlockClaims {
  BlockClaim recent[BLOCK_CLAIMS_RECENT];  // the latest claims, in the order made
  uint32_t recentCount;
  BlockClaim* levels[BLOCK_CLAIMS_LEVELS];  // owned; sorted by block, disjoint, touching rows folded
  uint64_t levelCounts[BLOCK_CLAIMS_LEVELS];
};

// Claims blocks [first, first + count); a count of 0 claims nothing.
// ERR_BAD_LAYOUT when any of them was claimed before (or the stretch runs past
// 2^64), ERR_NO_MEMORY; after a failure nothing of the stretch is claimed.
int BlockClaimsAdd(BlockClaims* claims, uint64_t first, uint64_t count);
void BlockClaimsFree(BlockClaims* claims);
