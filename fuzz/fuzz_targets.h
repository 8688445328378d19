// One function per fuzz target; each takes one input and returns 0. The
// libFuzzer entry (fuzz/fuzz_entry.cpp) and the replay test call them.
#pragma once
#include <cstddef>
#include <cstdint>

int FuzzImageOne(const uint8_t* data, size_t size);
int FuzzVolumeOne(const uint8_t* data, size_t size);
int FuzzFatOne(const uint8_t* data, size_t size);
int FuzzExfatOne(const uint8_t* data, size_t size);
int FuzzExt2One(const uint8_t* data, size_t size);
int FuzzNtfsOne(const uint8_t* data, size_t size);
int FuzzXfsOne(const uint8_t* data, size_t size);
int FuzzHfsOne(const uint8_t* data, size_t size);

struct FuzzTarget {
  const char* name;  // folder name under fuzz/corpus and fuzz/regressions
  int (*run)(const uint8_t* data, size_t size);
};
extern const FuzzTarget FUZZ_TARGETS[];
extern const size_t FUZZ_TARGET_COUNT;
