// Every ext2/3/4 volume of the third-party fixtures: detected through the
// usage map, mounted at the manifest's start, listed recursively and read
// through the file reader, compared with the manifest.
#include <gtest/gtest.h>

#include <set>

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_usage.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"
#include "tests/fs/ext2/ext2_test_util.h"

namespace {
// Entries that mke2fs or the kernel create by themselves.
bool IsAllowedExtra(const std::string& path) {
  // rfind with position 0 is a starts-with test, so "lost+found/x" matches but "lost+foundx" does
  // not.
  return path == "lost+found" || path.rfind("lost+found/", 0) == 0 || path == ".journal";
}

// Hashes an inode's contents in 4 KiB reads and reports the byte count through length and the last
// status through rc. If the open fails, rc holds its error, length stays 0 and the hash covers no
// data.
std::string HashFile(Ext2Volume* volume, uint32_t inode, uint64_t* length, int* rc) {
  Sha256 sha;
  Sha256Init(&sha);
  *length = 0;
  Ext2File* file = Ext2FileNew();
  Ext2FileInit(volume, file);
  *rc = Ext2FileOpen(volume, file, inode);
  if (*rc == 0) {
    uint8_t buffer[4096];
    uint64_t size = Ext2FileSize(file);
    while (*rc == 0 && *length < size) {
      // The last piece is shortened to what remains: a 10000-byte file reads 4096, 4096, then
      // 1808.
      uint32_t n = size - *length < sizeof(buffer) ? uint32_t(size - *length) : uint32_t(sizeof(buffer));
      *rc = Ext2FileRead(volume, file, n, buffer);
      // Only pieces that read successfully enter the hash, but length still grows by the failed
      // piece before the loop stops, so callers check rc as well as length.
      if (*rc == 0) Sha256Update(&sha, buffer, n);
      *length += n;
    }
    // The file is closed only after a successful open, but the Ext2File object is freed either
    // way.
    Ext2FileClose(volume, file);
  }
  MemFree(file);
  return Sha256HexFinal(&sha);
}

// The parameter is a fixture name, used both to load its manifest and to find its disk image.
class Ext2Fixture : public testing::TestWithParam<const char*> {};

TEST_P(Ext2Fixture, MatchesManifest) {
  Manifest m;
  ASSERT_TRUE(LoadManifest(GetParam(), &m));
  std::string path = FixtureImagePath(GetParam());
  ASSERT_FALSE(path.empty());
  TestImage image;
  ASSERT_TRUE(image.Open(path));
  // Counts the EXT2 volumes checked, so a fixture whose manifest has none fails at the end.
  int volumes = 0;
  for (const ManifestVolume& mv : m.volumes) {
    if (mv.fs != "EXT2") continue;
    ++volumes;
    SCOPED_TRACE("volume " + std::to_string(mv.index));

    // Detection: the usage map opens, and the superblock's sectors are in use.
    Ext2UsageMap* usage = Ext2UsageNew();
    Ext2UsageInit(usage);
    // The map covers only this volume's sector range, as given by the manifest.
    ASSERT_EQ(Ext2UsageOpen(usage, image.handle, mv.start, mv.count), 0);
    uint8_t bits[1] = {0};
    // Asks about two sectors starting at volume sector 2, the bytes 1024 to 2047 that hold the
    // superblock. One bit per sector lands in bits[0], so both must be set (mask 3).
    EXPECT_EQ(Ext2UsageIsUsed(usage, 2, 2, bits, 0), 0);
    EXPECT_EQ(bits[0] & 3, 3);
    Ext2UsageClose(usage);
    MemFree(usage);

    TestVolume vol;
    ASSERT_EQ(vol.Mount(image.handle, mv.start), 0);
    std::map<std::string, ListedEntry> tree;
    // Paths come back relative to the root and '/'-joined, the form tree.find expects for manifest
    // paths.
    ASSERT_EQ(ListTree(vol.volume, EXT2_ROOT_INODE, &tree), 0);

    std::set<std::string> expected;
    for (const ManifestItem& item : m.items) {
      if (item.volume != mv.index) continue;
      expected.insert(item.path);
      SCOPED_TRACE(item.path);
      auto it = tree.find(item.path);
      // A missing path ends the whole test here, so later volumes of this fixture go unchecked.
      ASSERT_NE(it, tree.end());
      const ListedEntry& e = it->second;
      uint16_t type = e.mode & EXT2_S_IFMT;
      if (item.kind == "dir") {
        EXPECT_EQ(type, EXT2_S_IFDIR);
      } else if (item.kind == "link") {
        EXPECT_EQ(type, EXT2_S_IFLNK);
        std::string target;
        // A link's target is read as file contents. It must match the inode size, be non-empty and
        // contain no NUL byte.
        EXPECT_EQ(ReadWholeFile(vol.volume, e.inode, 4096, &target), 0);
        EXPECT_EQ(target.size(), e.size);
        EXPECT_GT(target.size(), 0u);
        EXPECT_EQ(target.find('\0'), std::string::npos);
      } else {
        // Any manifest kind other than "dir" or "link" is treated as a regular file.
        EXPECT_EQ(type, EXT2_S_IFREG);
        EXPECT_EQ(e.size, item.size);
        EXPECT_EQ(int64_t(e.mtime), item.mtime);
        uint64_t length = 0;
        int rc = 0;
        std::string hash = HashFile(vol.volume, e.inode, &length, &rc);
        EXPECT_EQ(rc, 0);
        // Checks that every byte was read, not just that the hash matched.
        EXPECT_EQ(length, item.size);
        EXPECT_EQ(hash, item.sha256);
      }
    }
    // Second pass: every listed entry the manifest does not name must be one of the allowed
    // extras.
    for (const auto& [p, e] : tree) {
      if (!expected.count(p)) {
        EXPECT_TRUE(IsAllowedExtra(p)) << "unexpected entry " << p;
      }
    }
  }
  EXPECT_GT(volumes, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Ext2Fixture,
                         testing::Values("fs/mbr-ext2", "fs/mbr-ext3", "fs/mbr-ext4", "fs/mbr-ext4-64bit",
                                         "fs/gap-sparse", "fs/mbr-extended", "fs/gpt-multi", "fs/lvm",
                                         "fs/lvm-two-segments", "containers/raw-base"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "fs/mbr-ext4-64bit" becomes "fs_mbr_ext4_64bit".
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
}  // namespace
