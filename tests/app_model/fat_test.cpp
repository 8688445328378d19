// The FAT browsing pair over the FAT fixtures: visible names (the volume
// label hidden), kinds, size texts, modification times and copied bytes as the
// manifests give them, and nothing else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/mox_fat_browse.h"
#include "app/volume_mount.h"
#include "image/image.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/common/raw_test_image.h"
#include "tests/common/sha256.h"
#include "tests/common/zone_scope.h"

namespace {

// Hashes the written bytes without keeping them, and reports each block as fully written.
class HashWriter : public FX::FXIO {
 public:
  HashWriter() { Sha256Init(&sha); }
  FX::FXival writeBlock(const void* data, FX::FXival count) override {
    Sha256Update(&sha, data, size_t(count));
    return count;
  }
  Sha256 sha;
};

// Progress callback that never stops a copy.
bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }

// KeepSub is reached through this pointer because the tree loader passes it no context. The vector
// owns the subdirectories handed over.
std::vector<std::unique_ptr<CMoxDirectory>>* g_kept = nullptr;
void KeepSub(CMoxDirectory*, int, CMoxDirectory* sub, void*) { g_kept->emplace_back(sub); }

// Flattens visible entries into slash-joined paths like the manifest's. Two visible entries with
// the same path fail the test, since the map can hold only one of them.
void Collect(CMoxDirectory* dir, const std::string& prefix, std::map<std::string, CMoxEntry*>* out) {
  CMoxEntryArray* entries = dir->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i) {
    CMoxEntry* e = (*entries)[i].get();
    if (!e->IsVisible()) continue;
    std::string path = prefix + e->GetName().text();
    EXPECT_EQ(0u, out->count(path)) << path;
    (*out)[path] = e;
    if (e->IsDirectory() && e->GetSubDirectory()) Collect(e->GetSubDirectory(), path + "/", out);
  }
}

// A fixture name and the index of the manifest volume within it that the test mounts.
struct FatPairCase {
  const char* fixture;
  int volume;
};

class FatPairTest : public ::testing::TestWithParam<FatPairCase> {};

TEST_P(FatPairTest, EntriesAndCopiesMatchTheManifest) {
  // FAT keeps local time; the fixtures were written in UTC.
  ZoneScope zone;
  zone.Set("UTC");
  const FatPairCase& c = GetParam();
  Manifest manifest;
  ASSERT_TRUE(LoadManifest(c.fixture, &manifest));
  std::string path = FixtureImagePath(c.fixture);
  ASSERT_FALSE(path.empty());
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(image, nullptr);
  const ManifestVolume* mv = nullptr;
  // Picks the manifest volume whose index matches, and the last match wins. The mount uses its
  // start and sector count.
  for (const ManifestVolume& v : manifest.volumes)
    if (v.index == c.volume) mv = &v;
  ASSERT_NE(nullptr, mv);
  VolumeEntry entry = {mv->start, mv->count, FS_FAT, nullptr};
  CMoxDirectory* root = MountFat(image, &entry);
  ASSERT_NE(root, nullptr);
  // For a volume at sector 63 with 2000 sectors, the expected name is FAT(63[2000]).
  EXPECT_EQ(std::string(root->GetName().text()),
            "FAT(" + std::to_string(entry.start) + "[" + std::to_string(entry.count) + "])");
  EXPECT_TRUE(root->IsVolumeRoot());
  EXPECT_EQ(root->GetPartitionStart(), entry.start);

  std::vector<std::unique_ptr<CMoxDirectory>> kept;
  g_kept = &kept;
  ASSERT_EQ(LoadDirectoryTree(root, KeepSub, nullptr), 0);
  // The root lists the label, but does not show it.
  bool labelListed = false;
  CMoxEntryArray* rootEntries = root->GetEntries();
  for (FX::FXint i = 0; i < rootEntries->no(); ++i) {
    CMoxFatEntry* e = static_cast<CMoxFatEntry*>((*rootEntries)[i].get());
    // The label entry is found by its volume-ID attribute. It must exist and be hidden, so Collect
    // skips it and it is not counted.
    if (e->GetAttributes() & FAT_ATTR_VOLUME_ID) {
      labelListed = true;
      EXPECT_FALSE(e->IsVisible()) << e->GetName().text();
    }
  }
  EXPECT_TRUE(labelListed);
  std::map<std::string, CMoxEntry*> listed;
  Collect(root, "", &listed);

  std::vector<char> buffer(4096);
  // Counts only this volume's items, since one manifest can list several volumes.
  size_t expected = 0;
  for (const ManifestItem& item : manifest.items) {
    if (item.volume != c.volume) continue;
    ++expected;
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
      // Directories carry no size.
      EXPECT_FALSE(e->HasSize());
      EXPECT_EQ(e->GetSizeText(), g_sizeTextDir);
    } else {
      EXPECT_TRUE(e->HasSize()) << item.path;
      EXPECT_EQ(e->GetSizeText(), g_sizeTextNone);
      EXPECT_EQ(e->GetSize(), item.size) << item.path;
      // Allows up to 2 s of difference.
      EXPECT_LE(std::llabs(int64_t(e->GetModificationTime()) - item.mtime), 2) << item.path;
      // "a/b/c.txt" gives "a/b"; a top-level name gives "", which is read from the root.
      std::string parent = item.path.substr(0, item.path.rfind('/') == std::string::npos ? 0 : item.path.rfind('/'));
      CMoxDirectory* dir = parent.empty() ? root : listed[parent]->GetSubDirectory();
      ASSERT_NE(dir, nullptr) << item.path;
      HashWriter w;
      // The directory that lists the entry does the copy, in chunks of at most 4096 bytes.
      EXPECT_EQ(dir->ReadFile(&w, e, buffer.data(), FX::FXuint(buffer.size()), GoOn, nullptr), 0) << item.path;
      EXPECT_EQ(Sha256HexFinal(&w.sha), item.sha256) << item.path;
    }
  }
  // Nothing is shown that the manifest does not list.
  EXPECT_EQ(expected, listed.size());
  // Unmount, free the kept subdirectories, delete the root, then close the image.
  root->Unmount();
  kept.clear();
  delete root;
  CloseTestImage(image);
}

// mbr-extended is tested at manifest volume 4, and the other fixtures at volume 0.
INSTANTIATE_TEST_SUITE_P(Fixtures, FatPairTest,
                         ::testing::Values(FatPairCase{"fs/fat12-floppy", 0}, FatPairCase{"fs/mbr-fat16", 0},
                                           FatPairCase{"fs/mbr-fat32", 0}, FatPairCase{"fs/mbr-extended", 4}));

TEST(FatPair, FailedMountGivesNoRoot) {
  std::string path = FixtureImagePath("fs/mbr-fat16");
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(image, nullptr);
  // Sector 0 holds the MBR and not a FAT boot sector, so the mount must fail and return no root.
  VolumeEntry entry = {0, 2048, FS_FAT, nullptr};  // the MBR, not the volume
  EXPECT_EQ(MountFat(image, &entry), nullptr);
  CloseTestImage(image);
}

}  // namespace
