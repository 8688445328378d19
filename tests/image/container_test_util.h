// Helpers of the container-format tests (VHD, VDI, QCOW): fixture copies
// under their own names (so companions and backing files sit beside them),
// the manifests' whole-disk hashes, reads in awkward pieces, big-endian
// field writers and sweeps over failing allocations and reads.
#pragma once
#include <functional>
#include <string>

#include "support/test_seams.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"
#include "tests/image/image_test_util.h"

// Copies containers/<sub>/<name> (un-xz'ing <name>.xz) into the scratch folder
// under its own name, once per process. Empty on failure.
inline std::string ContainerFixture(const std::string& name, const std::string& sub = "") {
  std::string dst = Scratch(name);
  struct stat st;
  if (stat(dst.c_str(), &st) == 0) return dst;
  std::string src = std::string(MOX_FIXTURES_DIR) + "/containers/" + (sub.empty() ? "" : sub + "/") + name;
  std::string tmp = dst + ".part";
  std::string cmd = stat((src + ".xz").c_str(), &st) == 0 ? "xz -dkc '" + src + ".xz' > '" + tmp + "'"
                                                          : "cp '" + src + "' '" + tmp + "' && chmod u+w '" + tmp + "'";
  if (!RunShell(cmd + " && mv '" + tmp + "' '" + dst + "'")) return "";
  return dst;
}

// "virtual disk: N bytes (S sectors), sha256 H" of a container manifest.
struct VirtualDisk {
  uint64_t bytes = 0;
  uint64_t sectors = 0;
  std::string sha256;
};

inline bool LoadVirtualDisk(const std::string& manifest, VirtualDisk* out) {
  Manifest m;
  if (!LoadManifest("containers/" + manifest, &m)) return false;
  for (const std::string& c : m.comments) {
    size_t at = c.find("virtual disk: ");
    if (at == std::string::npos) continue;
    char hash[65] = {0};
    unsigned long long bytes = 0, sectors = 0;
    if (sscanf(c.c_str() + at, "virtual disk: %llu bytes (%llu sectors), sha256 %64s", &bytes, &sectors, hash) != 3)
      return false;
    out->bytes = bytes;
    out->sectors = sectors;
    out->sha256 = hash;
    return true;
  }
  return false;
}

// Reads the whole disk in pieces of odd sizes that straddle every block and
// cluster boundary; the SHA-256 of what was read, or "" after a failed read.
inline std::string HashWholeDisk(ImageHandle* h, int* failure = nullptr) {
  static const uint32_t kPieces[] = {1, 511, 4097, 65537, 513, (1u << 20) + 3, 7, (3u << 20) + 511};
  ImageGeometry g{0, 0, 0, 0};
  ImageGetGeometry(h, &g);
  uint64_t size = DiskBytes(g);
  Bytes buffer((3u << 20) + 511);
  Sha256 s;
  Sha256Init(&s);
  uint64_t pos = 0;
  for (size_t i = 0; pos < size; ++i) {
    uint32_t n = kPieces[i % (sizeof kPieces / sizeof kPieces[0])];
    if (n > size - pos) n = uint32_t(size - pos);
    int rc = ImageRead(h, pos, n, buffer.data());
    if (rc != 0) {
      if (failure) *failure = rc;
      return "";
    }
    Sha256Update(&s, buffer.data(), n);
    pos += n;
  }
  return Sha256HexFinal(&s);
}

// Reads the whole disk into memory in odd-sized pieces; empty after a failure.
inline Bytes ReadWholeDisk(ImageHandle* h, int* failure = nullptr) {
  static const uint32_t kPieces[] = {1, 511, 4097, 513, 65537, 7, 3000};
  ImageGeometry g{0, 0, 0, 0};
  ImageGetGeometry(h, &g);
  Bytes out(DiskBytes(g));
  uint64_t pos = 0;
  for (size_t i = 0; pos < out.size(); ++i) {
    uint32_t n = kPieces[i % (sizeof kPieces / sizeof kPieces[0])];
    if (n > out.size() - pos) n = uint32_t(out.size() - pos);
    int rc = ImageRead(h, pos, n, out.data() + pos);
    if (rc != 0) {
      if (failure) *failure = rc;
      return Bytes();
    }
    pos += n;
  }
  return out;
}

inline void PutBe16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline void PutBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
inline void PutBe64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (56 - 8 * i));
}
inline void PutLe64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// What a disk of blocks with sector bitmaps (VHD) reads as over `parent`
// (empty: zeros). Block b is stored when fills[b] >= 0, every byte of its
// bitmap being fills[b]; sector s of the block is present when bit 7 - s % 8
// is set, or always with wholeBlocks. Present bytes read as
// dataByte(b, offset in the block).
inline Bytes BitmapBlocksExpected(uint64_t size, const Bytes& parent, uint32_t blockSize,
                                  const std::vector<int>& fills, bool wholeBlocks,
                                  uint8_t (*dataByte)(uint32_t, uint32_t)) {
  Bytes disk(size, 0);
  if (!parent.empty()) memcpy(disk.data(), parent.data(), disk.size());
  for (uint64_t pos = 0; pos < disk.size(); ++pos) {
    uint32_t b = uint32_t(pos / blockSize), o = uint32_t(pos % blockSize);
    int fill = b < fills.size() ? fills[b] : -1;
    if (fill < 0) continue;
    if (wholeBlocks || ((fill >> (7 - (o / 512) % 8)) & 1)) disk[pos] = dataByte(b, o);
  }
  return disk;
}

inline bool CodeIn(int rc, const std::vector<int>& codes) {
  for (int c : codes)
    if (rc == c) return true;
  return false;
}

// Runs `attempt` on an empty handle with the n-th allocation failing, for n = 1, 2, ... until a
// run sees no failure; every run must end in 0 or one of `codes` (the
// sanitizer build catches leaks and stray accesses on the way). Opens that go
// through detection may also answer that nothing matched. Returns the run count.
inline int SweepAllocationFailures(const std::function<int(ImageHandle*)>& attempt,
                                   const std::vector<int>& codes = {ERR_NO_MEMORY}, int limit = 300) {
  for (int n = 1; n <= limit; ++n) {
    Image img;  // the handle itself is not part of the sweep
    g_memAllocFailAfter = n;
    int rc = attempt(img.h);
    bool tripped = g_memAllocFailAfter == 0;
    g_memAllocFailAfter = 0;
    if (!tripped) {
      EXPECT_EQ(rc, 0) << "clean run";
      return n;
    }
    EXPECT_TRUE(rc == 0 || CodeIn(rc, codes)) << "allocation " << n << " failing gave " << rc;
  }
  ADD_FAILURE() << "more than " << limit << " allocations";
  return limit;
}

// The same with the n-th host read failing.
inline int SweepReadFailures(const std::function<int(ImageHandle*)>& attempt, const std::vector<int>& codes = {ERR_READ_FAILED},
                             int limit = 400) {
  for (int n = 1; n <= limit; ++n) {
    Image img;
    g_readAtFailAfter = n;
    int rc = attempt(img.h);
    bool tripped = g_readAtFailAfter == 0;
    g_readAtFailAfter = 0;
    if (!tripped) {
      EXPECT_EQ(rc, 0) << "clean run";
      return n;
    }
    EXPECT_TRUE(rc == 0 || CodeIn(rc, codes)) << "read " << n << " failing gave " << rc;
  }
  ADD_FAILURE() << "more than " << limit << " reads";
  return limit;
}
