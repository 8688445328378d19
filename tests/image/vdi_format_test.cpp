// The VDI header and geometry conversions between little-endian and host order.
#include "image/vdi_format.h"
#include "tests/image/container_test_util.h"

namespace {
// memcpy reads the bytes in host order at any alignment, so the value is exactly what the
// conversion stored on this host.
uint32_t Host32(const Bytes& b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t Host64(const Bytes& b, size_t at) {
  uint64_t v;
  memcpy(&v, b.data() + at, 8);
  return v;
}
}  // namespace

TEST(VdiFormat, HeaderAndGeometryToHostAndBack) {
  Bytes disk(VDI_HEADER_SIZE, 0);
  PutText(disk, 0, "<<< VirtualBox Disk Image >>>");
  PutLe32(disk, 64, 0xBEDA107F);
  PutLe32(disk, 68, 0x00010001);
  PutLe32(disk, 72, 400);
  PutLe32(disk, 76, 4);
  PutLe32(disk, 340, 512);
  PutLe32(disk, 344, 4096);
  PutLe64(disk, 368, 0x0000000123456789ull);
  PutLe32(disk, 376, 1u << 20);
  PutLe32(disk, 388, 7);
  for (int i = 0; i < 64; ++i) disk[392 + i] = uint8_t(0x90 + i);  // identifiers
  for (int i = 0; i < 4; ++i) PutLe32(disk, 456 + 4 * i, uint32_t(1000 + i));

  // Output buffers start as 0xEE, so any byte a conversion did not write would show up.
  Bytes host(VDI_HEADER_SIZE, 0xEE);
  VdiHeaderToHost(disk.data(), host.data());
  EXPECT_EQ(Host32(host, 64), 0xBEDA107Fu);
  EXPECT_EQ(Host32(host, 72), 400u);
  EXPECT_EQ(Host32(host, 344), 4096u);
  EXPECT_EQ(Host64(host, 368), 0x0000000123456789ull);
  EXPECT_EQ(Host32(host, 388), 7u);
  EXPECT_EQ(Host32(host, 456 + 12), 1003u);
  EXPECT_EQ(memcmp(host.data(), disk.data(), 64), 0);            // the text
  EXPECT_EQ(memcmp(host.data() + 392, disk.data() + 392, 64), 0);  // the identifiers

  Bytes back(VDI_HEADER_SIZE, 0xEE);
  VdiHeaderToDisk(host.data(), back.data());
  // back equals the zero-filled source exactly, so VdiHeaderToDisk writes every header byte, not
  // only the numeric fields.
  EXPECT_EQ(back, disk);
  // In place gives the same.
  Bytes inPlace = disk;
  VdiHeaderToHost(inPlace.data(), inPlace.data());
  EXPECT_EQ(inPlace, host);

  // The slice must start at the four words written from 456 on, 1000 to 1003, for the host words
  // to read 1000 and 1001.
  Bytes geometry(disk.begin() + VDI_GEOMETRY_OFFSET, disk.begin() + VDI_GEOMETRY_OFFSET + VDI_GEOMETRY_BYTES);
  Bytes g(VDI_GEOMETRY_BYTES, 0);
  VdiGeometryToHost(geometry.data(), g.data());
  EXPECT_EQ(Host32(g, 0), 1000u);
  EXPECT_EQ(Host32(g, 4), 1001u);
  Bytes gBack(VDI_GEOMETRY_BYTES, 0);
  VdiGeometryToDisk(g.data(), gBack.data());
  EXPECT_EQ(gBack, geometry);
}
