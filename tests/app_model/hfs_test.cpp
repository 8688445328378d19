// The HFS browsing pair over the HFS+/HFSX fixtures: names, kinds, size
// texts, modification times and copied bytes as the manifests give them. A
// symbolic link is listed like a file: its size is its data fork's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/mox_hfs_browse.h"
#include "app/volume_mount.h"
#include "fs/hfs/hfs_format.h"
#include "image/image.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/common/raw_test_image.h"
#include "tests/common/sha256.h"
#include "tests/common/zone_scope.h"

namespace {

class HashWriter : public FX::FXIO {
 public:
  HashWriter() { Sha256Init(&sha); }
  FX::FXival writeBlock(const void* data, FX::FXival count) override {
    Sha256Update(&sha, data, size_t(count));
    size += FX::FXulong(count);
    return count;
  }
  Sha256 sha;
  FX::FXulong size = 0;
};

bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }

std::vector<std::unique_ptr<CMoxDirectory>>* g_kept = nullptr;
void KeepSub(CMoxDirectory*, int, CMoxDirectory* sub, void*) { g_kept->emplace_back(sub); }

void Collect(CMoxDirectory* dir, const std::string& prefix, std::map<std::string, CMoxEntry*>* out) {
  CMoxEntryArray* entries = dir->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i) {
    CMoxEntry* e = (*entries)[i].get();
    if (!e->IsVisible()) continue;
    std::string path = prefix + e->GetName().text();
    (*out)[path] = e;
    if (e->IsDirectory() && e->GetSubDirectory()) Collect(e->GetSubDirectory(), path + "/", out);
  }
}

class HfsPairTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HfsPairTest, EntriesAndCopiesMatchTheManifest) {
  Manifest manifest;
  ASSERT_TRUE(LoadManifest(GetParam(), &manifest));
  std::string path = FixtureImagePath(GetParam());
  ASSERT_FALSE(path.empty());
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(image, nullptr);
  VolumeEntry entry = {manifest.volumes.at(0).start, manifest.volumes[0].count, FS_HFS, nullptr};
  CMoxDirectory* root = MountHfs(image, &entry);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(std::string(root->GetName().text()),
            "HFS(" + std::to_string(entry.start) + "[" + std::to_string(entry.count) + "])");
  EXPECT_TRUE(root->IsVolumeRoot());
  EXPECT_EQ(root->GetPartitionStart(), entry.start);
  EXPECT_EQ(root->GetDirectoryKey(), 2u);

  std::vector<std::unique_ptr<CMoxDirectory>> kept;
  g_kept = &kept;
  ASSERT_EQ(LoadDirectoryTree(root, KeepSub, nullptr), 0);
  std::map<std::string, CMoxEntry*> listed;
  Collect(root, "", &listed);

  std::vector<char> buffer(4096);
  for (const ManifestItem& item : manifest.items) {
    auto it = listed.find(item.path);
    if (it == listed.end()) {
      ADD_FAILURE() << "missing: " << item.path;
      continue;
    }
    CMoxEntry* e = it->second;
    EXPECT_TRUE(e->GetAttributeText().empty());
    EXPECT_TRUE(e->GetIdText().empty());
    if (item.kind == "dir") {
      EXPECT_TRUE(e->IsDirectory()) << item.path;
      EXPECT_FALSE(e->HasSize());
      EXPECT_EQ(e->GetSizeText(), g_sizeTextDir);
    } else if (item.kind == "link") {
      // Listed as a file: the size is the data fork's, the target path.
      EXPECT_FALSE(e->IsDirectory()) << item.path;
      EXPECT_TRUE(static_cast<CMoxHfsEntry*>(e)->IsSymbolicLink()) << item.path;
      EXPECT_TRUE(e->HasSize()) << item.path;
      EXPECT_EQ(e->GetSizeText(), g_sizeTextNone);
      std::string parent = item.path.substr(0, item.path.rfind('/') == std::string::npos ? 0 : item.path.rfind('/'));
      CMoxDirectory* dir = parent.empty() ? root : listed[parent]->GetSubDirectory();
      ASSERT_NE(dir, nullptr) << item.path;
      HashWriter w;
      EXPECT_EQ(dir->ReadFile(&w, e, buffer.data(), FX::FXuint(buffer.size()), GoOn, nullptr), 0) << item.path;
      EXPECT_GT(e->GetSize(), 0u) << item.path;
      EXPECT_EQ(e->GetSize(), w.size) << item.path;
    } else {
      EXPECT_TRUE(e->HasSize()) << item.path;
      EXPECT_EQ(e->GetSizeText(), g_sizeTextNone);
      EXPECT_EQ(e->GetSize(), item.size) << item.path;
      EXPECT_EQ(e->GetModificationTime(), item.mtime) << item.path;
      // The directory that lists the entry copies it.
      std::string parent = item.path.substr(0, item.path.rfind('/') == std::string::npos ? 0 : item.path.rfind('/'));
      CMoxDirectory* dir = parent.empty() ? root : listed[parent]->GetSubDirectory();
      ASSERT_NE(dir, nullptr) << item.path;
      HashWriter w;
      EXPECT_EQ(dir->ReadFile(&w, e, buffer.data(), FX::FXuint(buffer.size()), GoOn, nullptr), 0) << item.path;
      EXPECT_EQ(Sha256HexFinal(&w.sha), item.sha256) << item.path;
    }
  }
  root->Unmount();
  kept.clear();
  delete root;
  CloseTestImage(image);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HfsPairTest,
                         ::testing::Values("hfs/hfsplus-linux", "hfs/hfsplus-xorriso", "hfs/hfsx-linux",
                                           "public/hfsplus-macos-mbr"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string out;
                           for (const char* c = info.param; *c; ++c) out += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return out;
                         });

TEST(HfsPair, FailedMountGivesNoRoot) {
  Manifest manifest;
  ASSERT_TRUE(LoadManifest("public/hfsplus-macos-mbr", &manifest));
  std::string path = FixtureImagePath("public/hfsplus-macos-mbr");
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(image, nullptr);
  VolumeEntry entry = {0, 2048, FS_HFS, nullptr};  // the MBR, not the volume
  EXPECT_EQ(MountHfs(image, &entry), nullptr);
  CloseTestImage(image);
}

// An HFS entry named "f" whose three dates are the Unix time t.
CMoxHfsEntry EntryDated(int64_t t) {
  HfsDirectoryEntry record = {};
  record.nameBytes[1] = 'f';
  record.name = TextView{reinterpret_cast<const char*>(record.nameBytes), 2};
  record.createDate = record.contentModDate = record.accessDate = uint32_t(t + HFS_EPOCH_OFFSET);
  CMoxHfsEntry entry;
  entry.Fill(record, 0);
  return entry;
}

// The conversion the entries made before: local time and back.
FX::FXint LocalTimeRoundTrip(int64_t t) {
  time_t x = time_t(t);
  struct tm parts;
  if (!localtime_r(&x, &parts)) return FX::FXint(t);
  return FX::FXint(mktime(&parts));
}

// Around the 2021 changes of Berlin (spring and autumn at 01:00 UTC) and New
// York (07:00 and 06:00 UTC), the hour the clocks repeat included, and in UTC:
// every date is the stored second, as the local-time round trip gives it.
TEST(HfsDates, AreTheStoredSecondsOnBothSidesOfEveryChange) {
  ZoneScope scope;
  const struct {
    const char* zone;
    std::vector<int64_t> changes;
  } zones[] = {{"Europe/Berlin", {1616893200, 1635642000}},
               {"America/New_York", {1615705200, 1636264800}},
               {"UTC", {1616893200, 1636264800}}};
  const int64_t offsets[] = {-7201, -3601, -3600, -1, 0, 1, 1800, 3599, 3600, 3601, 7200};
  for (const auto& z : zones) {
    SCOPED_TRACE(z.zone);
    scope.Set(z.zone);
    // The zone's rules were found (a zone without daylight-saving time would
    // test nothing): July is summer time outside UTC.
    time_t july = 1625140800;
    struct tm parts;
    ASSERT_NE(localtime_r(&july, &parts), nullptr);
    EXPECT_EQ(parts.tm_isdst, std::string(z.zone) == "UTC" ? 0 : 1);
    for (int64_t change : z.changes) {
      for (int64_t offset : offsets) {
        int64_t t = change + offset;
        CMoxHfsEntry e = EntryDated(t);
        EXPECT_EQ(e.GetModificationTime(), LocalTimeRoundTrip(t)) << t;
        EXPECT_EQ(e.GetModificationTime(), FX::FXint(t)) << t;
        EXPECT_EQ(e.GetCreationTime(), FX::FXint(t)) << t;
        EXPECT_EQ(e.GetAccessTime(), FX::FXint(t)) << t;
      }
    }
  }
}

// Where the round trip went wrong: a zone that changed since the last
// conversion (localtime_r keeps the rules it has, mktime loads the new ones),
// and the half hour Caracas repeated on 2007-12-09 when it went from -04:00 to
// -04:30 with no daylight-saving time on either side.
TEST(HfsDates, DoNotDependOnTheZoneRules) {
  ZoneScope scope;
  scope.Set("Europe/Berlin");
  const int64_t t = 1625140800;
  EXPECT_EQ(EntryDated(t).GetCreationTime(), FX::FXint(t));
  scope.Set("America/New_York", false);
  CMoxHfsEntry e = EntryDated(t);  // the creation date is converted first
  EXPECT_EQ(e.GetCreationTime(), FX::FXint(t));
  EXPECT_EQ(e.GetModificationTime(), FX::FXint(t));
  scope.Set("America/Caracas");
  for (int64_t at = 1197181800; at < 1197185400; at += 300) {
    EXPECT_EQ(EntryDated(at).GetModificationTime(), FX::FXint(at)) << at;
    EXPECT_EQ(EntryDated(at + 1800).GetModificationTime(), FX::FXint(at + 1800)) << at;
  }
}

}  // namespace
