#include "fs/ntfs/ntfs_runlist.h"

#include "support/memory.h"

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
    if (lengthSize == 0 || lengthSize > 4 || offsetSize > 4) return false;
    if (limit - pos < lengthSize + offsetSize) return false;
    uint32_t length = 0;
    for (uint32_t i = 0; i < lengthSize; ++i) length |= uint32_t(bytes[pos + i]) << (8 * i);
    pos += lengthSize;
    if (length == 0) return false;
    uint32_t runLcn = NTFS_SPARSE_LCN;
    if (offsetSize != 0) {
      uint32_t raw = 0;
      for (uint32_t i = 0; i < offsetSize; ++i) raw |= uint32_t(bytes[pos + i]) << (8 * i);
      pos += offsetSize;
      int64_t delta;
      if (bytes[pos - 1] & 0x80) {
        // Sign-extend from the top bit of the last byte.
        uint64_t ext = uint64_t(raw) | (~uint64_t(0) << (8 * offsetSize));
        delta = int64_t(ext);
      } else {
        delta = int64_t(raw);
      }
      lcn += delta;
      if (lcn < 0 || lcn >= int64_t(NTFS_SPARSE_LCN)) return false;
      runLcn = uint32_t(lcn);
    }
    if (n == 0xFFFFFFFFu) return false;
    if (runs) {
      runs[n].lcn = runLcn;
      runs[n].clusterCount = length;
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
