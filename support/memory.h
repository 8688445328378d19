// Allocation pair of subsystems 1-3 and small arithmetic helpers.
#pragma once
#include <cstddef>
#include <cstdint>

void* MemAlloc(size_t size);
void MemFree(void* ptr);
void MemCopy(void* dst, const void* src, size_t size);

bool IsAllZero(const void* bytes, uint32_t count);
// Ceiling division without overflow; callers reject b == 0.
int64_t CeilDiv64(int64_t a, int64_t b);
uint32_t CeilDiv32(uint32_t a, uint32_t b);
uint64_t CeilDivU64(uint64_t a, uint64_t b);
bool IsPowerOfTwo(uint32_t x);
// Slots of a direct-mapped cache of `items` things of slotBytes each: as many as
// fit in budgetBytes, at most maxSlots and items, at least 1.
uint32_t CacheSlotCount(uint64_t slotBytes, uint64_t budgetBytes, uint32_t maxSlots, uint32_t items);
