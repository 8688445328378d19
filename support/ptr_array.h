// Growable array of pointers; owns its storage, never the pointed-to objects.
#pragma once
#include <cstdint>

struct PtrArray {
  void** items;
  uint32_t count;
  uint32_t capacity;
};

void PtrArrayInit(PtrArray* a);
uint32_t PtrArrayCount(const PtrArray* a);
void* PtrArrayAt(const PtrArray* a, uint32_t index);
void PtrArraySet(PtrArray* a, uint32_t index, void* p);
void* PtrArrayLast(const PtrArray* a);
bool PtrArrayReserve(PtrArray* a, uint32_t n);
bool PtrArrayPush(PtrArray* a, void* p);
void PtrArrayFree(PtrArray* a);
