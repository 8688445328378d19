// Mounts every FAT volume of the fixture disks at its manifest start sector,
// walks it with the two-pass listing and the sequential reader, and compares
// names, kinds, sizes, contents and mtimes with the manifest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/exfat/exfat_usage.h"
#include "fs/fat/fat_usage.h"
#include "fs/fat/fat_volume.h"
#include "tests/common/sha256.h"
#include "tests/fs/fat/fs_tree_check.h"

namespace {

struct FatFixtureCase {
  const char* fixture;
  int volume;
  int32_t fatType;
};

std::string RecordName(const FatDirectoryEntry& rec) {
  if (rec.longName) return Utf16LeName(rec.name.data, rec.name.length);
  return std::string(rec.name.data, rec.name.length);
}

void ReadWholeFile(FatVolume* volume, const FatDirectoryEntry& rec, WalkedItem* item) {
  FatFile* file = FatFileNew();
  ASSERT_NE(nullptr, file);
  FatFileInit(volume, file);
  ASSERT_EQ(0, FatFileOpen(volume, file, rec.firstCluster, rec.size));
  std::vector<uint8_t> buffer(65536);
  Sha256 sha;
  Sha256Init(&sha);
  uint64_t done = 0;
  for (uint64_t piece = 0; done < rec.size; ++piece) {
    uint32_t want = PieceSize(piece);
    if (want > rec.size - done) want = uint32_t(rec.size - done);
    int rc = FatFileRead(volume, file, want, buffer.data());
    ASSERT_EQ(0, rc) << "at " << done;
    Sha256Update(&sha, buffer.data(), want);
    done += want;
  }
  // Nothing lies beyond the end.
  EXPECT_EQ(ERR_OUT_OF_RANGE, FatFileRead(volume, file, 1, buffer.data()));
  FatFileClose(volume, file);
  MemFree(file);
  item->size = rec.size;
  item->sha256 = Sha256HexFinal(&sha);
}

void WalkDirectory(FatVolume* volume, uint32_t cluster, const std::string& prefix, int depth, WalkedTree* tree) {
  ASSERT_LT(depth, 32);
  uint64_t count = 99;
  ASSERT_EQ(0, FatReadDirectory(volume, cluster, nullptr, 0, &count));
  std::vector<FatDirectoryEntry> records(count + 1);
  uint64_t filled = 99;
  ASSERT_EQ(0, FatReadDirectory(volume, cluster, records.data(), records.size(), &filled));
  ASSERT_EQ(count, filled);
  for (uint64_t i = 0; i < filled; ++i) {
    const FatDirectoryEntry& rec = records[i];
    ASSERT_EQ(reinterpret_cast<const char*>(rec.nameBytes), rec.name.data);
    // The label names the volume; it is no entry.
    if (rec.attributes & FAT_ATTR_VOLUME_ID) continue;
    std::string name = RecordName(rec);
    if (name == "." || name == "..") continue;
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    WalkedItem item;
    item.mtime = DosToUnixUtc(rec.writeDate, rec.writeTime);
    if (rec.attributes & FAT_ATTR_DIRECTORY) {
      item.kind = "dir";
      WalkDirectory(volume, rec.firstCluster, path, depth + 1, tree);
    } else {
      item.kind = "file";
      ReadWholeFile(volume, rec, &item);
    }
    EXPECT_TRUE(tree->emplace(path, item).second) << "listed twice: " << path;
  }
}

class FatFixtureTest : public ::testing::TestWithParam<FatFixtureCase> {};

TEST_P(FatFixtureTest, TreeMatchesManifest) {
  const FatFixtureCase& c = GetParam();
  Manifest m;
  ASSERT_TRUE(LoadManifest(c.fixture, &m));
  uint32_t start = 0;
  bool found = false;
  for (const ManifestVolume& v : m.volumes)
    if (v.index == c.volume) {
      ASSERT_EQ("FAT", v.fs);
      start = v.start;
      found = true;
    }
  ASSERT_TRUE(found);
  std::string path = FixtureImagePath(c.fixture);
  ASSERT_FALSE(path.empty());
  OpenedImage image;
  ASSERT_TRUE(image.Open(path));

  // Detection: the FAT usage map opens, the exFAT one does not.
  FatUsageMap* usage = FatUsageNew();
  FatUsageInit(usage);
  ASSERT_EQ(0, FatUsageOpen(usage, image.handle, start, 0));
  uint8_t bits[1] = {0};
  EXPECT_EQ(0, FatUsageIsUsed(usage, 0, 8, bits, 0));
  EXPECT_EQ(0xFF, bits[0]);  // the boot sector and what follows it are never free
  FatUsageClose(usage);
  MemFree(usage);
  ExfatUsageMap* exfat = ExfatUsageNew();
  ExfatUsageInit(exfat);
  EXPECT_NE(0, ExfatUsageOpen(exfat, image.handle, start, 0));
  MemFree(exfat);

  FatVolume* volume = FatVolumeNew();
  ASSERT_NE(nullptr, volume);
  FatVolumeInit(volume);
  ASSERT_EQ(0, FatMount(volume, image.handle, start, 0));
  EXPECT_EQ(c.fatType, volume->fatType);
  WalkedTree tree;
  WalkDirectory(volume, FatRootCluster(volume), "", 0, &tree);
  FatUnmount(volume);
  MemFree(volume);
  ExpectTreeMatchesManifest(m, c.volume, tree);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatFixtureTest,
                         ::testing::Values(FatFixtureCase{"fs/fat12-floppy", 0, FAT_TYPE_12},
                                           FatFixtureCase{"fs/mbr-fat16", 0, FAT_TYPE_16},
                                           FatFixtureCase{"fs/mbr-fat32", 0, FAT_TYPE_32},
                                           FatFixtureCase{"fs/mbr-extended", 0, FAT_TYPE_16},
                                           FatFixtureCase{"fs/mbr-extended", 4, FAT_TYPE_32},
                                           FatFixtureCase{"fs/gpt-multi", 1, FAT_TYPE_32},
                                           FatFixtureCase{"containers/raw-base", 0, FAT_TYPE_16}));

// A FAT12 volume whose clusters are 64 KiB (128 sectors of 512 bytes) is beyond
// what the format allows: neither detection nor the mount accepts it.
TEST(FatFixtureRefused, SixtyFourKiBClusters) {
  Manifest m;
  ASSERT_TRUE(LoadManifest("fs/refuse-fat-64k-clusters", &m));
  EXPECT_TRUE(m.volumes.empty());
  std::string path = FixtureImagePath("fs/refuse-fat-64k-clusters");
  ASSERT_FALSE(path.empty());
  OpenedImage image;
  ASSERT_TRUE(image.Open(path));
  // The only partition's start, from the MBR.
  uint8_t mbr[512];
  ASSERT_EQ(0, ImageRead(image.handle, 0, 512, mbr));
  uint32_t start = uint32_t(mbr[446 + 8]) | uint32_t(mbr[446 + 9]) << 8 | uint32_t(mbr[446 + 10]) << 16 |
                   uint32_t(mbr[446 + 11]) << 24;
  ASSERT_NE(0u, start);
  FatUsageMap* usage = FatUsageNew();
  FatUsageInit(usage);
  EXPECT_EQ(ERR_BAD_LAYOUT, FatUsageOpen(usage, image.handle, start, 0));
  MemFree(usage);
  FatVolume* volume = FatVolumeNew();
  FatVolumeInit(volume);
  EXPECT_EQ(ERR_BAD_LAYOUT, FatMount(volume, image.handle, start, 0));
  MemFree(volume);
}

// Byte i of a file made with `seed` by tests/data/fs/fat/make_images.sh.
std::string PatternSha(uint32_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  for (uint32_t i = 0; i < length; ++i) bytes[i] = char(uint8_t(i * 13 + (i >> 9) + seed));
  return Sha256Hex(bytes.data(), bytes.size());
}

// Decompresses tests/data/fs/fat/<name>.xz into the scratch folder once.
std::string FatDataImage(const std::string& name) {
  std::string dst = std::string(MOX_TEST_TMP_DIR) + "/fat_" + name;
  std::string tmp = dst + ".part";
  std::string cmd = "xz -dc '" + std::string(MOX_TEST_DATA_DIR) + "/fs/fat/" + name + ".xz' > '" + tmp + "'";
  if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), dst.c_str()) != 0) return "";
  return dst;
}

// A FAT32 volume of 100,000 one-sector clusters whose two FATs are declared
// 2 GiB each (fsck.fat -n: clean; kept as a QCOW image). Only the 100,002
// entries the clusters use are loaded, and only those are compared; the volume
// reads whole, up to the chain of Zeros.bin, which ends in the last cluster.
TEST(FatDeclaredSize, FatFarLargerThanItsClustersReadsWhole) {
  const uint32_t kClusters = 100000;
  std::string path = FatDataImage("fat32-huge-fat.qcow");
  ASSERT_FALSE(path.empty());
  ImageHandle* image = ImageNew();
  ASSERT_NE(nullptr, image);
  ImageInit(image);
  ASSERT_EQ(0, ImageOpenAs(image, path.c_str(), true, IMG_QCOW));

  FatUsageMap* usage = FatUsageNew();
  FatUsageInit(usage);
  EXPECT_EQ(0, FatUsageOpen(usage, image, 0, 0));
  FatUsageClose(usage);
  MemFree(usage);

  FatVolume* volume = FatVolumeNew();
  FatVolumeInit(volume);
  ASSERT_EQ(0, FatMount(volume, image, 0, 0));
  EXPECT_EQ(FAT_TYPE_32, volume->fatType);
  EXPECT_EQ((kClusters + 2) * 4, volume->table->byteCount);
  EXPECT_EQ(kClusters + 2, volume->table->clusterLimit);
  // Data area: 32 reserved sectors and two FATs of 4,194,304 sectors.
  EXPECT_EQ((32 + 2 * 4194304ull) * 512, volume->dataOffset);
  WalkedTree tree;
  WalkDirectory(volume, FatRootCluster(volume), "", 0, &tree);

  const uint64_t zerosSize = uint64_t(kClusters - 144) * 512;  // every cluster the rest leave
  struct Expected {
    const char* path;
    const char* kind;
    uint64_t size;
    std::string sha256;
  } const expected[] = {
      {"Hello.txt", "file", 13, Sha256Hex("hello, fat32\n", 13)},
      {"Sub Folder", "dir", 0, ""},
      {"Sub Folder/Deeper", "dir", 0, ""},
      {"Sub Folder/Deeper/Pattern.bin", "file", 70000, PatternSha(70000, 1)},
      {"A long file name that needs several parts.txt", "file", 1500, PatternSha(1500, 2)},
      {"Zeros.bin", "file", zerosSize, Sha256Hex(std::string(zerosSize, '\0').data(), zerosSize)},
  };
  EXPECT_EQ(sizeof(expected) / sizeof(expected[0]), tree.size());
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path);
    auto it = tree.find(e.path);
    ASSERT_NE(tree.end(), it);
    EXPECT_EQ(e.kind, it->second.kind);
    EXPECT_EQ(1500000000, it->second.mtime);
    if (std::string(e.kind) == "file") {
      EXPECT_EQ(e.size, it->second.size);
      EXPECT_EQ(e.sha256, it->second.sha256);
    }
  }

  // Zeros.bin's chain runs to cluster 100,001, the last entry loaded.
  uint64_t count = 0;
  ASSERT_EQ(0, FatReadDirectory(volume, FatRootCluster(volume), nullptr, 0, &count));
  std::vector<FatDirectoryEntry> root(count);
  ASSERT_EQ(0, FatReadDirectory(volume, FatRootCluster(volume), root.data(), root.size(), &count));
  uint32_t first = 0;
  for (const FatDirectoryEntry& rec : root)
    if (RecordName(rec) == "Zeros.bin") first = rec.firstCluster;
  uint32_t length = 0;
  ASSERT_EQ(0, FatTableChainLength(volume->table, volume->fatType, first, &length));
  EXPECT_EQ(kClusters - 144, length);
  uint32_t last = first;
  for (uint32_t next = first; !FatIsEndOfChain(volume, next); next = FatNextCluster(volume, next)) last = next;
  EXPECT_EQ(kClusters + 1, last);

  FatUnmount(volume);
  MemFree(volume);
  ImageClose(image);
  MemFree(image);
}

}  // namespace
