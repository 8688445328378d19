// Every NTFS volume of the third-party fixtures: listed recursively, every
// file read through the sequential reader and compared with the manifest.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_usage.h"
#include "image/image.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"
#include "tests/fs/ntfs/ntfs_test_util.h"

namespace {
// One walked entry: listedSize comes from the directory entry, size and sha256 from reading the
// file. Directories keep size 0 and an empty hash, because each Found starts value-initialised.
struct Found {
  bool dir;
  uint64_t listedSize;
  uint64_t size;
  std::string sha256;
  int64_t mtime;
};

// Closes and frees the handle when the guard leaves scope, so a test that stops on a failed ASSERT
// still releases the image.
struct ImageGuard {
  ImageHandle* h = nullptr;
  ~ImageGuard() {
    if (h) {
      ImageClose(h);
      MemFree(h);
    }
  }
};

// The handle goes into the guard before the open is tried, so it is freed even when ImageOpenRaw
// fails. The geometry takes its sector count from the file, with 512-byte sectors.
bool OpenFixture(const std::string& path, ImageGuard* g) {
  g->h = ImageNew();
  ImageInit(g->h);
  ImageGeometry geo{uint32_t(FileSectors(path)), 16, 63, 512};
  return ImageOpenRaw(g->h, path.c_str(), true, 0, geo) == 0;
}

// Uses two calls: the first, with no buffer, reports how many entries there are; the vector is
// sized from that count, and the second call must fill exactly that many.
std::vector<NtfsDirectoryEntry> List(NtfsVolume* v, uint32_t lo, uint32_t hi, int* rc) {
  uint64_t count = 99;
  *rc = NtfsReadDirectory(v, lo, hi, nullptr, 0, &count);
  if (*rc != 0) return {};
  std::vector<NtfsDirectoryEntry> entries(count);
  uint64_t filled = 0;
  *rc = NtfsReadDirectory(v, lo, hi, entries.data(), entries.size(), &filled);
  EXPECT_EQ(filled, count);
  // The name views point into the records themselves.
  for (auto& e : entries) EXPECT_EQ(e.name.data, reinterpret_cast<const char*>(e.nameBuffer));
  return entries;
}

// Hashes the file in chunks of at most 4096 bytes. For example, 10000 bytes are read as 4096, 4096
// and 1808. After the last chunk, a read of one more byte must fail with ERR_OUT_OF_RANGE.
void ReadWhole(NtfsVolume* v, const NtfsDirectoryEntry& e, Found* f) {
  NtfsFile* file = NtfsFileNew();
  ASSERT_NE(file, nullptr);
  NtfsFileInit(v, file);
  ASSERT_EQ(NtfsFileOpen(v, file, e.recordLow, e.recordHigh), 0);
  f->size = NtfsFileSize(file);
  Sha256 sha;
  Sha256Init(&sha);
  uint8_t buf[4096];
  uint64_t done = 0;
  while (done < f->size) {
    uint32_t piece = f->size - done < sizeof(buf) ? uint32_t(f->size - done) : uint32_t(sizeof(buf));
    ASSERT_EQ(NtfsFileRead(v, file, piece, buf), 0) << "at " << done;
    Sha256Update(&sha, buf, piece);
    done += piece;
  }
  // Nothing may be read past the real size.
  EXPECT_EQ(NtfsFileRead(v, file, 1, buf), ERR_OUT_OF_RANGE);
  f->sha256 = Sha256HexFinal(&sha);
  NtfsFileClose(v, file);
  MemFree(file);
}

// Walks the tree depth first and joins path parts with "/". The depth limit of 32 stops a
// directory that leads back to itself from recursing without end. A directory is stored before its
// children are walked; a file is stored only after it has been read whole.
void Walk(NtfsVolume* v, uint32_t lo, uint32_t hi, const std::string& prefix, int depth,
          std::map<std::string, Found>* out) {
  ASSERT_LT(depth, 32);
  int rc = 0;
  std::vector<NtfsDirectoryEntry> entries = List(v, lo, hi, &rc);
  ASSERT_EQ(rc, 0) << "listing " << prefix;
  for (const auto& e : entries) {
    if (!NtfsTestVisible(e)) continue;
    std::string path = prefix + NtfsTestNameUtf8(e);
    Found f{};
    f.dir = (e.attributes & NTFS_FILE_ATTRIBUTE_DIRECTORY) != 0;
    f.listedSize = e.size;
    f.mtime = NtfsTimeToUnix(e.modificationTime);
    // A path seen before means a listing returned the same entry twice, in this directory or
    // another.
    EXPECT_EQ(out->count(path), 0u) << "listed twice: " << path;
    if (f.dir) {
      (*out)[path] = f;
      Walk(v, e.recordLow, e.recordHigh, path + "/", depth + 1, out);
    } else {
      ReadWhole(v, e, &f);
      (*out)[path] = f;
    }
  }
}

// Only the top-level part of the path is checked. For example, "$Extend/$Quota" has the top part
// "$Extend", which starts with '$', so it is accepted.
bool AllowedExtra(const std::string& path) {
  std::string top = path.substr(0, path.find('/'));
  return top.empty() || top[0] == '$' || top == "System Volume Information";
}

// Each NTFS volume in the manifest is checked in the same order: the usage map opens and marks the
// boot cluster, then the volume mounts and is walked. Every manifest item must match a walked
// path; matched paths are removed, so the ones left over must be allowed extras.
void CheckFixture(const std::string& rel) {
  Manifest m;
  ASSERT_TRUE(LoadManifest(rel, &m)) << rel;
  std::string path = FixtureImagePath(rel);
  ASSERT_FALSE(path.empty()) << rel;
  ImageGuard img;
  ASSERT_TRUE(OpenFixture(path, &img));
  int volumes = 0;
  for (const ManifestVolume& mv : m.volumes) {
    if (mv.fs != "NTFS") continue;
    ++volumes;
    SCOPED_TRACE(rel + " volume " + std::to_string(mv.index));

    NtfsUsageMap* usage = NtfsUsageNew();
    NtfsUsageInit(usage);
    ASSERT_EQ(NtfsUsageOpen(usage, img.h, mv.start, mv.count), 0);
    uint8_t bits[1] = {0};
    // The boot sector's cluster is in use.
    EXPECT_EQ(NtfsUsageIsUsed(usage, 0, 1, bits, 3), 0);
    EXPECT_EQ(bits[0], 0x08);
    NtfsUsageClose(usage);
    MemFree(usage);

    NtfsVolume* v = NtfsVolumeNew();
    NtfsVolumeInit(v);
    ASSERT_EQ(NtfsMount(v, img.h, mv.start, mv.count), 0);
    std::map<std::string, Found> found;
    Walk(v, NTFS_ROOT_RECORD, 0, "", 0, &found);
    NtfsUnmount(v);
    MemFree(v);

    for (const ManifestItem& it : m.items) {
      if (it.volume != mv.index) continue;
      auto f = found.find(it.path);
      if (f == found.end()) {
        ADD_FAILURE() << "missing " << it.path;
        continue;
      }
      if (it.kind == "dir") {
        EXPECT_TRUE(f->second.dir) << it.path;
      } else {
        ASSERT_EQ(it.kind, "file") << it.path;  // NTFS fixtures hold no links
        EXPECT_FALSE(f->second.dir) << it.path;
        EXPECT_EQ(f->second.size, it.size) << it.path;
        EXPECT_EQ(f->second.sha256, it.sha256) << it.path;
        EXPECT_EQ(f->second.mtime, it.mtime) << it.path;
      }
      // Removing the match leaves only the paths the manifest does not list.
      found.erase(f);
    }
    for (const auto& extra : found) EXPECT_TRUE(AllowedExtra(extra.first)) << "unexpected " << extra.first;
  }
  EXPECT_GT(volumes, 0) << rel;
}
}  // namespace

TEST(NtfsFixture, MbrNtfs) { CheckFixture("fs/mbr-ntfs"); }
TEST(NtfsFixture, AttributeList) { CheckFixture("fs/mbr-ntfs-attrlist"); }
TEST(NtfsFixture, GapSparse) { CheckFixture("fs/gap-sparse"); }
TEST(NtfsFixture, MbrExtended) { CheckFixture("fs/mbr-extended"); }
TEST(NtfsFixture, GptMulti) { CheckFixture("fs/gpt-multi"); }

// A refused mount must leave mftRuns null, and a refused usage open must leave bitmap null, so
// neither keeps anything allocated after ERR_BAD_LAYOUT.
TEST(NtfsFixture, FourKiBSectorsRefused) {
  Manifest m;
  ASSERT_TRUE(LoadManifest("fs/refuse-ntfs-4k-sectors", &m));
  std::string path = FixtureImagePath("fs/refuse-ntfs-4k-sectors");
  ASSERT_FALSE(path.empty());
  ImageGuard img;
  ASSERT_TRUE(OpenFixture(path, &img));
  // The only partition starts at sector 2048 (the manifest lists no volume).
  NtfsVolume* v = NtfsVolumeNew();
  NtfsVolumeInit(v);
  EXPECT_EQ(NtfsMount(v, img.h, 2048, 0), ERR_BAD_LAYOUT);
  EXPECT_EQ(v->mftRuns, nullptr);
  MemFree(v);
  NtfsUsageMap* usage = NtfsUsageNew();
  NtfsUsageInit(usage);
  EXPECT_EQ(NtfsUsageOpen(usage, img.h, 2048, 0), ERR_BAD_LAYOUT);
  EXPECT_EQ(usage->bitmap, nullptr);
  MemFree(usage);
}

#include "fs/ntfs/ntfs_attr_value.h"

namespace {
// The three $DATA pieces must join into 0x2BC clusters in total. The extension record is then
// refused both as a file and as a directory, and so is a plain file used as a directory.
TEST(NtfsFixtureDetail, AttributeListPiecesJoinInVcnOrder) {
  Manifest m;
  ASSERT_TRUE(LoadManifest("fs/mbr-ntfs-attrlist", &m));
  std::string path = FixtureImagePath("fs/mbr-ntfs-attrlist");
  ASSERT_FALSE(path.empty());
  ImageGuard img;
  ASSERT_TRUE(OpenFixture(path, &img));
  NtfsVolume v;
  ASSERT_EQ(NtfsMount(&v, img.h, m.volumes.at(0).start, 0), 0);
  // ntfsinfo: $DATA of record 65 in records 65 (VCN 0-0xd6), 283 (0xd7-0x2aa)
  // and 752 (0x2ab-0x2bb); its $ATTRIBUTE_LIST is non-resident.
  NtfsAttrValue data;
  ASSERT_EQ(NtfsCollectData(&v, 65, &data), 0);
  EXPECT_TRUE(data.found);
  EXPECT_FALSE(data.resident);
  EXPECT_EQ(data.realSize, 716118u);
  EXPECT_EQ(NtfsRunClusters(data.runs, data.runCount), 0x2BCu);
  NtfsAttrValueFree(&data);
  // An extension record is no file of its own.
  NtfsFile f;
  EXPECT_EQ(NtfsFileOpen(&v, &f, 283, 0), ERR_DECODE_FAILED);
  NtfsFileClose(&v, &f);
  uint64_t count = 0;
  EXPECT_EQ(NtfsReadDirectory(&v, 283, 0, nullptr, 0, &count), ERR_DECODE_FAILED);
  // A file is no directory.
  EXPECT_EQ(NtfsReadDirectory(&v, 65, 0, nullptr, 0, &count), ERR_DECODE_FAILED);
  // count was set to 0 before the refused listings and must still be 0, so a refusal reports no
  // entries.
  EXPECT_EQ(count, 0u);
  NtfsUnmount(&v);
}
}  // namespace
