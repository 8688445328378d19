// Builders of VHD files byte by byte: fixed VHDs, and the older fixed-layout
// dynamic and differencing files, whose layout is
//   0 footer copy, 512 dynamic header, 1536 block table, [parent path],
//   blocks (512-byte bitmap + 2 MiB), footer (511 bytes, or 512 at a
//   multiple of 512).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tests/image/container_test_util.h"

const uint32_t LEGACY_BLOCK = 2u << 20;

inline uint8_t LegacyDataByte(uint32_t block, uint32_t offset) {
  return uint8_t(block * 29 + offset * 11 + (offset >> 9) * 5 + 1);
}

// A byte sum checksum at `at` over the whole structure.
inline void PutVhdChecksum(Bytes& s, size_t at) {
  PutBe32(s, at, 0);
  uint32_t sum = 0;
  for (uint8_t c : s) sum += c;
  PutBe32(s, at, ~sum);
}

struct LegacyVhdBuilder {
  uint16_t cylinders = 160;  // 160 x 4 x 16 sectors = 5 MiB: blocks of 2, 2 and 1 MiB
  uint8_t heads = 4;
  uint8_t sectorsPerTrack = 16;
  uint32_t diskType = 3;
  uint64_t originalSize = 0;  // 0: the disk rounded up to whole MiB
  uint32_t maxEntries = 0;    // 0: half the MiB rounded up
  std::vector<int> blocks;    // per block: -1 unallocated, else the fill of its bitmap bytes
  std::string parentPath;     // differencing disks
  bool tailOf511 = true;      // file size mod 512 is 511, else a multiple of 512

  uint32_t TotalSectors() const { return uint32_t(cylinders) * heads * sectorsPerTrack; }
  uint64_t DiskSize() const { return uint64_t(TotalSectors()) * 512; }
  uint64_t Original() const { return originalSize ? originalSize : ((DiskSize() + (1u << 20) - 1) >> 20) << 20; }
  uint32_t Entries() const { return maxEntries ? maxEntries : uint32_t(((Original() >> 20) + 1) / 2); }

  Bytes Footer() const {
    Bytes f(512, 0);
    PutText(f, 0, "conectix");
    PutBe32(f, 8, 2);
    PutBe32(f, 12, 0x00010000);
    PutBe64(f, 16, 512);
    PutText(f, 28, "test");
    PutBe64(f, 40, Original());
    PutBe64(f, 48, Original());
    PutBe16(f, 56, cylinders);
    f[58] = heads;
    f[59] = sectorsPerTrack;
    PutBe32(f, 60, diskType);
    return f;
  }

  // `tweak` may change the whole file before it is returned (offsets as in
  // the layout above; the table at 1536).
  Bytes Build(const std::function<void(Bytes& file)>& tweak = nullptr) const {
    Bytes footer = Footer();
    PutVhdChecksum(footer, 64);
    Bytes header(1024, 0);
    PutText(header, 0, "cxsparse");
    PutBe64(header, 8, ~uint64_t(0));
    PutBe64(header, 16, 1536);
    PutBe32(header, 24, 0x00010000);
    PutBe32(header, 28, Entries());
    PutBe32(header, 32, LEGACY_BLOCK);
    uint64_t tableEnd = 1536 + ((uint64_t(Entries()) * 4 + 511) / 512) * 512;
    uint64_t pathAt = tableEnd;
    uint64_t next = tableEnd + ((parentPath.size() + 511) / 512) * 512;
    if (diskType == 4) {
      size_t loc = 576 + 7 * 24;  // the eighth parent locator entry
      PutText(header, loc, "W2ku");
      PutBe32(header, loc + 4, 512);
      PutBe32(header, loc + 8, uint32_t(parentPath.size()));
      PutBe64(header, loc + 16, pathAt);
    }
    PutVhdChecksum(header, 36);

    Bytes file(size_t(next), 0);
    memcpy(file.data(), footer.data(), 512);
    memcpy(file.data() + 512, header.data(), 1024);
    memcpy(file.data() + pathAt, parentPath.data(), parentPath.size());
    for (uint32_t b = 0; b < Entries(); ++b) {
      int fill = b < blocks.size() ? blocks[b] : -1;
      if (fill < 0) {
        PutBe32(file, 1536 + 4 * b, 0xFFFFFFFF);
        continue;
      }
      PutBe32(file, 1536 + 4 * b, uint32_t(file.size() / 512));
      size_t at = file.size();
      file.resize(at + 512 + LEGACY_BLOCK);
      memset(file.data() + at, fill, 512);
      for (uint32_t i = 0; i < LEGACY_BLOCK; ++i) file[at + 512 + i] = LegacyDataByte(b, i);
    }
    file.insert(file.end(), footer.begin(), footer.begin() + (tailOf511 ? 511 : 512));
    if (tweak) tweak(file);
    return file;
  }

  // The disk as the reader sees it over `parent` (empty: zeros). The dynamic
  // reader takes every sector of a stored block; the differencing reader
  // only those whose bitmap bit is set.
  Bytes Expected(const Bytes& parent = Bytes()) const {
    return BitmapBlocksExpected(DiskSize(), parent, LEGACY_BLOCK, blocks, diskType == 3, LegacyDataByte);
  }
};

inline Bytes LegacyPattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13 + (i >> 9) * 3);
  return b;
}

// A fixed VHD: the disk, then a footer (with its checksum) that `tweak` may change.
inline Bytes FixedVhd(const Bytes& disk, uint16_t cylinders, uint8_t heads, uint8_t spt,
                      const std::function<void(Bytes& footer)>& tweak = nullptr) {
  Bytes footer(512, 0);
  PutText(footer, 0, "conectix");
  PutBe32(footer, 12, 0x00010000);
  PutBe64(footer, 16, ~uint64_t(0));
  PutBe64(footer, 40, disk.size());
  PutBe64(footer, 48, disk.size());
  PutBe16(footer, 56, cylinders);
  footer[58] = heads;
  footer[59] = spt;
  PutBe32(footer, 60, 2);
  if (tweak) tweak(footer);
  PutVhdChecksum(footer, 64);
  return Concat(disk, footer);
}

// A fixed VHD of the builder's geometry: a parent of the differencing files.
inline Bytes LegacyParentVhd(const LegacyVhdBuilder& like, const Bytes& disk) {
  return FixedVhd(disk, like.cylinders, like.heads, like.sectorsPerTrack);
}
