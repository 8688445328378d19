// Builds small exFAT volumes byte by byte for the driver's unit tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/byte_order.h"

// 512-byte sectors and clusters; FAT at sector 2 (one sector), cluster heap
// from sector 4 with 60 clusters: 2 the allocation bitmap, 3 the up-case
// table, 4 the root directory.
struct ExfatTestImage {
  static constexpr uint32_t kSector = 512;
  static constexpr uint32_t kTotalSectors = 64;
  static constexpr uint32_t kHeapSector = 4;
  static constexpr uint32_t kClusterCount = 60;
  static constexpr uint32_t kRootCluster = 4;
  std::vector<uint8_t> bytes;

  typedef std::vector<uint8_t> Entry;  // 32 bytes

  ExfatTestImage() : bytes(kTotalSectors * kSector, 0) {
    uint8_t* b = bytes.data();
    b[0] = 0xEB;
    b[1] = 0x76;
    b[2] = 0x90;
    std::memcpy(b + 3, "EXFAT   ", 8);
    WriteLe32(0, b + 0x40);
    WriteLe32(kTotalSectors, b + 0x48);
    WriteLe32(2, b + 0x50);               // FAT offset
    WriteLe32(1, b + 0x54);               // FAT length
    WriteLe32(kHeapSector, b + 0x58);
    WriteLe32(kClusterCount, b + 0x5C);
    WriteLe32(kRootCluster, b + 0x60);
    WriteLe32(0x12345678, b + 0x64);
    WriteLe16(0x0100, b + 0x68);
    b[0x6C] = 9;                          // 512-byte sectors
    b[0x6D] = 0;                          // one sector per cluster
    b[0x6E] = 1;                          // one FAT
    b[510] = 0x55;
    b[511] = 0xAA;
    SetFat(0, 0xFFFFFFF8);
    SetFat(1, 0xFFFFFFFF);
    Chain({2});
    Chain({3});
    Chain({4});
    Cluster(2)[0] = 0x1F;  // clusters 2-6 in use
    root = {LabelEntry(), BitmapEntry(2, 8), UpcaseEntry(3)};
  }

  uint8_t* Boot() { return bytes.data(); }
  uint8_t* Cluster(uint32_t n) { return bytes.data() + (kHeapSector + n - 2) * kSector; }
  void SetFat(uint32_t n, uint32_t value) { WriteLe32(value, bytes.data() + 2 * kSector + n * 4); }
  void Chain(const std::vector<uint32_t>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i)
      SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
  }
  void FillCluster(uint32_t n) {
    for (uint32_t i = 0; i < kSector; ++i) Cluster(n)[i] = uint8_t(n * 37 + i * 3);
  }

  static Entry LabelEntry() {
    Entry e(32, 0);
    e[0] = 0x83;
    e[1] = 2;
    WriteLe16('O', &e[2]);
    WriteLe16('K', &e[4]);
    return e;
  }
  static Entry BitmapEntry(uint32_t cluster, uint64_t length) {
    Entry e(32, 0);
    e[0] = 0x81;
    WriteLe32(cluster, &e[0x14]);
    std::memcpy(&e[0x18], &length, 8);
    return e;
  }
  static Entry UpcaseEntry(uint32_t cluster) {
    Entry e(32, 0);
    e[0] = 0x82;
    WriteLe32(cluster, &e[0x14]);
    uint64_t length = 128;
    std::memcpy(&e[0x18], &length, 8);
    return e;
  }
  static Entry Raw(uint8_t type) {
    Entry e(32, 0);
    e[0] = type;
    return e;
  }
  // A file's entry set: file entry, stream extension, name entries; `extra`
  // more secondary entries of the given type follow and are counted.
  static std::vector<Entry> FileSet(const std::u16string& name, uint32_t attributes, uint32_t cluster, uint8_t flags,
                                    uint64_t size, uint64_t valid, uint8_t extraType = 0, uint32_t extra = 0) {
    uint32_t nameEntries = uint32_t((name.size() + 14) / 15);
    std::vector<Entry> set;
    Entry f(32, 0);
    f[0] = 0x85;
    f[1] = uint8_t(1 + nameEntries + extra);
    WriteLe16(uint16_t(attributes), &f[4]);
    WriteLe32(0x4F8C5A21, &f[8]);   // 2019-12-12 11:17:02
    WriteLe32(0x50215A21, &f[12]);  // 2020-01-01 11:17:02
    WriteLe32(0x50220000, &f[16]);
    f[0x14] = 199;
    set.push_back(f);
    Entry s(32, 0);
    s[0] = 0xC0;
    s[1] = flags;
    s[3] = uint8_t(name.size());
    std::memcpy(&s[8], &valid, 8);
    WriteLe32(cluster, &s[0x14]);
    std::memcpy(&s[0x18], &size, 8);
    set.push_back(s);
    for (uint32_t i = 0; i < nameEntries; ++i) {
      Entry n(32, 0);
      n[0] = 0xC1;
      for (uint32_t u = 0; u < 15 && i * 15 + u < name.size(); ++u) WriteLe16(uint16_t(name[i * 15 + u]), &n[2 + 2 * u]);
      set.push_back(n);
    }
    for (uint32_t i = 0; i < extra; ++i) set.push_back(Raw(extraType));
    return set;
  }
  static void Append(std::vector<Entry>* dir, const std::vector<Entry>& set) {
    dir->insert(dir->end(), set.begin(), set.end());
  }

  // The root directory's entries, written into `rootClusters` (16 per cluster)
  // by Write; the FAT chain of those clusters is set too.
  std::vector<Entry> root;
  std::vector<uint32_t> rootClusters = {kRootCluster};

  // Writes entries into the given clusters, 16 per cluster.
  void WriteDirectory(const std::vector<Entry>& entries, const std::vector<uint32_t>& clusters) {
    for (uint32_t c : clusters) std::memset(Cluster(c), 0, kSector);
    for (size_t i = 0; i < entries.size() && i / 16 < clusters.size(); ++i)
      std::memcpy(Cluster(clusters[i / 16]) + (i % 16) * 32, entries[i].data(), 32);
  }

  std::string Write(const std::string& name) {
    WriteDirectory(root, rootClusters);
    std::string path = std::string(MOX_TEST_TMP_DIR) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
};
