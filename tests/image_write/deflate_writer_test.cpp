// The deflate writer: what it produces inflates with zlib to the image's
// bytes, whatever the output room; its refusals and failures.
#include <zlib.h>

#include "support/test_seams.h"
#include "image/write/deflate_writer.h"
#include "tests/image_write/write_test_util.h"

namespace {

// Opens bytes as a raw disk of 512-byte sectors.
void OpenRaw(Image* img, const std::string& path, uint32_t sectors) {
  ASSERT_EQ(ImageOpenRaw(img->h, path.c_str(), true, 0, ImageGeometry{sectors, 16, 63, 512}), 0);
}

// Runs the writer to its end with `room` bytes of output at a time.
int Produce(DeflateWriter* w, uint32_t room, Bytes* out) {
  Bytes chunk(room);
  for (;;) {
    uint32_t n = 0;
    int rc = DeflateWriterProduce(w, chunk.data(), room, &n);
    if (rc != 0) return rc;
    if (n == 0) return 0;
    out->insert(out->end(), chunk.begin(), chunk.begin() + n);
  }
}

Bytes Inflate(const Bytes& packed, size_t expected) {
  Bytes out(expected + 1);
  uLongf n = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &n, packed.data(), uLong(packed.size())), Z_OK);
  out.resize(n);
  return out;
}

}  // namespace

TEST(DeflateWriter, InflatesBackToTheRange) {
  // 5 MiB: three 2 MiB pieces of input; half patterned, half zeros.
  Bytes disk = Pattern(1, 5u << 20);
  std::fill(disk.begin() + (1u << 20), disk.begin() + (3u << 20), 0);
  std::string path = WriteScratchFile("deflate.img", disk);
  Image img;
  OpenRaw(&img, path, uint32_t(disk.size() / 512));
  struct Case {
    uint64_t start, length;
    int level;
    uint32_t room;
  } cases[] = {
      {0, disk.size(), Z_DEFAULT_COMPRESSION, 1u << 20},
      {12345, (4u << 20) + 7, 9, 1000},
      {100, 0, 1, 64},  // an empty range is an empty stream
      {disk.size() - 1, 1, 0, 7},
  };
  for (const Case& c : cases) {
    DeflateWriter w;
    ASSERT_EQ(DeflateWriterOpen(&w, img.h, c.start, c.length, c.level), 0);
    Bytes packed;
    ASSERT_EQ(Produce(&w, c.room, &packed), 0);
    uint32_t n = 1;
    uint8_t b;
    EXPECT_EQ(DeflateWriterProduce(&w, &b, 1, &n), 0);  // after the end: nothing more
    EXPECT_EQ(n, 0u);
    DeflateWriterClose(&w);
    Bytes expected(disk.begin() + c.start, disk.begin() + c.start + c.length);
    EXPECT_TRUE(Inflate(packed, expected.size()) == expected) << c.start << "+" << c.length;
  }
}

TEST(DeflateWriter, RefusalsAndFailures) {
  Bytes disk = Pattern(2, 3u << 20);
  std::string path = WriteScratchFile("deflate-f.img", disk);
  Image img;
  OpenRaw(&img, path, uint32_t(disk.size() / 512));
  DeflateWriter w;
  EXPECT_EQ(DeflateWriterOpen(&w, img.h, 1, disk.size(), 6), ERR_OUT_OF_RANGE);
  EXPECT_EQ(DeflateWriterOpen(&w, img.h, disk.size() + 1, 0, 6), ERR_OUT_OF_RANGE);
  EXPECT_EQ(DeflateWriterOpen(&w, img.h, 0, 10, 10), ERR_OUT_OF_RANGE);
  g_memAllocFailAfter = 1;  // the input buffer
  EXPECT_EQ(DeflateWriterOpen(&w, img.h, 0, 10, 6), ERR_NO_MEMORY);
  g_memAllocFailAfter = 2;  // zlib's own state
  EXPECT_EQ(DeflateWriterOpen(&w, img.h, 0, 10, 6), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  // A failed image read sticks: every later call reports it.
  ASSERT_EQ(DeflateWriterOpen(&w, img.h, 0, disk.size(), 6), 0);
  Bytes out(1u << 20);
  uint32_t n = 0;
  g_readAtFailAfter = 2;  // the second 2 MiB piece
  int rc = 0;
  while ((rc = DeflateWriterProduce(&w, out.data(), uint32_t(out.size()), &n)) == 0 && n > 0) {
  }
  g_readAtFailAfter = 0;
  EXPECT_EQ(rc, ERR_READ_FAILED);
  EXPECT_EQ(DeflateWriterProduce(&w, out.data(), uint32_t(out.size()), &n), ERR_READ_FAILED);
  EXPECT_EQ(n, 0u);
  DeflateWriterClose(&w);
}
