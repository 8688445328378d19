// Image target: the input is written under a file name whose extension the
// first byte picks (so every extension row and the probe order are reached),
// optionally beside a companion file (a ".mxi" descriptor or a file an
// overlay can name), opened by detection, and its virtual disk is read.
//
// Input: byte 0 = extension index (bits 0-4), companion name (bit 6),
// companion present (bit 7); with a companion, bytes 1-2 (little-endian) are
// its length and its bytes follow; the rest is the image file.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_targets.h"
#include "support/memory.h"

namespace {

const char* const EXTENSIONS[] = {"img", "vmdk", "dsk", "vhd", "qcow", "hdd", "vdi", "hdi", "thd", "nhd", "h0",
                                  "fdi", "d88", "nfd", "dcp", "2hd", "imz", "rom", "bin", "h3", "dcu", "2dd"};
const uint32_t EXTENSION_COUNT = sizeof EXTENSIONS / sizeof EXTENSIONS[0];

constexpr uint64_t IMAGE_READ_PREFIX = 8u << 20;  // read in full from the start
constexpr uint32_t IMAGE_SAMPLES = 16;            // pieces spread over the rest

// Reads [offset, offset + count) into a buffer of exactly that size.
int ReadPiece(ImageHandle* h, uint64_t offset, uint32_t count) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[count ? count : 1]);
  return ImageRead(h, offset, count, buffer.get());
}

// A read that ends beyond the disk must be refused.
void ExpectRefused(ImageHandle* h, uint64_t offset, uint32_t count) {
  if (ReadPiece(h, offset, count) == 0) {
    fprintf(stderr, "read of %u bytes at %llu beyond the disk succeeded\n", count, (unsigned long long)offset);
    abort();
  }
}

void ReadDisk(ImageHandle* h) {
  ImageGeometry g{0, 0, 0, 0};
  ImageGetGeometry(h, &g);
  uint64_t size = uint64_t(g.totalSectors) * g.bytesPerSector;
  uint64_t prefix = size < IMAGE_READ_PREFIX ? size : IMAGE_READ_PREFIX;
  uint64_t pos = 0;
  for (uint32_t piece = 0; pos < prefix; ++piece) {
    uint64_t n = FuzzPieceSize(piece);
    if (n > prefix - pos) n = prefix - pos;
    if (ReadPiece(h, pos, uint32_t(n)) != 0) break;
    pos += n;
  }
  if (size > prefix) {
    uint64_t step = (size - prefix) / IMAGE_SAMPLES;
    for (uint32_t k = 0; k < IMAGE_SAMPLES && step; ++k) ReadPiece(h, prefix + k * step, 4096);
    ReadPiece(h, size - 4096, 4096);
  }
  if (size) {
    uint8_t first[512];
    uint32_t n = size < sizeof first ? uint32_t(size) : uint32_t(sizeof first);
    if (ImageRead(h, 0, n, first) == 0) {
      int result = 0;
      ImageCompare(first, h, 0, n, &result);
    }
  }
  ExpectRefused(h, size, 1);
  ExpectRefused(h, size ? size - 1 : 0, 2);
  ExpectRefused(h, UINT64_MAX - 255, 512);
}

void ReadSubImages(ImageHandle* h) {
  uint32_t count = 0;
  if (ImageListSubImages(h, &count, nullptr) != 0 || count == 0) return;
  uint32_t listed = count < 8 ? count : 8;
  typedef char Text[IMAGE_SUB_IMAGE_TEXT_SIZE];
  std::unique_ptr<Text[]> texts(new Text[count]);
  uint32_t filled = count;
  ImageListSubImages(h, &filled, texts.get());
  for (uint32_t i = 0; i < listed; ++i)
    if (ImageSelectSubImage(h, i) == 0) ReadPiece(h, 0, 512);
}

}  // namespace

int FuzzImageOne(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t control = data[0];
  const char* ext = EXTENSIONS[(control & 31) % EXTENSION_COUNT];
  data++;
  size--;
  std::string companion;
  if (control & 0x80) {
    if (size < 2) return 0;
    size_t length = data[0] | (size_t(data[1]) << 8);
    data += 2;
    size -= 2;
    if (length > size) length = size;
    companion = FuzzWriteFile((control & 0x40) ? "parent.img" : "disk.mxi", data, length);
    data += length;
    size -= length;
  }
  std::string name = std::string("disk.") + ext;
  std::string path = FuzzWriteFile(name.c_str(), data, size);
  if (!path.empty()) {
    ImageHandle* h = ImageNew();
    if (h) {
      ImageInit(h);
      if (ImageOpen(h, path.c_str(), true) == 0) {
        ReadDisk(h);
        ReadSubImages(h);
        ImageClose(h);
      }
      MemFree(h);
    }
    remove(path.c_str());
  }
  if (!companion.empty()) remove(companion.c_str());
  return 0;
}
