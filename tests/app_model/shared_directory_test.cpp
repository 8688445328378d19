// Directories reached by two names, on every file system. Each volume holds
// "Deep", where Deep and each of the 30 levels below it hold x and y, both the
// next level (2^30 paths lead to the last level), and "Twice", whose x and y
// are one directory. A walk lists and enters each directory once, so both end
// at once with ERR_BAD_LAYOUT. Folders that share a number but own no storage
// are no second names: they walk and extract whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/directory_walk.h"
#include "app/extract_job.h"
#include "app/volume_mount.h"
#include "image/error_code.h"
#include "tests/common/fixture.h"
#include "tests/common/raw_test_image.h"
#include "tests/fs/exfat/exfat_shared_storage_image.h"
#include "tests/fs/exfat/exfat_test_image.h"
#include "tests/fs/fat/fat_shared_storage_image.h"
#include "tests/fs/fat/fat_test_image.h"
#include "tests/fs/hfs/hfs_test_image.h"

namespace {
const uint32_t kLevels = 30;

// FAT12: Deep and its levels in clusters 2 to 32, Twice in 40 and its x/y in 41.
std::string MakeFat() {
  FatTestImage img;
  auto dir = [&](uint32_t cluster, uint32_t next) {
    img.Chain({cluster});
    FatTestImage::ShortEntry(img.ClusterEntry(cluster, 0), "X          ", 0x10, next, 0);
    FatTestImage::ShortEntry(img.ClusterEntry(cluster, 1), "Y          ", 0x10, next, 0);
  };
  FatTestImage::ShortEntry(img.RootEntry(0), "DEEP       ", 0x10, 2, 0);
  FatTestImage::ShortEntry(img.RootEntry(1), "TWICE      ", 0x10, 40, 0);
  for (uint32_t level = 0; level < kLevels; ++level) dir(2 + level, 3 + level);
  img.Chain({2 + kLevels});
  FatTestImage::ShortEntry(img.ClusterEntry(2 + kLevels, 0), "LEAF    TXT", 0x20, 0, 0);
  dir(40, 41);
  img.Chain({41});
  FatTestImage::ShortEntry(img.ClusterEntry(41, 0), "T       TXT", 0x20, 0, 0);
  return img.Write("shared_fat.img");
}

// exFAT: Deep and its levels in clusters 5 to 35, Twice in 40 and its x/y in 41;
// every directory one contiguous cluster.
std::string MakeExfat() {
  ExfatTestImage img;
  auto folder = [](const char16_t* name, uint32_t cluster) {
    return ExfatTestImage::FileSet(name, 0x10, cluster, 3, ExfatTestImage::kSector, ExfatTestImage::kSector);
  };
  auto dir = [&](uint32_t cluster, uint32_t next) {
    std::vector<ExfatTestImage::Entry> entries;
    ExfatTestImage::Append(&entries, folder(u"x", next));
    ExfatTestImage::Append(&entries, folder(u"y", next));
    img.WriteDirectory(entries, {cluster});
  };
  ExfatTestImage::Append(&img.root, folder(u"Deep", 5));
  ExfatTestImage::Append(&img.root, folder(u"Twice", 40));
  for (uint32_t level = 0; level < kLevels; ++level) dir(5 + level, 6 + level);
  img.WriteDirectory(ExfatTestImage::FileSet(u"leaf.txt", 0x20, 0, 3, 0, 0), {5 + kLevels});
  dir(40, 41);
  img.WriteDirectory(ExfatTestImage::FileSet(u"t.txt", 0x20, 0, 3, 0, 0), {41});
  return img.Write("shared_exfat.img");
}

// HFS+: two folder records for each folder ID below Deep and Twice.
std::string MakeHfs() {
  HfsTestImage img;
  img.AddFolder(2, 100, u"Deep");
  for (uint32_t level = 0; level < kLevels; ++level) {
    img.AddFolder(100 + level, 101 + level, u"x");
    img.AddFolder(100 + level, 101 + level, u"y");
  }
  img.AddFile(100 + kLevels, 400, u"leaf.txt", "leaf");
  img.AddFolder(2, 200, u"Twice");
  img.AddFolder(200, 201, u"x");
  img.AddFolder(200, 201, u"y");
  img.AddFile(201, 401, u"t.txt", "t");
  img.Build();
  return img.Write("shared_hfs.img");
}

// HFS+ directory hard links: x and y are links to one folder ("dir_<n>" in the
// private directory folder), laid out as Deep and Twice above.
std::string MakeHfsFolderLinks() {
  HfsTestImage img;
  img.AddFolder(2, 17, u".HFS+ Private Directory Data\r");
  uint32_t nextId = 500;
  auto links = [&](uint32_t parent, uint32_t target) {
    for (const char16_t* name : {u"x", u"y"}) {
      HfsTestEntry& link = img.AddFile(parent, nextId++, name, "");
      link.fileType = HFS_TYPE_FOLDER_LINK;
      link.fileCreator = HFS_CREATOR_FOLDER_LINK;
      link.special = target;
    }
  };
  // Folder dir_<n> has the ID 300 + n.
  img.AddFolder(2, 100, u"Deep");
  links(100, 1);
  for (uint32_t n = 1; n <= kLevels; ++n) {
    img.AddFolder(17, 300 + n, U16(("dir_" + std::to_string(n)).c_str()));
    if (n < kLevels) links(300 + n, n + 1);
  }
  img.AddFile(300 + kLevels, 400, u"leaf.txt", "leaf");
  img.AddFolder(2, 200, u"Twice");
  links(200, 40);
  img.AddFolder(17, 340, u"dir_40");
  img.AddFile(340, 401, u"t.txt", "t");
  img.Build();
  return img.Write("shared_hfs_links.img");
}

// Made with the file systems' own tools, then given the second names (see the
// make_images.sh beside each image).
std::string Ext2Image() { return TestDataImagePath("fs/ext2/ext2-shared-dirs"); }
std::string XfsImage() { return TestDataImagePath("fs/xfs/shared-dirs"); }
std::string NtfsImage() { return TestDataImagePath("fs/ntfs/ntfs-shared-dirs"); }

struct SharedCase {
  const char* name;
  int32_t kind;
  std::string (*make)();
  int damage = ERR_BAD_LAYOUT;  // what the driver gives a damaged layout
};

std::ostream& operator<<(std::ostream& out, const SharedCase& c) { return out << c.name; }

void Keep(CMoxDirectory*, int, CMoxDirectory* sub, void* context) {
  static_cast<std::vector<std::unique_ptr<CMoxDirectory>>*>(context)->emplace_back(sub);
}

class SharedDirectoryTest : public ::testing::TestWithParam<SharedCase> {
 protected:
  void SetUp() override {
    std::string path = GetParam().make();
    ASSERT_FALSE(path.empty());
    image_ = OpenTestImage(path);
    ASSERT_NE(image_, nullptr);
    VolumeEntry entry = {0, uint32_t(FileSectors(path)), GetParam().kind, nullptr};
    root_ = MountVolume(image_, &entry);
    ASSERT_NE(root_, nullptr);
  }
  void TearDown() override {
    kept_.clear();
    if (root_) root_->Unmount();
    delete root_;
    CloseTestImage(image_);
  }
  // The sub-directory object of the root's entry `name`.
  CMoxDirectory* RootSub(const char* name) {
    if (root_->Load() != 0) return nullptr;
    CMoxEntryArray* entries = root_->GetEntries();
    for (FX::FXint i = 0; i < entries->no(); ++i) {
      // FAT keeps the short names in capitals.
      if (FX::comparecase((*entries)[i]->GetName(), name) != 0) continue;
      kept_.emplace_back(root_->OpenSubDirectory(i));
      return kept_.back().get();
    }
    return nullptr;
  }

  ImageHandle* image_ = nullptr;
  CMoxDirectory* root_ = nullptr;
  std::vector<std::unique_ptr<CMoxDirectory>> kept_;
};

TEST_P(SharedDirectoryTest, TwoNamesForOneDirectoryAreABadLayout) {
  CMoxDirectory* twice = RootSub("Twice");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(LoadDirectoryTree(twice, Keep, &kept_), ERR_BAD_LAYOUT);
  // x was entered and listed (its one file); y, the same directory, was refused
  // before it was listed.
  ASSERT_EQ(kept_.size(), 3u);
  ASSERT_TRUE(kept_[1]->IsLoaded());
  int visible = 0;
  CMoxEntryArray* entries = kept_[1]->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i) visible += (*entries)[i]->IsVisible();
  EXPECT_EQ(visible, 1);
  EXPECT_FALSE(kept_[2]->IsLoaded());
}

TEST_P(SharedDirectoryTest, ThirtyLevelsOfTwoNamesEndAtOnce) {
  // From the root, as the walker and the Extract preparation load a volume.
  EXPECT_EQ(LoadDirectoryTree(root_, Keep, &kept_), ERR_BAD_LAYOUT);
  // The chain down through x, then the last level's second name: one directory
  // object for each directory of the volume, and no more.
  EXPECT_GE(kept_.size(), kLevels + 1);
  EXPECT_LE(kept_.size(), kLevels + 3);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SharedDirectoryTest,
                         ::testing::Values(SharedCase{"fat", FS_FAT, MakeFat}, SharedCase{"exfat", FS_EXFAT, MakeExfat},
                                           SharedCase{"ext2", FS_EXT2, Ext2Image}, SharedCase{"ntfs", FS_NTFS, NtfsImage},
                                           SharedCase{"xfs", FS_XFS, XfsImage}, SharedCase{"hfs", FS_HFS, MakeHfs}),
                         [](const ::testing::TestParamInfo<SharedCase>& info) { return info.param.name; });

// Directory hard links are alias files: the same thirty levels of links walk
// whole, each linked folder entered once, through the private folder.
TEST(SharedDirectoryHfsLinks, AreAliasFilesAndEachFolderIsEnteredOnce) {
  std::string path = MakeHfsFolderLinks();
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(image, nullptr);
  VolumeEntry entry = {0, uint32_t(FileSectors(path)), FS_HFS, nullptr};
  CMoxDirectory* root = MountVolume(image, &entry);
  ASSERT_NE(root, nullptr);
  std::vector<std::unique_ptr<CMoxDirectory>> kept;
  EXPECT_EQ(LoadDirectoryTree(root, Keep, &kept), 0);
  // Deep, Twice, the private folder and its dir_1 to dir_30 and dir_40.
  EXPECT_EQ(kept.size(), 3u + kLevels + 1);
  int links = 0;
  for (const auto& dir : kept) {
    if (dir->GetName() != "Deep" && dir->GetName() != "Twice") continue;
    CMoxEntryArray* entries = dir->GetEntries();
    for (FX::FXint i = 0; i < entries->no(); ++i) {
      EXPECT_FALSE((*entries)[i]->IsDirectory());
      ++links;
    }
  }
  EXPECT_EQ(links, 4);
  kept.clear();
  root->Unmount();
  delete root;
  CloseTestImage(image);
}

// --- Folders that share a number but no storage ----------------------------------------
// An exFAT folder may own no cluster at all (first cluster 0, data length 0):
// fsck.exfat leaves such folders and calls the volume clean. Every one of them
// has the cluster number 0, yet none lists anything or leads anywhere, so the
// walk and the extraction take each as the empty folder it is.

// Built here: Empty1 to Empty3 own no cluster; Keep.txt (cluster 5) and Full
// (cluster 6, holding inner.txt in cluster 7) stand beside them.
std::string MakeExfatEmptyFolders() {
  ExfatTestImage img;
  auto noCluster = [](const char16_t* name) { return ExfatTestImage::FileSet(name, 0x10, 0, 1, 0, 0); };
  ExfatTestImage::Append(&img.root, noCluster(u"Empty1"));
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(u"Keep.txt", 0x20, 5, 3, 5, 5));
  ExfatTestImage::Append(&img.root, noCluster(u"Empty2"));
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(u"Full", 0x10, 6, 3, ExfatTestImage::kSector,
                                                            ExfatTestImage::kSector));
  ExfatTestImage::Append(&img.root, noCluster(u"Empty3"));
  std::memcpy(img.Cluster(5), "kept\n", 5);
  img.WriteDirectory(ExfatTestImage::FileSet(u"inner.txt", 0x20, 7, 3, 6, 6), {6});
  std::memcpy(img.Cluster(7), "inner\n", 6);
  img.rootClusters = {ExfatTestImage::kRootCluster, 8};  // 18 entries: two clusters
  img.Chain(img.rootClusters);
  img.Cluster(2)[0] |= 0x60;                               // clusters 7 and 8 in use
  return img.Write("exfat_empty_folders.img");
}

// The same names on a volume made by mkfs.exfat and the FUSE driver, the empty
// folders added after (see tests/data/fs/exfat/make_images.sh).
std::string ExfatEmptyFoldersImage() { return TestDataImagePath("fs/exfat/exfat-empty-folders"); }

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsHostDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }
bool GoOnFile(const FX::FXString*, FX::FXulong, FX::FXulong, void*) { return true; }
int Refuse(const FX::FXString*, int, void*) { return ANSWER_CANCEL; }

class NoStorageFolderTest : public SharedDirectoryTest {};

TEST_P(NoStorageFolderTest, WalkWholeAndExtractAsEmptyFolders) {
  ASSERT_EQ(LoadDirectoryTree(root_, Keep, &kept_), 0);
  // Full and the three empty folders, each loaded.
  ASSERT_EQ(kept_.size(), 4u);
  for (const auto& dir : kept_) {
    ASSERT_TRUE(dir->IsLoaded()) << dir->GetName().text();
    EXPECT_EQ(dir->GetEntries()->no(), dir->GetName() == "Full" ? 1 : 0) << dir->GetName().text();
  }

  std::string dest = std::string(MOX_TEST_TMP_DIR) + "/no-storage-" + GetParam().name;
  ASSERT_EQ(std::system(("rm -rf '" + dest + "' && mkdir -p '" + dest + "'").c_str()), 0);
  FX::FXString destination(dest.c_str());
  ExtractJobData job = {root_, root_->GetEntries(), &destination};
  ASSERT_EQ(ExtractEntries(&job, GoOn, nullptr, Refuse, nullptr, GoOnFile, nullptr), 0);
  for (const char* name : {"Empty1", "Empty2", "Empty3", "Full"}) EXPECT_TRUE(IsHostDirectory(dest + "/" + name)) << name;
  EXPECT_EQ(ReadHostFile(dest + "/Keep.txt"), "kept\n");
  EXPECT_EQ(ReadHostFile(dest + "/Full/inner.txt"), "inner\n");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, NoStorageFolderTest,
                         ::testing::Values(SharedCase{"exfat_built", FS_EXFAT, MakeExfatEmptyFolders},
                                           SharedCase{"exfat_tool_made", FS_EXFAT, ExfatEmptyFoldersImage}),
                         [](const ::testing::TestParamInfo<SharedCase>& info) { return info.param.name; });

// --- Distinct folders that share one folder's storage ----------------------------------
// Each volume's root holds Big (a folder of many names), Share1 and Share2
// (folders with keys of their own whose storage is Big's, or a part of it: the
// same clusters, blocks or index allocation) and Alone (a.txt). A walk lists
// the first of the three it comes to and refuses the next, with the driver's
// damage code, before listing it. Each of them alone still lists, as the GUI
// lists the one folder the user opens.

// Made with the file systems' own tools, then given the shared storage (see
// the generator named in the make_images.sh beside each image).
std::string NtfsSharedIndexImage() { return TestDataImagePath("fs/ntfs/ntfs-shared-index"); }
std::string FatSharedStorageImage() { return TestDataImagePath("fs/fat/fat16-shared-storage"); }
std::string ExfatSharedStorageImage() { return TestDataImagePath("fs/exfat/exfat-shared-storage"); }
std::string Ext2SharedBlocksImage() { return TestDataImagePath("fs/ext2/ext2-shared-blocks"); }
std::string XfsSharedExtentsImage() { return TestDataImagePath("fs/xfs/shared-extents"); }
// The same shapes built here (FAT12, exFAT).
std::string FatSharedStorageBuilt() { return MakeSharedStorageFat(); }
std::string ExfatSharedStorageBuilt() { return MakeSharedStorageExfat(); }

// Names listed, "." and ".." included; some volumes' names are FIFOs or
// labels, listed but not shown.
int ListedNames(CMoxDirectory* dir) { return dir->GetEntries()->no(); }
int VisibleNames(CMoxDirectory* dir) {
  int visible = 0;
  CMoxEntryArray* entries = dir->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i) visible += (*entries)[i]->IsVisible();
  return visible;
}

class SharedStorageTest : public SharedDirectoryTest {};

TEST_P(SharedStorageTest, AWalkListsSharedStorageOnce) {
  EXPECT_EQ(LoadDirectoryTree(root_, Keep, &kept_), GetParam().damage);
  int sharing = 0, listed = 0;
  for (const auto& dir : kept_) {
    // Alone, and lost+found on ext2, share nothing.
    FX::FXString name = dir->GetName();
    name.upper();  // FAT keeps the short names in capitals
    if (name != "BIG" && name != "SHARE1" && name != "SHARE2") continue;
    ++sharing;
    listed += dir->IsLoaded();
  }
  // The first of the three was listed; the next was made but refused unlisted.
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(sharing, 2);
}

TEST_P(SharedStorageTest, EachFolderListsAlone) {
  std::vector<int> names;
  for (const char* name : {"Big", "Share1", "Share2", "Alone"}) {
    CMoxDirectory* dir = RootSub(name);
    ASSERT_NE(dir, nullptr) << name;
    ASSERT_EQ(LoadDirectoryTree(dir, Keep, &kept_), 0) << name;
    names.push_back(std::string(name) == "Alone" ? VisibleNames(dir) : ListedNames(dir));
  }
  // Share1 and Share2 list Big's names, or those from where they start in Big's storage.
  EXPECT_GT(names[0], 2);
  EXPECT_GT(names[1], 2);
  EXPECT_GT(names[2], 2);
  EXPECT_LE(names[1], names[0]);
  EXPECT_LE(names[2], names[0]);
  EXPECT_EQ(names[3], 1);
}

// The Extract preparation walks the list's directory and then each selected
// row with one walk: Alone and Big load, and Share1 is refused, so the
// extraction never starts.
TEST_P(SharedStorageTest, TheExtractPreparationStopsAtTheSecondFolder) {
  DirectoryWalk walk;
  ASSERT_EQ(walk.Admit(root_), 0);
  ASSERT_EQ(root_->Load(), 0);
  for (const char* name : {"Alone", "Big", "Share1"}) {
    CMoxDirectory* dir = RootSub(name);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(LoadDirectoryTree(&walk, dir, Keep, &kept_), std::string(name) == "Share1" ? GetParam().damage : 0)
        << name;
    EXPECT_EQ(dir->IsLoaded(), std::string(name) != "Share1") << name;
  }
}

// A folder that shares one block of Big's and owns the other: its own block
// lists its "." and "..", the shared one Big's names. The walk refuses it all
// the same; alone it lists both blocks.
TEST(SharedStoragePartly, IsRefusedByTheWalkAndListsAlone) {
  std::string path = TestDataImagePath("fs/ext2/ext2-shared-partial");
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(image, nullptr);
  VolumeEntry entry = {0, uint32_t(FileSectors(path)), FS_EXT2, nullptr};
  CMoxDirectory* root = MountVolume(image, &entry);
  ASSERT_NE(root, nullptr);
  std::vector<std::unique_ptr<CMoxDirectory>> kept;
  EXPECT_EQ(LoadDirectoryTree(root, Keep, &kept), ERR_BAD_LAYOUT);
  CMoxEntryArray* entries = root->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i) {
    if ((*entries)[i]->GetName() != "Share1") continue;
    CMoxDirectory* share = (*entries)[i]->GetSubDirectory();
    ASSERT_NE(share, nullptr);
    EXPECT_FALSE(share->IsLoaded());
    std::vector<std::unique_ptr<CMoxDirectory>> alone;
    ASSERT_EQ(LoadDirectoryTree(share, Keep, &alone), 0);
    EXPECT_GT(share->GetEntries()->no(), 2);
  }
  kept.clear();
  root->Unmount();
  delete root;
  CloseTestImage(image);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SharedStorageTest,
                         ::testing::Values(
                             SharedCase{"fat16_tool_made", FS_FAT, FatSharedStorageImage, ERR_BAD_LAYOUT},
                             SharedCase{"fat12_built", FS_FAT, FatSharedStorageBuilt, ERR_BAD_LAYOUT},
                             SharedCase{"exfat_tool_made", FS_EXFAT, ExfatSharedStorageImage, ERR_BAD_LAYOUT},
                             SharedCase{"exfat_built", FS_EXFAT, ExfatSharedStorageBuilt, ERR_BAD_LAYOUT},
                             SharedCase{"ext2", FS_EXT2, Ext2SharedBlocksImage, ERR_BAD_LAYOUT},
                             SharedCase{"xfs", FS_XFS, XfsSharedExtentsImage, ERR_BAD_LAYOUT},
                             SharedCase{"ntfs", FS_NTFS, NtfsSharedIndexImage, ERR_DECODE_FAILED}),
                         [](const ::testing::TestParamInfo<SharedCase>& info) { return info.param.name; });

}  // namespace
