// Building "KDMV" sparse extents byte by byte for the VMDK tests, and
// copying the VMDK fixtures (with their companions) into the scratch folder.
#pragma once
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_seams.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"
#include "tests/image/image_test_util.h"

// A sparse extent: header at sector 0, optional descriptor at sector 1,
// redundant directory and its tables, directory and its tables, then the
// grains in index order.
struct SparseExtentSpec {
  uint32_t capacity = 2048;     // sectors
  uint32_t grainSectors = 128;
  uint32_t version = 1;
  uint32_t flags = 3;
  bool compressed = false;      // sets flag bit 16 and compression 1
  bool redundant = true;
  std::string descriptor;       // embedded when not empty
  uint32_t descriptorSectors = 0;  // 0: just enough for the text
  std::map<uint32_t, Bytes> grains;  // grain index -> grainSectors x 512 bytes
  bool allTables = true;  // false: only spans holding grains get a table (directory entry 0 otherwise)
  // Legacy layout: field 48 names the directory that reads use and field 56
  // the twin; the modern reader takes field 56 as the main one. The builder
  // writes both copies identically, so either reading works.
};

struct SparseExtentLayout {
  uint32_t descriptorSectors = 0;
  uint32_t directoryEntries = 0;
  uint32_t redundantDirectorySector = 0;
  uint32_t directorySector = 0;
  std::vector<uint32_t> tableSectors;           // per directory entry
  std::vector<uint32_t> redundantTableSectors;  // per directory entry
  std::map<uint32_t, uint32_t> grainSectors;    // grain index -> file sector
  uint32_t overhead = 0;
};

inline uint32_t CeilDivTest(uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); }

inline Bytes Deflate(const Bytes& plain) {
  uLongf n = compressBound(uLong(plain.size()));
  Bytes out(n);
  if (compress(out.data(), &n, plain.data(), uLong(plain.size())) != Z_OK) return Bytes();
  out.resize(n);
  return out;
}

inline Bytes BuildSparseExtent(const SparseExtentSpec& s, SparseExtentLayout* layoutOut = nullptr) {
  SparseExtentLayout L;
  L.descriptorSectors =
      s.descriptor.empty() ? 0 : (s.descriptorSectors ? s.descriptorSectors : CeilDivTest(s.descriptor.size(), 512));
  uint32_t span = 512 * s.grainSectors;
  L.directoryEntries = CeilDivTest(s.capacity, span);
  uint32_t directorySectors = CeilDivTest(uint64_t(L.directoryEntries) * 4, 512);
  uint32_t cursor = 1 + L.descriptorSectors;
  auto hasTable = [&](uint32_t t) {
    if (s.allTables) return true;
    auto it = s.grains.lower_bound(t * 512);
    return it != s.grains.end() && it->first < (t + 1) * 512;
  };
  auto placeTables = [&](std::vector<uint32_t>& sectors) {
    for (uint32_t t = 0; t < L.directoryEntries; ++t) {
      sectors.push_back(hasTable(t) ? cursor : 0);
      if (hasTable(t)) cursor += 4;
    }
  };
  if (s.redundant) {
    L.redundantDirectorySector = cursor;
    cursor += directorySectors;
    placeTables(L.redundantTableSectors);
  }
  L.directorySector = cursor;
  cursor += directorySectors;
  placeTables(L.tableSectors);
  L.overhead = cursor;

  Bytes file(size_t(cursor) * 512, 0);
  std::vector<uint32_t> tables(size_t(L.directoryEntries) * 512, 0);
  for (const auto& g : s.grains) {
    uint32_t at = uint32_t(file.size() / 512);
    L.grainSectors[g.first] = at;
    tables[g.first] = at;
    if (!s.compressed) {
      file.insert(file.end(), g.second.begin(), g.second.end());
    } else {
      Bytes packed = Deflate(g.second);
      Bytes marker(12, 0);
      uint64_t sector = uint64_t(g.first) * s.grainSectors;
      for (int i = 0; i < 8; ++i) marker[i] = uint8_t(sector >> (8 * i));
      PutLe32(marker, 8, uint32_t(packed.size()));
      file.insert(file.end(), marker.begin(), marker.end());
      file.insert(file.end(), packed.begin(), packed.end());
      file.resize((file.size() + 511) / 512 * 512, 0);
    }
  }
  auto put64 = [&](size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) file[at + i] = uint8_t(v >> (8 * i));
  };
  PutText(file, 0, "KDMV");
  PutLe32(file, 4, s.version);
  PutLe32(file, 8, s.flags | (s.compressed ? 0x10000u : 0));
  put64(12, s.capacity);
  put64(20, s.grainSectors);
  put64(28, L.descriptorSectors ? 1 : 0);
  put64(36, L.descriptorSectors);
  PutLe32(file, 44, 512);
  put64(48, L.redundantDirectorySector);
  put64(56, L.directorySector);
  put64(64, L.overhead);
  const uint8_t tail[8] = {0, 0x0A, 0x20, 0x0D, 0x0A, uint8_t(s.compressed ? 1 : 0), 0, 0};
  memcpy(file.data() + 72, tail, 8);
  if (!s.descriptor.empty()) memcpy(file.data() + 512, s.descriptor.data(), s.descriptor.size());
  for (uint32_t t = 0; t < L.directoryEntries; ++t) {
    PutLe32(file, size_t(L.directorySector) * 512 + t * 4, L.tableSectors[t]);
    if (s.redundant) PutLe32(file, size_t(L.redundantDirectorySector) * 512 + t * 4, L.redundantTableSectors[t]);
    for (uint32_t g = 0; g < 512 && L.tableSectors[t]; ++g) {
      uint32_t v = tables[size_t(t) * 512 + g];
      PutLe32(file, size_t(L.tableSectors[t]) * 512 + g * 4, v);
      if (s.redundant) PutLe32(file, size_t(L.redundantTableSectors[t]) * 512 + g * 4, v);
    }
  }
  if (layoutOut) *layoutOut = L;
  return file;
}

// A descriptor for a one-extent sparse disk.
inline std::string MonolithicDescriptor(uint32_t sectors, const std::string& fileName, const std::string& parent = "",
                                        const std::string& createType = "monolithicSparse") {
  std::string d = "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType=\"" + createType +
                  "\"\n";
  if (!parent.empty()) d += "parentFileNameHint=\"" + parent + "\"\n";
  d += "RW " + std::to_string(sectors) + " SPARSE \"" + fileName + "\"\n";
  d += "ddb.virtualHWVersion = \"4\"\n";
  if (parent.empty()) d += "ddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\nddb.adapterType = \"ide\"\n";
  return d;
}

// A grain of `sectors` sectors filled from a seed.
inline Bytes PatternGrain(uint32_t seed, uint32_t sectors = 128) {
  Bytes g(size_t(sectors) * 512);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < g.size(); ++i) {
    x = x * 1103515245u + 12345u;
    g[i] = uint8_t(x >> 16);
  }
  return g;
}

// The disk that a spec describes, zeros where it holds nothing (or `base`).
inline Bytes ExpectedSparseDisk(const SparseExtentSpec& s, const Bytes& base = Bytes()) {
  Bytes disk = base.empty() ? Bytes(size_t(s.capacity) * 512, 0) : base;
  size_t grainBytes = size_t(s.grainSectors) * 512;
  for (const auto& g : s.grains) {
    size_t at = size_t(g.first) * grainBytes;
    size_t n = std::min(grainBytes, disk.size() - std::min(disk.size(), at));
    memcpy(disk.data() + at, g.second.data(), n);
  }
  return disk;
}

// Copies container fixtures (decompressing FILE.xz) into a fresh folder of
// the scratch area, so that descriptors find their extents and parents.
inline std::string FixtureFolder(const std::string& folderName, const std::vector<std::string>& files,
                                 const std::string& sub = "containers") {
  std::string dir = Scratch(folderName);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return dir;
  std::string tmp = dir + ".part";
  std::string cmd = "rm -rf '" + tmp + "' && mkdir -p '" + tmp + "'";
  for (const std::string& f : files) {
    std::string src = std::string(MOX_FIXTURES_DIR) + "/" + sub + "/" + f;
    if (stat((src + ".xz").c_str(), &st) == 0)
      cmd += " && xz -dc '" + src + ".xz' > '" + tmp + "/" + f + "'";
    else
      cmd += " && cp '" + src + "' '" + tmp + "/" + f + "' && chmod u+w '" + tmp + "/" + f + "'";
  }
  cmd += " && mv '" + tmp + "' '" + dir + "'";
  if (!RunShell(cmd)) {
    ADD_FAILURE() << "cannot copy fixtures: " << cmd;
    return "";
  }
  return dir;
}

// "virtual disk: N bytes (S sectors), sha256 H" from a manifest's comments.
inline bool ManifestVirtualDisk(const std::string& manifest, uint64_t* bytes, std::string* sha) {
  Manifest m;
  if (!LoadManifest(manifest, &m)) return false;
  for (const std::string& c : m.comments) {
    size_t at = c.find("virtual disk: ");
    size_t h = c.find("sha256 ");
    if (at == std::string::npos || h == std::string::npos) continue;
    *bytes = std::strtoull(c.c_str() + at + 14, nullptr, 10);
    *sha = c.substr(h + 7, 64);
    return true;
  }
  return false;
}

// Reads [0, size) in pieces of awkward sizes (cycling through the table)
// and hashes it; stops at the first failed read.
inline int HashDisk(ImageHandle* h, uint64_t size, std::string* sha, uint64_t oddPrefix = 4u << 20) {
  static const uint32_t kPieces[] = {4096, 1, 513, 65536, 3000, 32768, 7, 131072, 1048573, 511, 200000};
  Sha256 s;
  Sha256Init(&s);
  Bytes buf(4u << 20);
  uint64_t pos = 0;
  for (size_t i = 0; pos < size; ++i) {
    uint32_t n = pos < oddPrefix ? kPieces[i % (sizeof kPieces / sizeof kPieces[0])] : uint32_t(buf.size() - 3);
    if (n > size - pos) n = uint32_t(size - pos);
    int rc = ImageRead(h, pos, n, buf.data());
    if (rc != 0) return rc;
    Sha256Update(&s, buf.data(), n);
    pos += n;
  }
  *sha = Sha256HexFinal(&s);
  return 0;
}

// ReadAt calls made by `fn`, counted through the failure hook's countdown.
template <typename Fn>
int CountReads(Fn fn) {
  const int kLarge = 1 << 30;
  g_readAtFailAfter = kLarge;
  fn();
  int used = kLarge - g_readAtFailAfter;
  g_readAtFailAfter = 0;
  return used;
}
