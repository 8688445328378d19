// Split sparse VMDK descriptors ("twoGbMaxExtentSparse") whose extent lines
// all name one small "KDMV" extent file: one-sector grains, a long directory
// whose entries all name one grain table of zeros, and a redundant directory
// either at the same sectors or a second copy. Opened naively, every line
// reads every directory entry's table twice and gets a table cache of its own.
// Used by the VMDK tests and by tools/make_vmdk_shared_extent (the benchmark).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct VmdkSharedExtentShape {
  const char* descriptorName;
  const char* extentName;     // short: 1,000 lines must fit a descriptor of 32 KiB
  uint32_t extentLines;       // lines that name the extent file
  uint32_t directoryEntries;  // per extent: one table per 512 sectors
  bool twoDirectories;        // a redundant directory of its own, else at the main one's sectors
  uint32_t paddingSectors;    // unused sectors at the end of the file
};

// The 1,000-line descriptor over one 18 KiB extent file, and 64 lines over
// one 515 KiB extent file with two directories of 65,536 entries.
const VmdkSharedExtentShape VMDK_SHARED_1000 = {"shared-1000.vmdk", "s1.vmdk", 1000, 3968, false, 0};
const VmdkSharedExtentShape VMDK_SHARED_64 = {"shared-64.vmdk", "s64.vmdk", 64, 65536, true, 1};

// The extent file: header at sector 0, the directories, one table, padding.
inline std::vector<uint8_t> VmdkSharedExtentFile(const VmdkSharedExtentShape& s) {
  const uint32_t directorySectors = (s.directoryEntries * 4 + 511) / 512;
  const uint32_t redundantSector = 1, directorySector = s.twoDirectories ? 1 + directorySectors : 1;
  const uint32_t tableSector = directorySector + directorySectors;
  const uint32_t fileSectors = tableSector + 4 + s.paddingSectors;
  std::vector<uint8_t> f(size_t(fileSectors) * 512, 0);
  auto put = [&f](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + i] = uint8_t(v >> (8 * i));
  };
  memcpy(f.data(), "KDMV", 4);
  put(4, 1, 4);                                 // version
  put(8, 3, 4);                                 // flags
  put(12, uint64_t(s.directoryEntries) * 512, 8);  // capacity
  put(20, 1, 8);                                // grain size: one sector
  put(44, 512, 4);                              // grain table entries
  put(48, redundantSector, 8);
  put(56, directorySector, 8);
  put(64, fileSectors, 8);  // overhead: no grain is held, so the file ends here
  const uint8_t lineEnds[8] = {0, 0x0A, 0x20, 0x0D, 0x0A, 0, 0, 0};
  memcpy(f.data() + 72, lineEnds, 8);
  for (uint32_t t = 0; t < s.directoryEntries; ++t) {
    put(size_t(directorySector) * 512 + t * 4, tableSector, 4);
    put(size_t(redundantSector) * 512 + t * 4, tableSector, 4);
  }
  return f;
}

// The descriptor: extentLines lines naming `extentFile` (the shape's own
// extent file by default).
inline std::string VmdkSharedExtentDescriptor(const VmdkSharedExtentShape& s, std::string extentFile = "") {
  if (extentFile.empty()) extentFile = s.extentName;
  std::string d = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                  "createType=\"twoGbMaxExtentSparse\"\n";
  std::string line = "RW " + std::to_string(uint64_t(s.directoryEntries) * 512) + " SPARSE \"" + extentFile + "\"\n";
  for (uint32_t k = 0; k < s.extentLines; ++k) d += line;
  return d + "ddb.virtualHWVersion = \"4\"\nddb.adapterType = \"ide\"\n";
}
