// Builds small FAT12 volumes byte by byte for the driver's unit tests, so
// that single fields and chains can be damaged on purpose.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"
#include "support/byte_order.h"
#include "support/memory.h"

// 512-byte sectors, one sector per cluster, one reserved sector, two FATs of
// one sector, a fixed root of 16 entries: cluster 2 is sector 4.
struct FatTestImage {
  static constexpr uint32_t kSector = 512;
  static constexpr uint32_t kTotalSectors = 64;
  static constexpr uint32_t kRootSector = 3;
  static constexpr uint32_t kDataSector = 4;
  std::vector<uint8_t> bytes;

  FatTestImage() : bytes(kTotalSectors * kSector, 0) {
    uint8_t* b = bytes.data();
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    WriteLe16(kSector, b + 0x0B);
    b[0x0D] = 1;                      // sectors per cluster
    WriteLe16(1, b + 0x0E);           // reserved sectors
    b[0x10] = 2;                      // FATs
    WriteLe16(16, b + 0x11);          // root entries
    WriteLe16(kTotalSectors, b + 0x13);
    b[0x15] = 0xF8;
    WriteLe16(1, b + 0x16);           // sectors per FAT
    b[510] = 0x55;
    b[511] = 0xAA;
    SetFat(0, 0xFF8);
    SetFat(1, 0xFFF);
  }

  uint8_t* Boot() { return bytes.data(); }
  uint8_t* Cluster(uint32_t n) { return bytes.data() + (kDataSector + n - 2) * kSector; }
  uint8_t* RootEntry(uint32_t i) { return bytes.data() + kRootSector * kSector + i * 32; }
  uint8_t* ClusterEntry(uint32_t n, uint32_t i) { return Cluster(n) + i * 32; }

  // Writes a 12-bit entry into FAT number `which` (0 or 1), or both when -1.
  void SetFat(uint32_t n, uint32_t value, int which = -1) {
    for (int f = 0; f < 2; ++f) {
      if (which != -1 && which != f) continue;
      uint8_t* p = bytes.data() + (1 + f) * kSector + (n / 2) * 3;
      if (n % 2 == 0) {
        p[0] = uint8_t(value);
        p[1] = uint8_t((p[1] & 0xF0) | ((value >> 8) & 0x0F));
      } else {
        p[1] = uint8_t((p[1] & 0x0F) | ((value & 0x0F) << 4));
        p[2] = uint8_t(value >> 4);
      }
    }
  }
  // Links the clusters in order and ends the chain.
  void Chain(const std::vector<uint32_t>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i) SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFF);
  }

  // An 11-byte short name ("README  TXT"), attributes, first cluster, size.
  static void ShortEntry(uint8_t* e, const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
    std::memcpy(e, name11, 11);
    e[0x0B] = attributes;
    WriteLe16(uint16_t(cluster >> 16), e + 0x14);
    WriteLe16(0x5A21, e + 0x16);  // 11:17:02
    WriteLe16(0x4F8C, e + 0x18);  // 2019-12-12
    WriteLe16(uint16_t(cluster), e + 0x1A);
    WriteLe32(size, e + 0x1C);
  }
  // A long-name part with the given ordinal byte and up to 13 units; a name
  // shorter than 13 units gets a 0x0000 terminator and 0xFFFF padding.
  static void LongNamePart(uint8_t* e, uint8_t ordinal, const std::u16string& units) {
    static constexpr uint32_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::memset(e, 0, 32);
    e[0] = ordinal;
    e[0x0B] = 0x0F;
    for (uint32_t i = 0; i < 13; ++i) {
      uint16_t u = i < units.size() ? uint16_t(units[i]) : i == units.size() ? 0x0000 : 0xFFFF;
      WriteLe16(u, e + kOffsets[i]);
    }
  }
  // Fills a cluster with a byte pattern that names the cluster.
  void FillCluster(uint32_t n) {
    for (uint32_t i = 0; i < kSector; ++i) Cluster(n)[i] = uint8_t(n * 31 + i);
  }

  std::string Write(const std::string& name) const {
    std::string path = std::string(MOX_TEST_TMP_DIR) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
};

// An image handle over a file written by a test image builder.
struct TestImageHandle {
  ImageHandle* handle = nullptr;
  explicit TestImageHandle(const std::string& path) {
    handle = ImageNew();
    ImageInit(handle);
    FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    uint32_t sectors = uint32_t(std::ftell(f) / 512);
    std::fclose(f);
    ImageGeometry g{sectors, 16, 63, 512};
    if (ImageOpenRaw(handle, path.c_str(), true, 0, g) != 0) {
      MemFree(handle);
      handle = nullptr;
    }
  }
  ~TestImageHandle() {
    if (handle) {
      ImageClose(handle);
      MemFree(handle);
    }
  }
};
