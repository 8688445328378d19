// Helpers of the floppy-format tests: source disks, detection, and opens
// run with every allocation and every host read failing in turn.
#pragma once
#include <random>

#include "support/host_file.h"
#include "support/test_seams.h"
#include "tests/image/image_test_util.h"

namespace floppy_test {

// Files of the floppy tests live in a folder of their own inside the
// process's scratch folder, so their names never meet those of other tests.
inline std::string Tmp(const std::string& name) {
  static const std::string dir = [] {
    std::string d = Scratch("floppy");
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir + "/" + name;
}

inline Bytes RandomDisk(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// The sample 1.44 MB FAT12 floppy of the tree, or one made by mtools.
inline Bytes Floppy1440() {
  Bytes b = ReadWholeFile(MOX_TEST_DATA_DIR "/../../samples/sample-fat12.img");
  if (b.size() == 1474560) return b;
  return MakeFatDisk(2880, 2, 18);
}

// Type that ImageOpen (extension, then probe) gives the file; IMG_NONE on failure.
inline int32_t DetectedType(const std::string& path, int* rc = nullptr) {
  Image img;
  int r = ImageOpen(img.h, path.c_str(), true);
  if (rc) *rc = r;
  return r == 0 ? img.h->type : IMG_NONE;
}

inline int OpenAsType(const std::string& path, int32_t type) {
  Image img;
  int rc = ImageOpenAs(img.h, path.c_str(), true, type);
  EXPECT_EQ(img.h->type, rc == 0 ? type : int32_t(IMG_NONE));
  return rc;
}

// Opens the file as `type` with the n-th allocation failing, n = 1, 2, ...,
// until an open runs without meeting a failure: each failed open answers
// `expected` (0: any failure) and leaves the handle empty.
inline void ExpectAllocationFailuresRefused(const std::string& path, int32_t type, int expected) {
  for (int n = 1; n < 400; n++) {
    Image img;
    g_memAllocFailAfter = n;
    int rc = ImageOpenAs(img.h, path.c_str(), true, type);
    bool fired = g_memAllocFailAfter == 0;
    g_memAllocFailAfter = 0;
    if (!fired) {
      EXPECT_EQ(rc, 0) << "allocation " << n;
      return;
    }
    EXPECT_NE(rc, 0) << "allocation " << n;
    if (expected) {
      EXPECT_EQ(rc, expected) << "allocation " << n;
    }
    EXPECT_EQ(img.h->type, int32_t(IMG_NONE));
    EXPECT_EQ(img.h->record, nullptr);
  }
  ADD_FAILURE() << "open never got past its allocations";
}

// The same with the n-th host read failing.
inline void ExpectReadFailuresRefused(const std::string& path, int32_t type, int expected) {
  for (int n = 1; n < 4000; n++) {
    Image img;
    g_readAtFailAfter = n;
    int rc = ImageOpenAs(img.h, path.c_str(), true, type);
    bool fired = g_readAtFailAfter == 0;
    g_readAtFailAfter = 0;
    if (!fired) {
      EXPECT_EQ(rc, 0) << "read " << n;
      return;
    }
    EXPECT_NE(rc, 0) << "read " << n;
    if (expected) {
      EXPECT_EQ(rc, expected) << "read " << n;
    }
    EXPECT_EQ(img.h->type, int32_t(IMG_NONE));
  }
  ADD_FAILURE() << "open never got past its reads";
}

// A read of the range whose first host read fails gives ERR_READ_FAILED.
inline void ExpectFailedHostReadReported(ImageHandle* h, uint64_t offset, uint32_t count) {
  std::vector<uint8_t> buf(count);
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(h, offset, count, buf.data()), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
}

}  // namespace floppy_test
