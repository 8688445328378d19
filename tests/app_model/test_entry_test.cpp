// The directories' diagnostic hook TestEntry: NTFS reads the entry's record
// and data, HFS walks the extents-overflow tree, ext2 dumps the entry to the
// configured host file (and to none before one is configured).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "app/mox_ext2_browse.h"
#include "app/mox_ext2_test_dump.h"
#include "app/mox_hfs_browse.h"
#include "app/mox_ntfs_browse.h"
#include "app/volume_mount.h"
#include "image/image.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/common/raw_test_image.h"

namespace {

// A raw image with one mounted volume; Unmount and release on scope exit.
struct Mounted {
  ImageHandle* image = nullptr;
  CMoxDirectory* root = nullptr;
  ~Mounted() {
    if (root) {
      root->Unmount();
      delete root;
    }
    CloseTestImage(image);
  }
  bool Open(const std::string& path, uint32_t start, uint32_t count, int fs,
            CMoxDirectory* (*mount)(ImageHandle*, const VolumeEntry*)) {
    image = OpenTestImage(path);
    if (!image) return false;
    VolumeEntry entry = {start, count, fs, nullptr};
    root = mount(image, &entry);
    return root && root->Load() == 0;
  }
  CMoxEntry* Find(const char* name) {
    CMoxEntryArray* entries = root->GetEntries();
    for (FX::FXint i = 0; i < entries->no(); ++i)
      if (std::string((*entries)[i]->GetName().text()) == name) return (*entries)[i].get();
    return nullptr;
  }
  CMoxEntry* FirstFile() {
    CMoxEntryArray* entries = root->GetEntries();
    for (FX::FXint i = 0; i < entries->no(); ++i) {
      CMoxEntry* e = (*entries)[i].get();
      if (e->IsVisible() && !e->IsDirectory()) return e;
    }
    return nullptr;
  }
};

bool MountFixture(const char* fixture, int volume, int fs, CMoxDirectory* (*mount)(ImageHandle*, const VolumeEntry*),
                  Mounted* m) {
  Manifest manifest;
  if (!LoadManifest(fixture, &manifest)) return false;
  std::string path = FixtureImagePath(fixture);
  for (const ManifestVolume& v : manifest.volumes)
    if (v.index == volume) return m->Open(path, v.start, v.count, fs, mount);
  return false;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(TestEntry, NtfsReadsTheEntrysRecord) {
  Mounted m;
  ASSERT_TRUE(MountFixture("fs/mbr-ntfs", 0, FS_NTFS, MountNtfs, &m));
  CMoxEntry* file = m.FirstFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(m.root->TestEntry(file), 0);
  // A record far beyond the MFT cannot be read: the driver's error comes back.
  NtfsDirectoryEntry record = {};
  record.recordLow = 0x00FFFFFF;
  CMoxNtfsEntry beyond;
  beyond.Fill(record, 0);
  EXPECT_NE(m.root->TestEntry(&beyond), 0);
}

TEST(TestEntry, HfsWalksTheExtentsTree) {
  Mounted m;
  ASSERT_TRUE(MountFixture("hfs/hfsplus-linux", 0, FS_HFS, MountHfs, &m));
  EXPECT_EQ(m.root->TestEntry(m.FirstFile()), 0);
  EXPECT_EQ(m.root->TestEntry(nullptr), 0);  // the entry plays no part
}

TEST(TestEntry, Ext2DumpsOnlyToAConfiguredFile) {
  std::string dir = std::string(MOX_TEST_TMP_DIR) + "/test-entry-ext2";
  std::string content;
  for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(i) + "\n";
  ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/tree'").c_str()), 0);
  {
    std::ofstream out(dir + "/tree/data.txt", std::ios::binary);
    out << content;
  }
  std::string image = dir + "/ext2.img";
  ASSERT_EQ(system(("mke2fs -q -F -t ext4 -b 1024 -d '" + dir + "/tree' '" + image + "' 4096 >/dev/null 2>&1").c_str()),
            0);
  Mounted m;
  ASSERT_TRUE(m.Open(image, 0, 8192, FS_EXT2, MountExt2));
  CMoxEntry* file = m.Find("data.txt");
  ASSERT_NE(file, nullptr);

  // Nothing configured: nothing is written.
  std::string dump = dir + "/dump.bin";
  ASSERT_TRUE(ConfigureExt2TestDump(nullptr));
  EXPECT_EQ(m.root->TestEntry(file), ERR_CREATE_FILE_FAILED);
  struct stat st;
  EXPECT_NE(stat(dump.c_str(), &st), 0);

  ASSERT_TRUE(ConfigureExt2TestDump(dump.c_str()));
  EXPECT_EQ(m.root->TestEntry(file), 0);
  EXPECT_EQ(ReadText(dump), content);
  // The driver's own errors come back: an inode that does not exist.
  Ext2DirectoryEntry record = {};
  record.inode = 0x7FFFFFFF;
  CMoxExt2Entry bogus;
  bogus.Fill(record, 0);
  EXPECT_NE(m.root->TestEntry(&bogus), 0);
  // An output that cannot be created.
  ASSERT_TRUE(ConfigureExt2TestDump((dir + "/no-such-dir/dump.bin").c_str()));
  EXPECT_EQ(m.root->TestEntry(file), ERR_CREATE_FILE_FAILED);
  EXPECT_FALSE(ConfigureExt2TestDump(std::string(5000, 'x').c_str()));
  EXPECT_EQ(m.root->TestEntry(file), ERR_CREATE_FILE_FAILED);  // the too-long path cleared the dump
  ASSERT_TRUE(ConfigureExt2TestDump(nullptr));
}
