// Building "COWD" files byte by byte: a 2048-byte header, the grain
// directory at sector 4, the grain tables, then the grains in index order.
#pragma once
#include <map>
#include <string>

#include "tests/image/vmdk_test_util.h"

struct CowdSpec {
  uint32_t version = 1;
  uint32_t flags = 19;
  uint32_t sectors = 0;
  uint32_t grainSize = 128;
  uint32_t rootCylinders = 0, rootHeads = 0, rootSectorsPerTrack = 0;
  std::string parent;  // written over the root geometry when set
  uint32_t parentGeneration = 0, generation = 5, savedGeneration = 5;
  std::string adapter = "ide";
  uint32_t pieceIndex = 0, pieceCount = 1;
  uint32_t diskCylinders = 0, diskHeads = 0, diskSectorsPerTrack = 0, diskSectors = 0;
  uint32_t pieceSize = 4192256;
  uint32_t mapSectors = 0;  // sectors the directory covers; 0: `sectors`
  std::map<uint32_t, Bytes> grains;  // grain index in this file -> grain bytes
};

struct CowdLayout {
  uint32_t directoryEntries = 0;
  std::map<uint32_t, uint32_t> tableSectors;  // table index -> sector
  std::map<uint32_t, uint32_t> grainSectors;  // grain index -> sector
};

inline Bytes BuildCowd(const CowdSpec& s, CowdLayout* layoutOut = nullptr) {
  CowdLayout L;
  uint32_t perTable = 512 * (s.grainSize ? s.grainSize : 128);
  uint32_t covered = s.mapSectors ? s.mapSectors : s.sectors;
  L.directoryEntries = uint32_t((uint64_t(covered) + perTable - 1) / perTable);
  uint32_t cursor = 4 + uint32_t((uint64_t(L.directoryEntries) * 4 + 511) / 512);
  for (const auto& g : s.grains) {
    uint32_t t = g.first / 512;
    if (!L.tableSectors.count(t)) {
      L.tableSectors[t] = cursor;
      cursor += 4;
    }
  }
  Bytes f(size_t(cursor) * 512, 0);
  for (const auto& g : s.grains) {
    uint32_t at = uint32_t(f.size() / 512);
    L.grainSectors[g.first] = at;
    f.insert(f.end(), g.second.begin(), g.second.end());
    PutLe32(f, size_t(L.tableSectors[g.first / 512]) * 512 + (g.first % 512) * 4, at);
  }
  for (const auto& t : L.tableSectors) PutLe32(f, 4 * 512 + t.first * 4, t.second);
  PutText(f, 0, "COWD");
  PutLe32(f, 4, s.version);
  PutLe32(f, 8, s.flags);
  PutLe32(f, 12, s.sectors);
  PutLe32(f, 16, s.grainSize);
  PutLe32(f, 20, 4);
  PutLe32(f, 24, L.directoryEntries);
  if (s.parent.empty()) {
    PutLe32(f, 32, s.rootCylinders);
    PutLe32(f, 36, s.rootHeads);
    PutLe32(f, 40, s.rootSectorsPerTrack);
  } else {
    memcpy(f.data() + 32, s.parent.data(), std::min<size_t>(s.parent.size(), 1024));
  }
  PutLe32(f, 1056, s.parentGeneration);
  PutLe32(f, 1060, s.generation);
  PutLe32(f, 1636, s.savedGeneration);
  memcpy(f.data() + 1640, s.adapter.c_str(), std::min<size_t>(s.adapter.size() + 1, 4));
  PutLe32(f, 1648, s.pieceIndex);
  PutLe32(f, 1652, s.pieceCount);
  PutLe32(f, 1656, s.diskCylinders);
  PutLe32(f, 1660, s.diskHeads);
  PutLe32(f, 1664, s.diskSectorsPerTrack);
  PutLe32(f, 1668, s.diskSectors);
  PutLe32(f, 1676, s.pieceSize);
  // The free sector: the first after the last table or grain.
  PutLe32(f, 28, uint32_t(f.size() / 512));
  if (layoutOut) *layoutOut = L;
  return f;
}

// An "ide" set piece header for a disk of diskSectors (cylinders of 1008).
inline CowdSpec IdePiece(uint32_t diskSectors, uint32_t index, uint32_t count) {
  CowdSpec s;
  s.version = 3;
  s.flags = count == 1 ? 19 : 27;
  s.adapter = "ide";
  s.rootHeads = s.diskHeads = 16;
  s.rootSectorsPerTrack = s.diskSectorsPerTrack = 63;
  s.diskSectors = diskSectors;
  s.diskCylinders = diskSectors / 1008;
  s.rootCylinders = s.diskCylinders;
  s.sectors = count == 1 ? diskSectors : 0;
  s.pieceIndex = index;
  s.pieceCount = count;
  uint32_t before = 4192256u * index;
  s.mapSectors = index + 1 == count ? diskSectors - before : 4192256u;
  return s;
}
