// A directory that changes between the two listing passes of Load(), through
// every real driver: one that gained entries fails like a damaged one and
// stays unloaded (the driver stops at the buffer the count sized); one that
// lost entries lists what the filling pass found.
#include <gtest/gtest.h>

#include <string>

#include "app/volume_mount.h"
#include "image/error_code.h"
#include "support/test_seams.h"
#include "tests/common/fixture.h"
#include "tests/common/raw_test_image.h"

namespace {

struct GrowthCase {
  const char* name;
  const char* fixture;  // volume 0 of it is mounted
  int32_t kind;
};

const GrowthCase kCases[] = {
    {"FAT", "fs/mbr-fat32", FS_FAT}, {"exFAT", "fs/mbr-exfat", FS_EXFAT}, {"ext4", "fs/mbr-ext4", FS_EXT2},
    {"NTFS", "fs/mbr-ntfs", FS_NTFS}, {"XFS", "fs/mbr-xfs", FS_XFS},       {"HFS", "hfs/hfsplus-linux", FS_HFS},
};

// The fixture's first volume mounted as a root directory; released on scope exit.
struct MountedRoot {
  ImageHandle* image = nullptr;
  CMoxDirectory* root = nullptr;
  ~MountedRoot() {
    g_listingGrowsBy = 0;
    if (root) {
      root->Unmount();
      delete root;
    }
    CloseTestImage(image);
  }
  bool Mount(const GrowthCase& c) {
    Manifest manifest;
    if (!LoadManifest(c.fixture, &manifest) || manifest.volumes.empty()) return false;
    image = OpenTestImage(FixtureImagePath(c.fixture));
    if (!image) return false;
    VolumeEntry entry = {manifest.volumes[0].start, manifest.volumes[0].count, c.kind, nullptr};
    root = MountVolume(image, &entry);
    return root != nullptr;
  }
};

class ListingGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ListingGrowth, EntriesAddedBetweenThePassesFailTheLoad) {
  MountedRoot m;
  ASSERT_TRUE(m.Mount(GetParam()));
  // The listing finds one entry more than it counted.
  g_listingGrowsBy = 1;
  EXPECT_EQ(ERR_BAD_LAYOUT, m.root->Load());
  EXPECT_EQ(0, g_listingGrowsBy);
  EXPECT_FALSE(m.root->IsLoaded());
  EXPECT_EQ(0, m.root->GetEntries()->no());
  // The next Load lists again, whole.
  ASSERT_EQ(0, m.root->Load());
  EXPECT_TRUE(m.root->IsLoaded());
  EXPECT_GE(m.root->GetEntries()->no(), 3);
}

TEST_P(ListingGrowth, EntriesLostBetweenThePassesListWhatTheFillFound) {
  MountedRoot whole;
  ASSERT_TRUE(whole.Mount(GetParam()));
  ASSERT_EQ(0, whole.root->Load());
  MountedRoot shrunk;
  ASSERT_TRUE(shrunk.Mount(GetParam()));
  // The listing finds two entries fewer than it counted.
  g_listingGrowsBy = -2;
  ASSERT_EQ(0, shrunk.root->Load());
  ASSERT_EQ(whole.root->GetEntries()->no(), shrunk.root->GetEntries()->no());
  for (FX::FXint i = 0; i < whole.root->GetEntries()->no(); ++i) {
    CMoxEntry* a = (*whole.root->GetEntries())[i].get();
    CMoxEntry* b = (*shrunk.root->GetEntries())[i].get();
    EXPECT_EQ(std::string(a->GetName().text()), std::string(b->GetName().text())) << i;
    EXPECT_EQ(i, b->GetIndex());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, ListingGrowth, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

}  // namespace
