// Shared helpers of the image-layer tests: a per-process scratch folder,
// small FAT disks made with mtools, file building and whole-disk comparison.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image/image.h"
#include "support/host_file.h"
#include "support/memory.h"

typedef std::vector<uint8_t> Bytes;

// Each test process (CTest runs them in parallel) works in its own folder,
// removed when the process ends.
inline const std::string& ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    mkdir(MOX_TEST_TMP_DIR, 0700);
    dir = std::string(MOX_TEST_TMP_DIR) + "/image-" + std::to_string(getpid());
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot create " << dir;
    struct Cleanup {
      std::string d;
      ~Cleanup() { std::string c = "rm -rf '" + d + "'"; if (system(c.c_str())) {} }
    };
    static Cleanup cleanup{dir};
  }
  return dir;
}

inline std::string Scratch(const std::string& name) { return ScratchDir() + "/" + name; }

inline bool RunShell(const std::string& cmd) { return system(cmd.c_str()) == 0; }

inline Bytes ReadWholeFile(const std::string& path) {
  Bytes out;
  struct stat st;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  if (fstat(fileno(f), &st) == 0) {
    out.resize(size_t(st.st_size));
    out.resize(fread(out.data(), 1, out.size(), f));
  }
  fclose(f);
  return out;
}

inline void WriteWholeFile(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  fclose(f);
}

// Writes `bytes` as the scratch file `name`; its path.
inline std::string WriteScratchFile(const std::string& name, const Bytes& bytes) {
  std::string path = Scratch(name);
  WriteWholeFile(path, bytes);
  return path;
}

inline void PutLe16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void PutText(Bytes& b, size_t at, const char* s) { memcpy(b.data() + at, s, strlen(s)); }

// A FAT disk of `total` 512-byte sectors made by mformat, with two files on
// it, returned as bytes. Made once per process and geometry.
inline Bytes MakeFatDisk(uint32_t total, uint32_t heads, uint32_t sectorsPerTrack) {
  std::string name = "fat-" + std::to_string(total) + "-" + std::to_string(heads) + "-" +
                     std::to_string(sectorsPerTrack) + ".img";
  std::string path = Scratch(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::string text = Scratch("hello.txt");
    FILE* f = fopen(text.c_str(), "wb");
    if (f) {
      for (int i = 0; i < 3000; ++i) fprintf(f, "line %d of the sample file\n", i);
      fclose(f);
    }
    std::string cmd = "truncate -s " + std::to_string(uint64_t(total) * 512) + " '" + path +
                      "' && mformat -i '" + path + "' -T " + std::to_string(total) + " -h " +
                      std::to_string(heads) + " -s " + std::to_string(sectorsPerTrack) +
                      " -v MOXTEST :: && mcopy -i '" + path + "' '" + text + "' ::HELLO.TXT && mcopy -i '" +
                      path + "' '" + text + "' ::SECOND.TXT";
    if (!RunShell(cmd)) {
      ADD_FAILURE() << "mformat/mcopy failed: " << cmd;
      return Bytes();
    }
  }
  return ReadWholeFile(path);
}

inline Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// An ImageHandle that closes and frees itself.
struct Image {
  ImageHandle* h;
  Image() : h(ImageNew()) { ImageInit(h); }
  ~Image() {
    ImageClose(h);
    MemFree(h);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ImageGeometry Geometry() const {
    ImageGeometry g{0, 0, 0, 0};
    ImageGetGeometry(h, &g);
    return g;
  }
};

inline uint64_t DiskBytes(const ImageGeometry& g) { return uint64_t(g.totalSectors) * g.bytesPerSector; }

// Reads the whole disk and compares it with `expected`: the first 2 MiB in
// pieces of awkward sizes, the rest in 1 MiB pieces. Also checks that one
// byte past the end is refused.
inline void ExpectDiskEquals(ImageHandle* h, const Bytes& expected) {
  ImageGeometry g{0, 0, 0, 0};
  ImageGetGeometry(h, &g);
  ASSERT_EQ(DiskBytes(g), expected.size());
  static const uint32_t kPieces[] = {4096, 1, 513, 65536, 3000, 32768, 7, 131072};
  Bytes got(expected.size());
  uint64_t pos = 0;
  for (size_t i = 0; pos < expected.size(); ++i) {
    uint32_t n = pos < (2u << 20) ? kPieces[i % (sizeof kPieces / sizeof kPieces[0])] : (1u << 20);
    if (n > expected.size() - pos) n = uint32_t(expected.size() - pos);
    ASSERT_EQ(ImageRead(h, pos, n, got.data() + pos), 0) << "at " << pos;
    pos += n;
  }
  ASSERT_TRUE(got == expected) << "disk contents differ";
  uint8_t b;
  EXPECT_EQ(ImageRead(h, expected.size(), 1, &b), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageRead(h, expected.size(), 0, &b), 0);
  EXPECT_EQ(ImageRead(h, expected.size() + 1, 0, &b), ERR_OUT_OF_RANGE);
}
