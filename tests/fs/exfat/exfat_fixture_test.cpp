// Mounts every exFAT volume of the fixture disks at its manifest start
// sector, walks it with the two-pass listing and the sequential reader, and
// compares names, kinds, sizes, contents and mtimes with the manifest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/exfat/exfat_usage.h"
#include "fs/exfat/exfat_volume.h"
#include "fs/fat/fat_usage.h"
#include "tests/common/sha256.h"
#include "tests/fs/fat/fs_tree_check.h"

namespace {

struct ExfatFixtureCase {
  const char* fixture;
  int volume;
};

struct WalkStats {
  int consecutiveFiles = 0;
  int chainedFiles = 0;
  int chainedDirectories = 0;
};

// Opens a reader on the record's stream, hashes it in pieces of PieceSize bytes until dataLength
// bytes are read, then records the size and SHA-256 hex digest in item for the manifest check.
void ReadWholeFile(ExfatVolume* volume, const ExfatDirectoryEntry& rec, WalkedItem* item) {
  ExfatFile* file = ExfatFileNew();
  ASSERT_NE(nullptr, file);
  ExfatFileInit(volume, file);
  ASSERT_EQ(0, ExfatFileOpen(volume, file, rec.firstCluster, rec.streamFlags, rec.dataLength, rec.validDataLength));
  std::vector<uint8_t> buffer(65536);
  Sha256 sha;
  Sha256Init(&sha);
  uint64_t done = 0;
  for (uint64_t piece = 0; done < rec.dataLength; ++piece) {
    uint32_t want = PieceSize(piece);
    // The last piece is cut to what remains, so the total read is exactly dataLength; a
    // zero-length file runs no iteration.
    if (want > rec.dataLength - done) want = uint32_t(rec.dataLength - done);
    ASSERT_EQ(0, ExfatFileRead(volume, file, want, buffer.data())) << "at " << done;
    Sha256Update(&sha, buffer.data(), want);
    done += want;
  }
  // Once the whole length is read, even a one-byte read must fail as out of range.
  EXPECT_EQ(ERR_OUT_OF_RANGE, ExfatFileRead(volume, file, 1, buffer.data()));
  ExfatFileClose(volume, file);
  MemFree(file);
  item->size = rec.dataLength;
  item->sha256 = Sha256HexFinal(&sha);
}

// Lists one directory in two passes and recurses into subdirectories, adding each entry under its
// slash-joined path to tree.
void WalkDirectory(ExfatVolume* volume, uint32_t cluster, uint8_t flags, uint64_t size, const std::string& prefix,
                   int depth, WalkedTree* tree, WalkStats* stats) {
  // Caps recursion so a directory that lists itself or an ancestor fails the test instead of
  // recursing without end.
  ASSERT_LT(depth, 32);
  // The values 99 here and below only show that the call overwrites the count.
  uint64_t count = 99;
  // First pass with no buffer returns only the number of entries.
  ASSERT_EQ(0, ExfatReadDirectory(volume, cluster, flags, size, nullptr, 0, &count));
  // One slot more than needed, so the check that filled equals count shows the second pass does
  // not report buffer space as entries.
  std::vector<ExfatDirectoryEntry> records(count + 1);
  uint64_t filled = 99;
  ASSERT_EQ(0, ExfatReadDirectory(volume, cluster, flags, size, records.data(), records.size(), &filled));
  ASSERT_EQ(count, filled);
  for (uint64_t i = 0; i < filled; ++i) {
    const ExfatDirectoryEntry& rec = records[i];
    // The name's data must point into the record's own nameBytes.
    ASSERT_EQ(reinterpret_cast<const char*>(rec.nameBytes), rec.name.data);
    std::string name = Utf16LeName(rec.name.data, rec.name.length);
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    WalkedItem item;
    // The high 16 bits of the timestamp are passed first, the low 16 bits second.
    item.mtime = DosToUnixUtc(uint16_t(rec.modifyTimestamp >> 16), uint16_t(rec.modifyTimestamp));
    if (rec.attributes & EXFAT_ATTR_DIRECTORY) {
      item.kind = "dir";
      if (!(rec.streamFlags & EXFAT_FLAG_NO_FAT_CHAIN)) ++stats->chainedDirectories;
      WalkDirectory(volume, rec.firstCluster, rec.streamFlags, rec.dataLength, path, depth + 1, tree, stats);
    } else {
      item.kind = "file";
      // Empty files have no data, so they count toward neither kind.
      if (rec.dataLength > 0) ++((rec.streamFlags & EXFAT_FLAG_NO_FAT_CHAIN) ? stats->consecutiveFiles : stats->chainedFiles);
      ReadWholeFile(volume, rec, &item);
    }
    // A path already in the tree means an entry was listed twice.
    EXPECT_TRUE(tree->emplace(path, item).second) << "listed twice: " << path;
  }
}

class ExfatFixtureTest : public ::testing::TestWithParam<ExfatFixtureCase> {};

TEST_P(ExfatFixtureTest, TreeMatchesManifest) {
  const ExfatFixtureCase& c = GetParam();
  Manifest m;
  ASSERT_TRUE(LoadManifest(c.fixture, &m));
  uint32_t start = 0;
  bool found = false;
  // If the manifest repeats an index, the last match supplies the start sector.
  for (const ManifestVolume& v : m.volumes)
    if (v.index == c.volume) {
      ASSERT_EQ("EXFAT", v.fs);
      start = v.start;
      found = true;
    }
  ASSERT_TRUE(found);
  std::string path = FixtureImagePath(c.fixture);
  ASSERT_FALSE(path.empty());
  OpenedImage image;
  ASSERT_TRUE(image.Open(path));

  // Detection: the exFAT usage map opens, the FAT one does not.
  ExfatUsageMap* usage = ExfatUsageNew();
  ExfatUsageInit(usage);
  ASSERT_EQ(0, ExfatUsageOpen(usage, image.handle, start, 0));
  uint8_t bits[1] = {0};
  EXPECT_EQ(0, ExfatUsageIsUsed(usage, 0, 8, bits, 0));
  EXPECT_EQ(0xFF, bits[0]);  // boot region
  ExfatUsageClose(usage);
  MemFree(usage);
  FatUsageMap* fat = FatUsageNew();
  FatUsageInit(fat);
  // The same start sector must be refused by the FAT detector; it is freed without a close because
  // the open failed.
  EXPECT_EQ(ERR_BAD_LAYOUT, FatUsageOpen(fat, image.handle, start, 0));
  MemFree(fat);

  ExfatVolume* volume = ExfatVolumeNew();
  ASSERT_NE(nullptr, volume);
  ExfatVolumeInit(volume);
  ASSERT_EQ(0, ExfatMount(volume, image.handle, start, 0));
  WalkedTree tree;
  WalkStats stats;
  // Starts the walk at the root cluster with stream flags 1 and size 0.
  WalkDirectory(volume, ExfatRootCluster(volume), 1, 0, "", 0, &tree, &stats);
  ExfatUnmount(volume);
  MemFree(volume);
  ExpectTreeMatchesManifest(m, c.volume, tree);
  // Both kinds of file data were met.
  EXPECT_GT(stats.consecutiveFiles, 0);
  // FAT-chained data may come from a file or a directory.
  EXPECT_GT(stats.chainedFiles + stats.chainedDirectories, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatFixtureTest,
                         ::testing::Values(ExfatFixtureCase{"fs/mbr-exfat", 0}, ExfatFixtureCase{"fs/mbr-extended", 3}));

}  // namespace
