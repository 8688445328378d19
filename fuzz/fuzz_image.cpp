// Image target: the input is written under a file name whose extension the
// first byte picks (so every extension row and the probe order are reached),
// optionally beside a companion file (a ".mxi" descriptor or a file the image
// can name), opened by detection (an encrypted QCOW with a fixed key), and
// its virtual disk is read.
//
// Input: byte 0 = slot index (bits 0-4: extension and type), companion name (bit 6),
// companion present (bit 7); with a companion, bytes 1-2 (little-endian) are
// its length and its bytes follow; the rest is the image file. The companion
// is "disk.mxi" without bit 6; with it, the name the image type looks for:
// "disk.0" beside "disk.1" (numbered chains), "disk.DAT" beside an index file,
// else "parent.img" (parents, extents and layers named by a descriptor).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_targets.h"
#include "image/error_code.h"
#include "image/image_dispatch.h"
#include "support/memory.h"

namespace {

// A file-name extension, and the type to open the file as (-1: detection).
// The older VMDK readers are not among the detection candidates; they are
// reached by type.
struct Slot {
  const char* ext;
  int32_t type;
};
const Slot SLOTS[] = {
    {"img", -1},  {"vmdk", -1}, {"dsk", -1}, {"vhd", -1}, {"qcow", -1}, {"hdd", -1}, {"vdi", -1}, {"hdi", -1},
    {"thd", -1},  {"nhd", -1},  {"h0", -1},  {"fdi", -1}, {"d88", -1},  {"nfd", -1}, {"dcp", -1}, {"2hd", -1},
    {"imz", -1},  {"rom", -1},  {"bin", -1}, {"h3", -1},  {"dcu", -1},  {"2dd", -1}, {"1", -1},
    {"vmdk", IMG_LEGACY_VMDK_MONOLITHIC},        {"vmdk", IMG_LEGACY_VMDK_SPLIT},
    {"vmdk", IMG_LEGACY_VMDK_MONOLITHIC_CHILD},  {"vmdk", IMG_LEGACY_VMDK_SPLIT_CHILD},
};
const uint32_t SLOT_COUNT = sizeof SLOTS / sizeof SLOTS[0];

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
  FuzzTrace("type %d, %llu bytes, first %llu read\n", int(h->type), (unsigned long long)size,
            (unsigned long long)pos);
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

// The file name of the companion that bit 6 asks for.
const char* CompanionName(const char* ext) {
  if (strcmp(ext, "1") == 0) return "disk.0";
  if (strcmp(ext, "2hd") == 0 || strcmp(ext, "2dd") == 0) return "disk.DAT";
  return "parent.img";
}

// Detection (or the slot's type), and for an encrypted QCOW a second open
// with a fixed key.
int OpenImage(ImageHandle* h, const char* path, int32_t type) {
  if (type >= 0) return ImageOpenAs(h, path, true, type);
  int rc = ImageOpen(h, path, true);
  if (rc != ERR_KEY_REQUIRED) return rc;
  static const uint8_t KEY[16] = {'f', 'u', 'z', 'z'};
  return ImageOpenQcowWithKey(h, path, true, KEY, sizeof KEY);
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
  const Slot& slot = SLOTS[(control & 31) % SLOT_COUNT];
  const char* ext = slot.ext;
  data++;
  size--;
  std::string companion;
  if (control & 0x80) {
    if (size < 2) return 0;
    size_t length = data[0] | (size_t(data[1]) << 8);
    data += 2;
    size -= 2;
    if (length > size) length = size;
    companion = FuzzWriteFile((control & 0x40) ? CompanionName(ext) : "disk.mxi", data, length);
    data += length;
    size -= length;
  }
  std::string name = std::string("disk.") + ext;
  std::string path = FuzzWriteFile(name.c_str(), data, size);
  if (!path.empty()) {
    ImageHandle* h = ImageNew();
    if (h) {
      ImageInit(h);
      int rc = OpenImage(h, path.c_str(), slot.type);
      FuzzTrace("%s: open %d\n", name.c_str(), rc);
      if (rc == 0) {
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
