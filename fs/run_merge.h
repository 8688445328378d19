// Extent lists cut a stretch of the disk wherever the format's extent length
// ends or the allocator chose: rows that continue each other (in the file and
// on disk) are folded together once at open, so a stretch is one image read.
#pragma once
#include <cstdint>

// `join(last, row)` extends *last by row and returns true when row continues
// it, else returns false. Returns the number of rows kept at the front.
template <typename Row, typename Join>
uint32_t MergeContinuingRows(Row* rows, uint32_t count, Join join) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (kept == 0 || !join(&rows[kept - 1], rows[i])) rows[kept++] = rows[i];
  return kept;
}
