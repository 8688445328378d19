// Mounts every HFS+/HFSX fixture at its manifest volume start, lists it
// recursively and compares kinds, sizes, mtimes and contents with the manifest.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs/hfs/hfs_internal.h"
#include "fs/hfs/hfs_usage.h"
#include "fs/hfs/hfs_volume.h"
#include "image/image.h"
#include "support/bit_map.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"

namespace {

// One listed entry, copied field by field out of the HfsDirectoryEntry array, so the path-keyed
// map keeps its data after Walk's local vector of entries is freed.
struct Listed {
  bool folder = false;
  bool symlink = false;
  uint64_t size = 0;
  uint32_t cnid = 0;
  uint32_t modDate = 0;
  uint8_t flags = 0;
  // Copied from dataForkNeedsOverflow; the layout test expects 1 for files with more than eight
  // extents and 0 for one with exactly eight.
  uint8_t overflow = 0;
};

// Entries that file-system tools make on their own.
bool IsAllowedExtra(const std::string& path) {
  // Only the first path component is matched, so an allowed name also allows everything below it.
  static const char* const kNames[] = {"lost+found", ".journal", ".journal_info_block", ".fseventsd", ".Trashes",
                                       ".Spotlight-V100", ".HFS+ Private Directory Data\r"};
  // "lost+found/x" gives "lost+found"; a path with no '/' makes find return npos, so the whole
  // path is kept.
  std::string top = path.substr(0, path.find('/'));
  for (const char* n : kNames)
    if (top == n) return true;
  return false;
}

class HfsFixture {
 public:
  // Each early return leaves the image or volume null or mountStatus at -1, so Mounted() reports
  // false and the tests assert on it instead of using a half-built fixture.
  explicit HfsFixture(const std::string& rel) {
    if (!LoadManifest(rel, &manifest)) return;
    std::string path = FixtureImagePath(rel);
    if (path.empty()) return;
    image = ImageNew();
    ImageInit(image);
    // The sector count is taken from the image file's size; the other geometry fields are fixed
    // for every fixture.
    ImageGeometry g{uint32_t(FileSectors(path)), 16, 63, 512};
    if (ImageOpenRaw(image, path.c_str(), true, 0, g) != 0) return;
    volume = HfsVolumeNew();
    HfsVolumeInit(volume);
    // The first manifest volume gives the start and count passed to HfsMount; start is kept so the
    // usage test can open the allocation map at the same place.
    start = manifest.volumes.at(0).start;
    mountStatus = HfsMount(volume, image, start, manifest.volumes[0].count);
  }
  // The volume is unmounted only if HfsMount succeeded, but it is freed in every case. The volume
  // is released before the image it was read from.
  ~HfsFixture() {
    if (volume) {
      if (mountStatus == 0) HfsUnmount(volume);
      MemFree(volume);
    }
    if (image) {
      ImageClose(image);
      MemFree(image);
    }
  }
  bool Mounted() const { return volume && mountStatus == 0; }

  // Lists folder `id` and everything below it into `out`, keyed by path.
  void Walk(uint32_t id, const std::string& prefix, std::map<std::string, Listed>* out, int depth = 0) {
    // Bounds the recursion, so a catalog whose folders loop back on themselves fails the test
    // instead of overflowing the stack.
    ASSERT_LT(depth, 64);
    // The first call passes no buffer and zero capacity and must store the folder's entry count;
    // the second call must then fill exactly that many.
    uint64_t count = 12345;
    ASSERT_EQ(HfsReadDirectory(volume, id, nullptr, 0, &count), 0) << prefix;
    // At least one element is allocated, so data() is a real pointer even for an empty folder.
    std::vector<HfsDirectoryEntry> entries(count ? count : 1);
    uint64_t filled = 0;
    ASSERT_EQ(HfsReadDirectory(volume, id, entries.data(), entries.size(), &filled), 0) << prefix;
    ASSERT_EQ(filled, count);
    for (uint64_t i = 0; i < count; ++i) {
      const HfsDirectoryEntry& e = entries[i];
      // The name must point into the entry's own nameBytes, so a copied entry stays usable on its
      // own.
      ASSERT_EQ(e.name.data, reinterpret_cast<const char*>(e.nameBytes));
      char name[1024];
      uint32_t length = 0;
      ASSERT_TRUE(HfsNameToUtf8(&e, name, sizeof name, &length));
      std::string n(name, length);
      // A '/' inside a name would make two different entries map to the same path key.
      ASSERT_EQ(n.find('/'), std::string::npos) << n;
      std::string path = prefix.empty() ? n : prefix + "/" + n;
      Listed l;
      l.folder = e.isFolder != 0;
      l.symlink = HfsEntryIsSymbolicLink(&e);
      l.size = e.size;
      l.cnid = e.catalogNodeId;
      l.modDate = e.contentModDate;
      l.flags = e.flags;
      l.overflow = e.dataForkNeedsOverflow;
      // emplace fails if the path is already present, which catches a name listed twice in one
      // folder.
      ASSERT_TRUE(out->emplace(path, l).second) << "listed twice: " << path;
      // Descends by the folder's catalog node ID; depth rises by one per level and is checked
      // against the limit on entry.
      if (l.folder) Walk(e.catalogNodeId, path, out, depth + 1);
    }
  }

  // Reads the data fork in 4096-byte chunks; the hash, or "error N".
  std::string Hash(uint32_t cnid, uint64_t size) {
    // Close and free run whether or not the open succeeded. A failed open or read returns "error
    // N", which never matches a manifest hash.
    HfsFile* f = HfsFileNew();
    HfsFileInit(volume, f);
    int status = HfsFileOpen(volume, f, cnid);
    std::string result;
    if (status == 0) {
      Sha256 s;
      Sha256Init(&s);
      std::vector<uint8_t> buf(4096);
      for (uint64_t done = 0; done < size && status == 0;) {
        // For example, size 10000 is read as 4096, 4096 and then 1808 bytes.
        uint32_t chunk = size - done < buf.size() ? uint32_t(size - done) : uint32_t(buf.size());
        status = HfsFileRead(volume, f, chunk, buf.data());
        Sha256Update(&s, buf.data(), chunk);
        done += chunk;
      }
      result = Sha256HexFinal(&s);
    }
    HfsFileClose(volume, f);
    MemFree(f);
    return status == 0 ? result : "error " + std::to_string(status);
  }

  Manifest manifest;
  ImageHandle* image = nullptr;
  HfsVolume* volume = nullptr;
  // Start sector of the mounted volume inside the image, as passed to HfsMount and HfsUsageOpen.
  uint32_t start = 0;
  // Stays -1 until HfsMount runs; the destructor unmounts only when it is 0.
  int mountStatus = -1;
};

// Expected header values for one fixture: the HFSX flag and the catalog B-tree's key compare type.
struct FixtureCase {
  const char* rel;
  uint32_t isHfsx;
  uint8_t keyCompareType;
};

class HfsFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(HfsFixtureTest, ListsAndReadsWhatTheManifestSays) {
  HfsFixture fx(GetParam().rel);
  ASSERT_FALSE(fx.manifest.volumes.empty());
  ASSERT_TRUE(fx.Mounted()) << fx.mountStatus;
  EXPECT_EQ(fx.volume->head.isHfsx, GetParam().isHfsx);
  EXPECT_EQ(fx.volume->catalogHeader.keyCompareType, GetParam().keyCompareType);
  // Walks the special files' extents through the test hook and expects success on every fixture.
  EXPECT_EQ(HfsTestWalkExtents(fx.volume), 0);

  std::map<std::string, Listed> listed;
  fx.Walk(HFS_ROOT_FOLDER_ID, "", &listed);
  // The ASSERTs inside Walk return only from Walk, so a fatal failure there has to be checked here
  // before the results are compared.
  if (HasFatalFailure()) return;

  std::set<std::string> expected;
  for (const ManifestItem& item : fx.manifest.items) {
    expected.insert(item.path);
    auto it = listed.find(item.path);
    if (it == listed.end()) {
      ADD_FAILURE() << "missing: " << item.path;
      continue;
    }
    const Listed& l = it->second;
    // Manifest kinds "dir" and "link" are checked by type alone. Any other kind is treated as a
    // regular file, and its size, mtime and content hash are also compared.
    if (item.kind == "dir") {
      EXPECT_TRUE(l.folder) << item.path;
    } else if (item.kind == "link") {
      EXPECT_TRUE(!l.folder && l.symlink) << item.path;
    } else {
      EXPECT_TRUE(!l.folder && !l.symlink) << item.path;
      EXPECT_EQ(l.size, item.size) << item.path;
      // contentModDate counts seconds from the HFS epoch; subtracting HFS_EPOCH_OFFSET in signed
      // 64-bit gives the manifest's mtime. A date below the offset comes out negative instead of
      // wrapping around.
      EXPECT_EQ(int64_t(l.modDate) - int64_t(HFS_EPOCH_OFFSET), item.mtime) << item.path;
      EXPECT_EQ(fx.Hash(l.cnid, l.size), item.sha256) << item.path;
    }
  }
  // The reverse check: every listed path must either be in the manifest or fall under a name that
  // tools create on their own.
  for (const auto& kv : listed) {
    if (!expected.count(kv.first)) {
      EXPECT_TRUE(IsAllowedExtra(kv.first)) << "unexpected: " << kv.first;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HfsFixtureTest,
                         ::testing::Values(FixtureCase{"hfs/hfsplus-linux", 0, HFS_KEY_COMPARE_FOLDED},
                                           FixtureCase{"hfs/hfsplus-xorriso", 0, HFS_KEY_COMPARE_FOLDED},
                                           FixtureCase{"hfs/hfsx-linux", 1, HFS_KEY_COMPARE_BINARY},
                                           FixtureCase{"public/hfsplus-macos-mbr", 0, HFS_KEY_COMPARE_FOLDED}),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string n = info.param.rel;
                           std::string out;
                           // Test names may hold only letters, digits and '_', so
                           // "hfs/hfsplus-linux" becomes "hfs_hfsplus_linux". The cast keeps
                           // isalnum defined for bytes above 127.
                           for (char c : n) out += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return out;
                         });

// Facts the manifests state about the layouts, which the walk alone does not pin down.
TEST(HfsFixtureLayout, CatalogAndFilesContinueInTheExtentsOverflowFile) {
  HfsFixture fx("hfs/hfsplus-linux");
  ASSERT_TRUE(fx.Mounted());
  EXPECT_EQ(fx.volume->catalogRowCount, 74u);  // 66 of them from overflow records
  std::map<std::string, Listed> listed;
  fx.Walk(HFS_ROOT_FOLDER_ID, "", &listed);
  EXPECT_EQ(listed["Fragmented Lepe.txt"].overflow, 1);
  EXPECT_EQ(listed["Level1 Celejeha/Level2 Gapigece/Level3 Wufara/Nine Extents Firimu.bin"].overflow, 1);
  EXPECT_EQ(listed["Eight Extents Zefanuse.bin"].overflow, 0);
  // A file's record reaches its parent's thread and the root.
  EXPECT_EQ(HfsResolveParentChain(fx.volume, listed["Level1 Celejeha/Level2 Gapigece/Moved Here Bih.txt"].cnid), 0);
}

TEST(HfsFixtureLayout, UsageMapAgreesWithTheFreeBlockCount) {
  const char* rels[] = {"hfs/hfsplus-linux", "hfs/hfsplus-xorriso", "hfs/hfsx-linux", "public/hfsplus-macos-mbr"};
  for (const char* rel : rels) {
    HfsFixture fx(rel);
    ASSERT_TRUE(fx.Mounted()) << rel;
    HfsUsageMap* map = HfsUsageNew();
    HfsUsageInit(map);
    ASSERT_EQ(HfsUsageOpen(map, fx.image, fx.start, fx.manifest.volumes[0].count), 0) << rel;
    uint32_t total = fx.manifest.volumes[0].count;
    // One bit per unit, rounded up to whole bytes plus one spare byte; for example, 1000 units
    // gives 126 bytes.
    std::vector<uint8_t> bits((total + 7) / 8 + 1, 0);
    EXPECT_EQ(HfsUsageIsUsed(map, 0, total, bits.data(), 0), 0);
    // Bits count sectors, so the header at byte 1024 falls in sector 2.
    EXPECT_TRUE(TestBit(2, bits.data())) << rel;  // the volume header's block
    uint32_t used = 0;
    for (uint32_t i = 0; i < total; ++i) used += TestBit(i, bits.data());
    // The bitmap agrees with the header's count of free blocks.
    const HfsVolumeHeader& h = fx.volume->head.header;
    // Blocks convert to sectors; for example, 1000 total blocks, 900 free and 8 sectors per block
    // must give 800 set bits.
    EXPECT_EQ(used, (h.totalBlocks - h.freeBlocks) * fx.volume->head.sectorsPerBlock) << rel;
    HfsUsageClose(map);
    MemFree(map);
  }
}

}  // namespace
