#include "support/memory.h"

#include <cstdlib>
#include <cstring>

#include "support/test_seams.h"

int g_memAllocFailAfter = 0;

void* MemAlloc(size_t size) {
  if (g_memAllocFailAfter > 0 && --g_memAllocFailAfter == 0) return nullptr;
  // malloc(0) may return null; keep "null means failure" unambiguous.
  return std::malloc(size ? size : 1);
}

void MemFree(void* ptr) { std::free(ptr); }

void MemCopy(void* dst, const void* src, size_t size) {
  if (size) std::memcpy(dst, src, size);
}

bool IsAllZero(const void* bytes, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // Zero first byte, and every byte equal to the one before it: one memcmp
  // pass, which is quick even over a large copy buffer.
  return count == 0 || (p[0] == 0 && std::memcmp(p, p + 1, count - 1) == 0);
}

int64_t CeilDiv64(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Round up only when the true quotient is positive and inexact.
  if (a % b != 0 && ((a < 0) == (b < 0))) ++q;
  return q;
}

uint32_t CeilDiv32(uint32_t a, uint32_t b) { return a / b + (a % b != 0); }
uint64_t CeilDivU64(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

bool IsPowerOfTwo(uint32_t x) { return (x & (x - 1)) == 0; }

uint32_t CacheSlotCount(uint64_t slotBytes, uint64_t budgetBytes, uint32_t maxSlots, uint32_t items) {
  uint64_t slots = slotBytes ? budgetBytes / slotBytes : maxSlots;
  if (slots > maxSlots) slots = maxSlots;
  if (slots > items) slots = items;
  return slots ? uint32_t(slots) : 1;
}
