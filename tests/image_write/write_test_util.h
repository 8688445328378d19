// Helpers of the writer tests: the record behind an opened handle, the whole
// disk as the reader and as qemu-img see it, and a model of what a disk
// must hold after a series of writes.
#pragma once
#include <string>

#include "support/test_seams.h"
#include "support/host_file.h"
#include "support/memory.h"
#include "tests/image/image_test_util.h"

template <typename Record>
Record* RecordOf(const Image& img) {
  return static_cast<Record*>(img.h->record);
}

// The whole disk through ImageRead.
inline Bytes DiskContents(ImageHandle* h) {
  ImageGeometry g{0, 0, 0, 0};
  ImageGetGeometry(h, &g);
  Bytes out(size_t(DiskBytes(g)));
  EXPECT_EQ(ImageRead(h, 0, uint32_t(out.size()), out.data()), 0);
  return out;
}

// The whole disk as qemu-img converts it to raw.
inline Bytes QemuRaw(const std::string& path) {
  std::string raw = path + ".qemu.raw";
  EXPECT_TRUE(RunShell("qemu-img convert -O raw '" + path + "' '" + raw + "'")) << path;
  Bytes out = ReadWholeFile(raw);
  unlink(raw.c_str());
  return out;
}

inline uint64_t FileSizeOf(const std::string& path) {
  uint64_t size = 0;
  EXPECT_TRUE(GetFileSizeByPath(path.c_str(), &size));
  return size;
}

// Bytes of a recognisable pattern, different for each seed.
inline Bytes Pattern(uint32_t seed, size_t n) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = uint8_t((x >> 16) | 1);  // never zero
  }
  return b;
}

// A write through `write` that the model follows.
template <typename WriteFn>
void WriteAndModel(WriteFn write, Bytes* model, uint64_t offset, const Bytes& data) {
  ASSERT_EQ(write(offset, uint32_t(data.size()), data.data()), 0) << "write at " << offset;
  std::copy(data.begin(), data.end(), model->begin() + offset);
}

// Makes the n-th following host write fail, runs `step` and reports whether
// the hook fired (and clears it).
template <typename Step>
bool WithWriteFailure(int n, Step step) {
  g_writeAtFailAfter = n;
  step();
  bool fired = g_writeAtFailAfter == 0;
  g_writeAtFailAfter = 0;
  return fired;
}

// Opens the image afresh as `type` and compares the whole disk.
inline void ExpectReopenedEquals(const char* path, int32_t type, const Bytes& model) {
  Image again;
  ASSERT_EQ(ImageOpenAs(again.h, path, true, type), 0) << path;
  ExpectDiskEquals(again.h, model);
}
