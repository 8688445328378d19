// An ext4 volume of many small files inside a stream-optimized VMDK (every
// grain compressed): listing the whole tree and reading every file inflates
// each grain about once, however often the walk goes back and forth between
// inode tables, directories and file data.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fs/ext2/ext2_inode.h"
#include "support/test_seams.h"
#include "tests/fs/ext2/ext2_test_util.h"

namespace {

TEST(Ext2StreamVmdk, WholeWalkInflatesEachGrainAboutOnce) {
  std::string path = DataImagePath("ext4-small-files", ".vmdk");
  ASSERT_FALSE(path.empty());

  // The grains the image holds: a read of the whole disk inflates each once.
  uint64_t held;
  {
    TestImage image;
    ASSERT_EQ(image.OpenDetected(path), 0);
    ImageGeometry g{0, 0, 0, 0};
    ImageGetGeometry(image.handle, &g);
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t before = g_vmdkGrainInflations;
    for (uint64_t at = 0, size = uint64_t(g.totalSectors) * 512; at < size; at += buffer.size())
      ASSERT_EQ(ImageRead(image.handle, at, uint32_t(std::min<uint64_t>(buffer.size(), size - at)), buffer.data()), 0);
    held = g_vmdkGrainInflations - before;
  }
  ASSERT_GT(held, 60u);

  TestImage image;
  ASSERT_EQ(image.OpenDetected(path), 0);
  uint64_t before = g_vmdkGrainInflations;
  TestVolume volume;
  ASSERT_EQ(volume.Mount(image.handle, 0), 0);
  std::map<std::string, ListedEntry> tree;
  ASSERT_EQ(ListTree(volume.volume, EXT2_ROOT_INODE, &tree), 0);
  uint32_t files = 0;
  for (const auto& [name, entry] : tree) {
    if ((entry.mode & EXT2_S_IFMT) != EXT2_S_IFREG) continue;
    std::string data;
    ASSERT_EQ(ReadWholeFile(volume.volume, entry.inode, 4096, &data), 0) << name;
    // dirD/fileNNNN.bin holds the pattern of seed NNNN.
    uint32_t seed = uint32_t(std::stoul(name.substr(name.find("file") + 4, 4)));
    ASSERT_EQ(data.size(), 4096u) << name;
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(uint8_t(data[i]), PatternByte(i, seed)) << name << " " << i;
    ++files;
  }
  EXPECT_EQ(files, 1200u);
  // The listing reads directory blocks that lie among the file data, and the
  // copies come back to those grains later: at most one more inflation for
  // a grain in four. (Holding one grain, the walk inflated some 2,500.)
  uint64_t walked = g_vmdkGrainInflations - before;
  EXPECT_LE(walked, held + held / 4) << "grains held: " << held;
}

}  // namespace
