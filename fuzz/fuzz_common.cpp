/*
 * Scaffolding the fuzz targets share: a per-process scratch folder that inputs are written into, a
 * raw-disk open over such a file, a switchable trace, a cycle of read sizes, byte-budget
 * arithmetic and a usage-map exercise through the volume list. FuzzScratchDir creates the folder
 * on first use and registers its removal at exit, so the writers need no setup call; the budget
 * functions only subtract from a FuzzBudget the caller owns.
 */
#include "fuzz/fuzz_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "support/memory.h"
#include "volume/volume_list.h"

namespace {

// Empty until the first FuzzScratchDir call; RemoveScratch does nothing while it is empty.
std::string g_scratch;

void RemoveScratch() {
  if (g_scratch.empty()) return;
  if (DIR* d = opendir(g_scratch.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Only plain entries are unlinked; rmdir then removes the folder once it is empty.
      if (n != "." && n != "..") unlink((g_scratch + "/" + n).c_str());
    }
    closedir(d);
  }
  rmdir(g_scratch.c_str());
}

bool IsDirectory(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const std::string& FuzzScratchDir() {
  if (g_scratch.empty()) {
    const char* base = getenv("MOX_FUZZ_TMP");
    // A MOX_FUZZ_TMP that is unset or not an existing directory is ignored.
    if (!IsDirectory(base)) base = IsDirectory("/dev/shm") ? "/dev/shm" : "/tmp";
    // The pid keeps parallel fuzz processes from sharing one folder.
    g_scratch = std::string(base) + "/mox-fuzz-" + std::to_string(getpid());
    mkdir(g_scratch.c_str(), 0700);
    // Registered once, because this branch runs only while g_scratch is empty.
    atexit(RemoveScratch);
  }
  return g_scratch;
}

std::string FuzzWriteFile(const char* name, const uint8_t* data, size_t size) {
  std::string path = FuzzScratchDir() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return std::string();
  // A zero size skips fwrite, so data may be null for an empty input.
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  // fclose runs first so the file is closed even after a short write, and a failing close also
  // fails the write.
  ok = fclose(f) == 0 && ok;
  return ok ? path : std::string();
}

bool FuzzOpenRawDisk(const uint8_t* data, size_t size, ImageHandle** image) {
  *image = nullptr;
  uint64_t sectors = size / 512;
  // A trailing partial sector is dropped; the geometry holds the sector count in 32 bits.
  if (sectors == 0 || sectors > UINT32_MAX) return false;
  std::string path = FuzzWriteFile("disk.img", data, size);
  if (path.empty()) return false;
  ImageHandle* h = ImageNew();
  if (!h) return false;
  ImageInit(h);
  ImageGeometry g{uint32_t(sectors), 16, 63, 512};
  if (ImageOpenRaw(h, path.c_str(), true, 0, g) != 0) {
    MemFree(h);
    return false;
  }
  *image = h;
  return true;
}

void FuzzCloseImage(ImageHandle* image) {
  ImageCloseOwned(&image);
}

void FuzzTrace(const char* format, ...) {
  // Read once, on the first call.
  static const bool verbose = getenv("MOX_FUZZ_VERBOSE") != nullptr;
  if (!verbose) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

uint32_t FuzzPieceSize(uint32_t index) {
  static const uint32_t SIZES[] = {4096, 1, 65536, 511, 8192, 4095, 512};
  // The index cycles through 7 sizes: index 9 gives 9 % 7 = 2, a 65536-byte read.
  return SIZES[index % (sizeof SIZES / sizeof SIZES[0])];
}

uint64_t FuzzTakeFileBytes(FuzzBudget* budget, uint64_t size) {
  // Example: a 3 MiB file with 512 KiB of budget left takes 512 KiB, leaving 0 for later files.
  uint64_t n = size < FUZZ_MAX_FILE_BYTES ? size : FUZZ_MAX_FILE_BYTES;
  if (n > budget->bytesLeft) n = budget->bytesLeft;
  budget->bytesLeft -= n;
  return n;
}

void* FuzzAllocListing(uint64_t count, size_t recordSize) {
  if (count == 0) return nullptr;
  // A listing this large from a small input is a fault of the driver (an
  // unbounded count), so it is reported rather than skipped.
  if (count > FUZZ_MAX_LISTING_BYTES / recordSize) {
    fprintf(stderr, "listing of %llu records of %zu bytes: unbounded count\n", (unsigned long long)count,
            recordSize);
    abort();
  }
  return MemAlloc(size_t(count) * recordSize);
}

namespace {

void AskUsage(const VolumeEntry* entry, uint32_t first, uint32_t count, uint32_t firstBit) {
  // Enough bytes for bits up to firstBit + count: firstBit 5 and count 9 need 14 bits, 2 bytes; at
  // least one byte is allocated for a zero count.
  size_t bytes = (size_t(firstBit) + count + 7) / 8;
  std::unique_ptr<uint8_t[]> bits(new uint8_t[bytes ? bytes : 1]());
  VolumeEntryIsUsed(entry, first, count, bits.get(), firstBit);
}

}  // namespace

void FuzzUsageMap(ImageHandle* image, int32_t kind, uint32_t sectorCount) {
  VolumeEntry entry;
  VolumeEntryInit(&entry);
  if (VolumeEntryMount(&entry, image, 0, sectorCount, kind) != 0) return;
  // Bounded so that a volume that claims a huge size stays quick.
  uint32_t n = sectorCount < (1u << 22) ? sectorCount : (1u << 22);
  AskUsage(&entry, 0, n, 0);
  // Shifting the start sector and the first bit checks bit positions that do not fall on byte
  // boundaries; the last call covers the final nine sectors.
  AskUsage(&entry, 1, n > 1 ? n - 1 : 0, 5);
  if (n > 9) AskUsage(&entry, n - 9, 9, 3);
  VolumeEntryUnmount(&entry);
}
