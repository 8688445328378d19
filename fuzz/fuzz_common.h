// Shared pieces of the fuzz targets: every input is written to a scratch file
// and opened through the normal file layer, and every walk is bounded so that
// a large declared size cannot make one input slow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image.h"

// Bounds of one input's walk.
constexpr uint32_t FUZZ_MAX_DIRECTORIES = 64;      // directories listed per volume
constexpr uint32_t FUZZ_MAX_FILES = 256;           // files opened per volume
constexpr uint64_t FUZZ_MAX_FILE_BYTES = 1u << 20; // read from one file
constexpr uint64_t FUZZ_MAX_TOTAL_BYTES = 8u << 20; // read per input
constexpr uint64_t FUZZ_MAX_LISTING_BYTES = 256u << 20; // listing records per directory

// The scratch folder of this process ($MOX_FUZZ_TMP, else /dev/shm, else
// /tmp, plus "mox-fuzz-<pid>"), created on first use and removed at exit.
const std::string& FuzzScratchDir();
// Writes bytes to FuzzScratchDir()/name and returns the path ("" on failure).
std::string FuzzWriteFile(const char* name, const uint8_t* data, size_t size);

// Opens the bytes as a raw disk of 512-byte sectors (whole sectors only).
// False when the input holds no whole sector or the open fails.
bool FuzzOpenRawDisk(const uint8_t* data, size_t size, ImageHandle** image);
void FuzzCloseImage(ImageHandle* image);

// Prints what a walk does when MOX_FUZZ_VERBOSE is set (to check seeds).
void FuzzTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Read sizes a walk cycles through, so piece boundaries fall everywhere.
uint32_t FuzzPieceSize(uint32_t index);

// Byte budget shared by the reads of one input.
struct FuzzBudget {
  uint64_t bytesLeft = FUZZ_MAX_TOTAL_BYTES;
  uint32_t directoriesLeft = FUZZ_MAX_DIRECTORIES;
  uint32_t filesLeft = FUZZ_MAX_FILES;
};

// How many bytes of a file of `size` bytes to read under the budget (and
// takes them from it).
uint64_t FuzzTakeFileBytes(FuzzBudget* budget, uint64_t size);

// Allocates a listing array of `count` records of `recordSize` bytes through
// MemAlloc, or null when the count is 0 or beyond the per-directory bound.
void* FuzzAllocListing(uint64_t count, size_t recordSize);

// Opens the usage map of `kind` over sectors [0, sectorCount) of the image as
// the volume list's detection does, asks it about the whole stretch and a
// few windows (into bit maps of exactly the needed size), and closes it.
void FuzzUsageMap(ImageHandle* image, int32_t kind, uint32_t sectorCount);
