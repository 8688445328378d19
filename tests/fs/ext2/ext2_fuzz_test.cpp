// Random damage to the metadata of the small test images: whatever the bytes
// say, detection, mounting, listing and reading end with a status (the
// sanitizer build checks that no read leaves its buffer).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_usage.h"
#include "support/memory.h"
#include "tests/fs/ext2/ext2_test_util.h"

namespace {
struct BlockRange {
  uint32_t first;
  uint32_t count;
};

struct FuzzImage {
  const char* name;
  std::vector<BlockRange> metadata;  // 1 KiB blocks worth damaging (from dumpe2fs / debugfs)
};

// Lists from the root, each directory once, and reads the start of every file.
void Walk(ImageHandle* image) {
  Ext2UsageMap* usage = Ext2UsageNew();
  Ext2UsageInit(usage);
  if (Ext2UsageOpen(usage, image, 0, 0) == 0) {
    uint8_t bits[64];
    Ext2UsageIsUsed(usage, 0, 512, bits, 0);
  }
  Ext2UsageClose(usage);
  MemFree(usage);

  TestVolume vol;
  if (vol.Mount(image, 0) != 0) return;
  std::set<uint32_t> seen{EXT2_ROOT_INODE};
  std::vector<uint32_t> pending{EXT2_ROOT_INODE};
  while (!pending.empty() && seen.size() < 2000) {
    uint32_t dir = pending.back();
    pending.pop_back();
    std::vector<std::pair<std::string, ListedEntry>> entries;
    ListDirectory(vol.volume, dir, &entries);
    for (auto& [name, e] : entries) {
      uint16_t type = e.mode & EXT2_S_IFMT;
      if (type == EXT2_S_IFDIR) {
        if (seen.insert(e.inode).second) pending.push_back(e.inode);
        continue;
      }
      Ext2File* file = Ext2FileNew();
      Ext2FileInit(vol.volume, file);
      if (Ext2FileOpen(vol.volume, file, e.inode) == 0) {
        uint8_t buffer[4096];
        uint64_t size = Ext2FileSize(file);
        for (uint64_t at = 0; at < size && at < 65536; at += sizeof(buffer)) {
          uint32_t n = size - at < sizeof(buffer) ? uint32_t(size - at) : uint32_t(sizeof(buffer));
          if (Ext2FileRead(vol.volume, file, n, buffer) != 0) break;
        }
        Ext2FileClose(vol.volume, file);
      }
      MemFree(file);
    }
  }
}

TEST(Ext2Fuzz, DamagedMetadataNeverCrashes) {
  const FuzzImage images[] = {
      // superblock and descriptors, bitmaps, inode table, root, "Many" and its extent node, "Pieces" index node
      {"ext4-features", {{1, 2}, {258, 8}, {266, 32}, {394, 1}, {410, 120}, {542, 1}}},
      // superblock and descriptors, bitmaps, inode table, root, indirect blocks of the sparse and huge files
      {"ext2-blockmap", {{1, 2}, {6, 10}, {16, 1}, {328, 14}}},
  };
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const FuzzImage& fi : images) {
    SCOPED_TRACE(fi.name);
    std::string src = DataImagePath(fi.name);
    ASSERT_FALSE(src.empty());
    std::ifstream in(src, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())));
    std::string path = WriteScratchImage(std::string("fuzz-") + fi.name, bytes);
    ASSERT_FALSE(path.empty());
    uint32_t metadataBlocks = 0;
    for (const BlockRange& r : fi.metadata) metadataBlocks += r.count;
    // MOX_EXT2_FUZZ_ROUNDS raises the count for a longer local run.
    const char* env = std::getenv("MOX_EXT2_FUZZ_ROUNDS");
    int rounds = env ? std::atoi(env) : 150;
    for (int round = 0; round < rounds; ++round) {
      // Damage a few bytes (sometimes whole 32-bit words) in the metadata blocks.
      std::vector<std::pair<size_t, uint8_t>> saved;
      FILE* f = std::fopen(path.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      int changes = 1 + int(next() % 6);
      for (int k = 0; k < changes; ++k) {
        uint32_t pick = next() % metadataBlocks;
        uint32_t block = 0;
        for (const BlockRange& r : fi.metadata) {
          if (pick < r.count) {
            block = r.first + pick;
            break;
          }
          pick -= r.count;
        }
        size_t at = size_t(block) * 1024 + next() % 1024;
        uint32_t width = (next() % 3 == 0) ? 4 : 1;
        for (uint32_t i = 0; i < width && at + i < bytes.size(); ++i) {
          saved.push_back({at + i, bytes[at + i]});
          uint8_t value = uint8_t(next());
          std::fseek(f, long(at + i), SEEK_SET);
          std::fputc(value, f);
        }
      }
      std::fclose(f);
      {
        TestImage image;
        ASSERT_TRUE(image.Open(path));
        Walk(image.handle);
      }
      // Undo the damage for the next round.
      f = std::fopen(path.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        std::fseek(f, long(it->first), SEEK_SET);
        std::fputc(it->second, f);
      }
      std::fclose(f);
    }
  }
}
}  // namespace
