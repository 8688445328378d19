#include "fs/ntfs/ntfs_runlist.h"

#include "support/memory.h"

namespace {
// Largest field the mapping pairs may hold: a 64-bit value.
const uint32_t MAX_FIELD_BYTES = 8;

// An n-byte little-endian field (n at most 8).
uint64_t ReadField(const uint8_t* p, uint32_t n) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < n; ++i) value |= uint64_t(p[i]) << (8 * i);
  return value;
}
}  // namespace

bool NtfsParseRunList(const uint8_t* bytes, uint32_t limit, NtfsRun* runs, uint32_t* count) {
  uint32_t pos = 0;
  int64_t lcn = 0;
  uint32_t n = *count;
  for (;;) {
    if (pos >= limit) return false;
    uint8_t header = bytes[pos++];
    if (header == 0) break;
    uint32_t lengthSize = header & 0x0F;
    uint32_t offsetSize = header >> 4;
    if (lengthSize == 0 || lengthSize > MAX_FIELD_BYTES || offsetSize > MAX_FIELD_BYTES) return false;
    if (limit - pos < lengthSize + offsetSize) return false;
    // Writers store lengths as signed numbers, so 2^31 clusters and more take
    // five bytes; the value must still fit a run's 32-bit count.
    uint64_t length = ReadField(bytes + pos, lengthSize);
    pos += lengthSize;
    if (length == 0 || length > 0xFFFFFFFFu) return false;
    uint32_t runLcn = NTFS_SPARSE_LCN;
    if (offsetSize != 0) {
      uint64_t raw = ReadField(bytes + pos, offsetSize);
      pos += offsetSize;
      // Sign-extend from the top bit of the last byte.
      if (offsetSize < 8 && (bytes[pos - 1] & 0x80)) raw |= ~uint64_t(0) << (8 * offsetSize);
      int64_t delta = int64_t(raw);
      // The new LCN must lie in 0 .. 0xFFFFFFFE; tested before adding, so a
      // 64-bit delta cannot overflow.
      if (delta < -lcn || delta >= int64_t(NTFS_SPARSE_LCN) - lcn) return false;
      lcn += delta;
      runLcn = uint32_t(lcn);
    }
    if (n == 0xFFFFFFFFu) return false;
    if (runs) {
      runs[n].lcn = runLcn;
      runs[n].clusterCount = uint32_t(length);
    }
    ++n;
  }
  *count = n;
  return true;
}

NtfsRun* NtfsDecodeRunList(const uint8_t* bytes, uint32_t limit, uint32_t* count, bool* noMemory) {
  if (noMemory) *noMemory = false;
  uint32_t n = 0;
  if (!NtfsParseRunList(bytes, limit, nullptr, &n)) return nullptr;
  NtfsRun* runs = static_cast<NtfsRun*>(MemAlloc(sizeof(NtfsRun) * (n ? n : 1)));
  if (!runs) {
    if (noMemory) *noMemory = true;
    return nullptr;
  }
  uint32_t filled = 0;
  NtfsParseRunList(bytes, limit, runs, &filled);
  *count = n;
  return runs;
}

uint64_t NtfsRunClusters(const NtfsRun* runs, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += runs[i].clusterCount;
  return total;
}
