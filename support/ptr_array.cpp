/*
 * Growable array of pointers kept in one block of items. PtrArrayPush grows it through
 * PtrArrayReserve, which allocates a larger block, copies the used entries and frees the old
 * block. The accessors do no bounds check: an index must be below count, and PtrArrayLast needs a
 * count above zero. PtrArrayFree returns the array to PtrArrayInit's empty state.
 */
#include "support/ptr_array.h"

#include "support/memory.h"

void PtrArrayInit(PtrArray* a) {
  a->items = nullptr;
  a->count = 0;
  a->capacity = 0;
}

uint32_t PtrArrayCount(const PtrArray* a) { return a->count; }
void* PtrArrayAt(const PtrArray* a, uint32_t index) { return a->items[index]; }
void PtrArraySet(PtrArray* a, uint32_t index, void* p) { a->items[index] = p; }
void* PtrArrayLast(const PtrArray* a) { return a->items[a->count - 1]; }

bool PtrArrayReserve(PtrArray* a, uint32_t n) {
  uint64_t cap;
  if (!a->items) {
    // The first block holds at least 16 pointers, so small arrays grow only once early on.
    cap = n < 16 ? 16 : n;
  } else {
    if (a->capacity >= n) return true;
    // Doubling in 64 bits cannot wrap; the loop ends since cap >= 16 grows each step.
    cap = a->capacity ? a->capacity : 16;
    while (cap < n) cap *= 2;
    if (cap > UINT32_MAX) cap = UINT32_MAX;
  }
  // On a 32-bit host, UINT32_MAX pointers cannot be sized in size_t; the array is then left as it
  // was.
  if (cap > SIZE_MAX / sizeof(void*)) return false;
  void** items = static_cast<void**>(MemAlloc(size_t(cap) * sizeof(void*)));
  if (!items) return false;
  if (a->items) {
    MemCopy(items, a->items, size_t(a->count) * sizeof(void*));
    MemFree(a->items);
  }
  a->items = items;
  a->capacity = uint32_t(cap);
  return true;
}

bool PtrArrayPush(PtrArray* a, void* p) {
  // At UINT32_MAX, count + 1 would wrap to 0 and the reservation would wrongly succeed.
  if (a->count == UINT32_MAX) return false;
  if (!PtrArrayReserve(a, a->count + 1)) return false;
  a->items[a->count++] = p;
  return true;
}

void PtrArrayFree(PtrArray* a) {
  MemFree(a->items);
  PtrArrayInit(a);
}
