// Legal trees deeper than any fixed bound: 513 nested folders with a file at
// the bottom, on volumes made by the file systems' own tools (mke2fs -d,
// mtools, mkfs.xfs -p, mkntfs and ntfs-3g, mkfs.exfat and its FUSE driver) or
// built here, walk and extract whole. A tree whose
// host paths pass PATH_MAX extracts whole too, inside the destination only.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/extract_job.h"
#include "app/volume_mount.h"
#include "image/error_code.h"
#include "tests/common/fixture.h"
#include "tests/common/raw_test_image.h"
#include "tests/fs/hfs/hfs_test_image.h"
#include "tests/common/scratch.h"

namespace {
const int kDepth = 513;

// base/src/d/d/.../d/leaf.txt, kDepth folders named d; the host path stays short.
std::string MakeSourceTree(const std::string& base) {
  std::string bottom = base + "/src";
  for (int i = 0; i < kDepth; ++i) bottom += "/d";
  if (RunShell("mkdir -p '" + bottom + "' && echo bottom > '" + bottom + "/leaf.txt'") != 0) return "";
  return base + "/src";
}

std::string MakeExt4() {
  std::string base = FreshScratchFolder("deep-ext4");
  std::string src = MakeSourceTree(base), img = base + "/deep.img";
  if (src.empty() || RunShell("truncate -s 8M '" + img + "' && mke2fs -q -F -t ext4 -d '" + src + "' '" + img + "'") != 0)
    return "";
  return img;
}

std::string MakeFat() {
  std::string base = FreshScratchFolder("deep-fat");
  std::string src = MakeSourceTree(base), img = base + "/deep.img";
  if (src.empty() || RunShell("export MTOOLS_SKIP_CHECK=1 && mformat -C -i '" + img + "' -T 8192 -h 16 -s 32 :: && " +
                           "mcopy -s -i '" + img + "' '" + src + "/d' ::") != 0)
    return "";
  return img;
}

// Folder IDs 100 to 612, each in the one before it.
std::string MakeHfs() {
  HfsTestImage img;
  for (uint32_t level = 0; level < kDepth; ++level) img.AddFolder(level ? 99 + level : 2, 100 + level, u"d");
  img.AddFile(99 + kDepth, 1000, u"leaf.txt", "bottom\n");
  img.Build();
  return img.Write("deep_hfs.img");
}

// Made by mkfs.xfs from a prototype file, and by mkntfs and ntfs-3g (the
// make_images.sh beside each image).
std::string XfsImage() { return TestDataImagePath("fs/xfs/deep-513"); }
std::string NtfsImage() { return TestDataImagePath("fs/ntfs/ntfs-deep-513"); }
// Made by mkfs.exfat and the FUSE driver (tests/data/fs/exfat/make_images.sh).
std::string ExfatImage() { return TestDataImagePath("fs/exfat/exfat-deep-513"); }

struct DeepCase {
  const char* name;
  int32_t kind;
  std::string (*make)();
};

std::ostream& operator<<(std::ostream& out, const DeepCase& c) { return out << c.name; }

void Keep(CMoxDirectory*, int, CMoxDirectory* sub, void* context) {
  static_cast<std::vector<std::unique_ptr<CMoxDirectory>>*>(context)->emplace_back(sub);
}

bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }
bool GoOnFile(const FX::FXString*, FX::FXulong, FX::FXulong, void*) { return true; }
int Refuse(const FX::FXString*, int, void*) { return ANSWER_CANCEL; }

// The visible entries of a loaded directory.
std::vector<CMoxEntry*> Visible(CMoxDirectory* dir) {
  std::vector<CMoxEntry*> out;
  CMoxEntryArray* entries = dir->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i)
    if ((*entries)[i]->IsVisible()) out.push_back((*entries)[i].get());
  return out;
}

// The content of the file `name` in the open host folder `at`; "" when it cannot be read.
std::string ReadAt(int at, const std::string& name) {
  int fd = openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  close(fd);
  return out;
}

// The names in a host folder, "." and ".." left out.
std::vector<std::string> NamesIn(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

class DeepTreeTest : public ::testing::TestWithParam<DeepCase> {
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

  ImageHandle* image_ = nullptr;
  CMoxDirectory* root_ = nullptr;
  std::vector<std::unique_ptr<CMoxDirectory>> kept_;
};

TEST_P(DeepTreeTest, FiveHundredThirteenLevelsWalkAndExtractWhole) {
  ASSERT_EQ(LoadDirectoryTree(root_, Keep, &kept_), 0);
  // ext4 adds lost+found beside the first d.
  EXPECT_EQ(std::count_if(kept_.begin(), kept_.end(), [](const std::unique_ptr<CMoxDirectory>& d) {
              return d->GetName() != "lost+found";
            }),
            kDepth);
  // Down the chain: one folder on each level, the file at the bottom.
  std::vector<std::string> names;
  CMoxDirectory* dir = root_;
  for (int level = 0; level < kDepth; ++level) {
    std::vector<CMoxEntry*> entries = Visible(dir);
    if (level == 0)
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [](CMoxEntry* e) { return e->GetName() == "lost+found"; }),
                    entries.end());
    ASSERT_EQ(entries.size(), 1u) << "level " << level;
    ASSERT_TRUE(entries[0]->IsDirectory()) << "level " << level;
    names.push_back(SafeHostName(entries[0]->GetName()).text());
    dir = entries[0]->GetSubDirectory();
    ASSERT_TRUE(dir && dir->IsLoaded()) << "level " << level;
  }
  std::vector<CMoxEntry*> bottom = Visible(dir);
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ(bottom[0]->GetSize(), 7u);

  std::string base = FreshScratchFolder(std::string("deep-out-") + GetParam().name);
  FX::FXString destination((base + "/dest").c_str());
  ASSERT_EQ(mkdir(destination.text(), 0700), 0);
  ExtractJobData job = {root_, root_->GetEntries(), &destination};
  ASSERT_EQ(ExtractEntries(&job, GoOn, nullptr, Refuse, nullptr, GoOnFile, nullptr), 0);
  std::string path = destination.text();
  for (size_t level = 0; level < names.size(); ++level) {
    path += "/" + names[level];
    ASSERT_EQ(NamesIn(path).size(), 1u) << "level " << level;
  }
  EXPECT_EQ(ReadAt(AT_FDCWD, path + "/" + SafeHostName(bottom[0]->GetName()).text()), "bottom\n");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, DeepTreeTest,
                         ::testing::Values(DeepCase{"ext4", FS_EXT2, MakeExt4}, DeepCase{"fat", FS_FAT, MakeFat},
                                           DeepCase{"hfs", FS_HFS, MakeHfs}, DeepCase{"xfs", FS_XFS, XfsImage},
                                           DeepCase{"ntfs", FS_NTFS, NtfsImage}, DeepCase{"exfat", FS_EXFAT, ExfatImage}),
                         [](const ::testing::TestParamInfo<DeepCase>& info) { return info.param.name; });

// --- Host paths longer than PATH_MAX ------------------------------------------------------
// 160 levels of 40-character names, each level also holding f.txt with its level
// number: the deepest host paths run to some 6,600 bytes.
const int kLongLevels = 160;
const char* const kLongName = "folder-with-a-long-name-0123456789abcdef";

std::string MakeLongHfs() {
  HfsTestImage img;
  for (uint32_t level = 0; level < kLongLevels; ++level) {
    uint32_t parent = level ? 99 + level : 2;
    img.AddFolder(parent, 100 + level, U16(kLongName));
    img.AddFile(parent, 1000 + level, u"f.txt", std::to_string(level));
  }
  img.AddFile(99 + kLongLevels, 2000, u"f.txt", "bottom");
  img.Build();
  return img.Write("deep_long_names_hfs.img");
}

struct Questions {
  int folderExists = 0;
  int fileExists = 0;
  int other = 0;
  size_t longestPath = 0;
};

int CountAndAgree(const FX::FXString* path, int kind, void* context) {
  Questions* q = static_cast<Questions*>(context);
  if (kind == ASK_FOLDER_EXISTS) ++q->folderExists;
  else if (kind == ASK_FILE_EXISTS) ++q->fileExists;
  else ++q->other;
  if (size_t(path->length()) > q->longestPath) q->longestPath = size_t(path->length());
  return ANSWER_YES;
}

// The long-named HFS+ tree, mounted and loaded whole.
class DeepHostPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string image = MakeLongHfs();
    handle_ = OpenTestImage(image);
    ASSERT_NE(handle_, nullptr);
    VolumeEntry entry = {0, uint32_t(FileSectors(image)), FS_HFS, nullptr};
    root_.reset(MountVolume(handle_, &entry));
    ASSERT_NE(root_, nullptr);
    ASSERT_EQ(LoadDirectoryTree(root_.get(), Keep, &kept_), 0);
  }
  void TearDown() override {
    kept_.clear();
    if (root_) root_->Unmount();
    root_.reset();
    CloseTestImage(handle_);
  }

  ImageHandle* handle_ = nullptr;
  std::unique_ptr<CMoxDirectory> root_;
  std::vector<std::unique_ptr<CMoxDirectory>> kept_;
};

TEST_F(DeepHostPaths, PathsLongerThanPathMaxExtractWholeInsideTheDestination) {
  ASSERT_EQ(kept_.size(), size_t(kLongLevels));

  std::string base = FreshScratchFolder("deep-long-paths");
  FX::FXString destination((base + "/dest").c_str());
  ASSERT_EQ(mkdir(destination.text(), 0700), 0);
  ExtractJobData job = {root_.get(), root_->GetEntries(), &destination};
  Questions first;
  ASSERT_EQ(ExtractEntries(&job, GoOn, nullptr, CountAndAgree, &first, GoOnFile, nullptr), 0);
  EXPECT_EQ(first.folderExists + first.fileExists + first.other, 0);

  // Down the host tree by open folders, as no whole path reaches the bottom.
  auto check = [&](const char* when) {
    int at = open(destination.text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (int level = 0; level < kLongLevels; ++level) {
      EXPECT_EQ(ReadAt(at, "f.txt"), std::to_string(level)) << when << ", level " << level;
      int next = openat(at, kLongName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(at);
      ASSERT_GE(next, 0) << when << ", level " << level;
      struct stat st;
      ASSERT_EQ(fstat(next, &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      at = next;
    }
    EXPECT_EQ(ReadAt(at, "f.txt"), "bottom") << when;
    close(at);
    // Nothing beside the destination.
    EXPECT_EQ(NamesIn(base), std::vector<std::string>{"dest"}) << when;
  };
  check("first run");

  // Again over the copy: every folder and file is asked about, by its whole path.
  Questions second;
  ASSERT_EQ(ExtractEntries(&job, GoOn, nullptr, CountAndAgree, &second, GoOnFile, nullptr), 0);
  EXPECT_EQ(second.folderExists, kLongLevels);
  EXPECT_EQ(second.fileExists, kLongLevels + 1);
  EXPECT_EQ(second.other, 0);
  EXPECT_GT(second.longestPath, size_t(PATH_MAX));
  check("second run");
}

// With no file descriptor left for the folders held open on the way down, the
// job ends with the usual error where it stands: what came before stays, and
// nothing is written beside the destination.
TEST_F(DeepHostPaths, NoDescriptorLeftEndsTheJobInsideTheDestination) {

  std::string base = FreshScratchFolder("deep-no-descriptor");
  FX::FXString destination((base + "/dest").c_str());
  ASSERT_EQ(mkdir(destination.text(), 0700), 0);
  ExtractJobData job = {root_.get(), root_->GetEntries(), &destination};
  // Two descriptors above the lowest free one: the first folder held open
  // (some 50 levels down) and one file or folder at a time, then no more.
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = rlim_t(lowest + 2);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int rc = ExtractEntries(&job, GoOn, nullptr, Refuse, nullptr, GoOnFile, nullptr);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(rc == ERR_CREATE_FILE_FAILED || rc == ERR_CREATE_DIR_FAILED) << rc;

  // The levels before the stop are whole.
  int at = open(destination.text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  int level = 0;
  for (; ReadAt(at, "f.txt") == std::to_string(level); ++level) {
    int next = openat(at, kLongName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) break;
    close(at);
    at = next;
  }
  close(at);
  EXPECT_GT(level, 50);
  EXPECT_LT(level, kLongLevels);
  EXPECT_EQ(NamesIn(base), std::vector<std::string>{"dest"});
}
}  // namespace
