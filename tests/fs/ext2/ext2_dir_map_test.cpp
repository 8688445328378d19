// Directories whose block map or extent tree names one block twice: their
// listing is refused (ERR_BAD_LAYOUT) before any name is listed, while the
// rest of the volume, and every directory the standard tools write, still
// lists.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_inode.h"
#include "support/byte_order.h"
#include "tests/common/scratch.h"
#include "tests/fs/ext2/ext2_test_util.h"

namespace {
const uint32_t kRoot = MiniVolume::kRootBlock;  // 20: ".", ".." and "f"; 21-24 empty
const uint32_t kFileInode = 12;
const uint32_t kIndirect = 40;  // pointer blocks and extent nodes, when a case needs them
const uint32_t kDouble = 41;
const uint32_t kOther = 42;

void Pointer(MiniVolume& v, uint32_t block, uint32_t index, uint32_t target) {
  WriteLe32(target, v.Block(block) + 4 * index);
}

// A directory block that holds one empty record: it lists nothing, so only
// the check of the map can refuse a map that repeats it.
void EmptyDirBlock(MiniVolume& v, uint32_t block) {
  WriteLe32(0, v.Block(block));
  WriteLe16(MiniVolume::kBlockSize, v.Block(block) + 4);
}

uint8_t* RootIBlock(MiniVolume& v) { return v.Inode(EXT2_ROOT_INODE) + 0x28; }

// A map of the root directory, drawn with its blocks distinct or with one
// block named twice (`repeat`).
struct MapCase {
  const char* name;
  uint32_t blocks;  // directory size in blocks
  bool extents;
  std::function<void(MiniVolume&, bool repeat)> shape;
};

const MapCase kCases[] = {
    {"direct-slots", 2, false,
     [](MiniVolume& v, bool repeat) {
       v.SetSlot(EXT2_ROOT_INODE, 0, kRoot);
       v.SetSlot(EXT2_ROOT_INODE, 1, repeat ? kRoot : 21);
     }},
    // a hole between the two
    {"direct-slots-apart", 3, false,
     [](MiniVolume& v, bool repeat) {
       v.SetSlot(EXT2_ROOT_INODE, 0, kRoot);
       v.SetSlot(EXT2_ROOT_INODE, 2, repeat ? kRoot : 21);
     }},
    {"direct-slot-and-indirect-pointer", 13, false,
     [](MiniVolume& v, bool repeat) {
       v.SetSlot(EXT2_ROOT_INODE, 0, kRoot);
       v.SetSlot(EXT2_ROOT_INODE, 12, kIndirect);
       Pointer(v, kIndirect, 0, repeat ? kRoot : 21);
     }},
    // 21, 22, 21: apart, so found by the sort of all claims, not at once
    {"indirect-pointers", 15, false,
     [](MiniVolume& v, bool repeat) {
       v.SetSlot(EXT2_ROOT_INODE, 0, kRoot);
       v.SetSlot(EXT2_ROOT_INODE, 12, kIndirect);
       Pointer(v, kIndirect, 0, 21);
       Pointer(v, kIndirect, 1, 22);
       Pointer(v, kIndirect, 2, repeat ? 21 : 23);
     }},
    // the pointer block lies between its data blocks on disk, or is one of them
    {"indirect-block-among-its-data", 14, false,
     [](MiniVolume& v, bool repeat) {
       v.SetSlot(EXT2_ROOT_INODE, 0, kRoot);
       v.SetSlot(EXT2_ROOT_INODE, 12, 22);
       Pointer(v, 22, 0, 21);
       Pointer(v, 22, 1, repeat ? 22 : 23);
     }},
    {"double-indirect-pointers", 12 + 256 + 257, false,
     [](MiniVolume& v, bool repeat) {
       v.SetSlot(EXT2_ROOT_INODE, 0, kRoot);
       v.SetSlot(EXT2_ROOT_INODE, 13, kDouble);
       Pointer(v, kDouble, 0, kIndirect);
       Pointer(v, kDouble, 1, repeat ? kIndirect : kOther);
       Pointer(v, kIndirect, 0, 21);
       Pointer(v, kOther, 0, 22);
     }},
    // block 40 is an empty directory block as data (its first pointer is 0:
    // a hole, and its second, 1024, the record length of the whole block)
    {"pointer-block-as-data", 13, false,
     [](MiniVolume& v, bool repeat) {
       v.SetSlot(EXT2_ROOT_INODE, 0, kRoot);
       v.SetSlot(EXT2_ROOT_INODE, 1, repeat ? kIndirect : 21);
       v.SetSlot(EXT2_ROOT_INODE, 12, kIndirect);
       EmptyDirBlock(v, kIndirect);
     }},
    {"extents", 2, true,
     [](MiniVolume& v, bool repeat) {
       PutExtentHeader(RootIBlock(v), 2, 4, 0);
       PutExtentLeaf(RootIBlock(v) + 12, 0, 1, kRoot);
       PutExtentLeaf(RootIBlock(v) + 24, 1, 1, repeat ? kRoot : 21);
     }},
    {"extents-overlapping-on-disk", 5, true,
     [](MiniVolume& v, bool repeat) {
       PutExtentHeader(RootIBlock(v), 3, 4, 0);
       PutExtentLeaf(RootIBlock(v) + 12, 0, 1, kRoot);
       PutExtentLeaf(RootIBlock(v) + 24, 1, 2, 21);
       PutExtentLeaf(RootIBlock(v) + 36, 3, 2, repeat ? 22 : 23);
     }},
    // the second leaf names itself as data
    {"extent-leaf-as-data", 2, true,
     [](MiniVolume& v, bool repeat) {
       uint32_t leaf = repeat ? 21 : kOther;
       PutExtentHeader(RootIBlock(v), 2, 4, 1);
       PutExtentIndex(RootIBlock(v) + 12, 0, kIndirect);
       PutExtentIndex(RootIBlock(v) + 24, 1, leaf);
       PutExtentHeader(v.Block(kIndirect), 1, 84, 0);
       PutExtentLeaf(v.Block(kIndirect) + 12, 0, 1, kRoot);
       PutExtentHeader(v.Block(leaf), 1, 84, 0);
       PutExtentLeaf(v.Block(leaf) + 12, 1, 1, 21);
     }},
    // refused already by the order of the extents' file blocks
    {"extent-leaf-named-twice", 2, true,
     [](MiniVolume& v, bool repeat) {
       PutExtentHeader(RootIBlock(v), 2, 4, 1);
       PutExtentIndex(RootIBlock(v) + 12, 0, kIndirect);
       PutExtentIndex(RootIBlock(v) + 24, 1, repeat ? kIndirect : kOther);
       PutExtentHeader(v.Block(kIndirect), 1, 84, 0);
       PutExtentLeaf(v.Block(kIndirect) + 12, 0, 1, kRoot);
       PutExtentHeader(v.Block(kOther), 1, 84, 0);
       PutExtentLeaf(v.Block(kOther) + 12, 1, 1, 21);
     }},
};

// With distinct blocks the root lists ".", ".." and "f" (holes are passed
// over); with a block named twice it is refused before any name.
TEST(Ext2DirectoryMap, BlocksNamedTwiceRefuseTheListing) {
  for (const MapCase& c : kCases) {
    for (bool repeat : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (repeat ? " repeated" : " distinct"));
      MiniVolume v;
      v.SetInode(kFileInode, 0x81A4, 5);
      v.AddRootEntry(kFileInode, "f", 1);
      for (uint32_t b = 21; b <= 24; ++b) EmptyDirBlock(v, b);
      v.SetInode(EXT2_ROOT_INODE, 0x41ED, uint64_t(c.blocks) * MiniVolume::kBlockSize,
                 c.extents ? EXT2_INODE_FLAG_EXTENTS : 0);
      c.shape(v, repeat);
      TestImage image;
      ASSERT_TRUE(image.Open(v.Write(std::string("dirmap-") + c.name)));
      TestVolume vol;
      ASSERT_EQ(vol.Mount(image.handle, 0), 0);
      uint64_t count = 99;
      EXPECT_EQ(Ext2ReadDirectory(vol.volume, EXT2_ROOT_INODE, nullptr, 0, &count), repeat ? ERR_BAD_LAYOUT : 0);
      EXPECT_EQ(count, repeat ? 0u : 3u);
    }
  }
}

// make_dir_map_repeats.sh: 8 MiB volumes made by mke2fs whose folder /d (60
// files in one block) claims 65,804 blocks through its double-indirect block,
// 16,843,020 through its triple-indirect block, 28,224 through a depth-2
// extent tree, or names one extent leaf twice. Only /d is refused, before
// its first name; the root still lists.
TEST(Ext2DirectoryMap, CraftedVolumesRefuseOnlyTheFolder) {
  std::string dir = FreshScratchFolder("ext2_dir_map_repeats");
  ASSERT_EQ(RunShell("sh '" + std::string(MOX_TEST_DATA_DIR) + "/fs/ext2/make_dir_map_repeats.sh' '" + dir + "'"),
            0);
  for (const char* variant : {"ext2-double", "ext2-triple", "ext4-tree", "ext4-leaf"}) {
    SCOPED_TRACE(variant);
    TestImage image;
    ASSERT_TRUE(image.Open(dir + "/" + variant + ".img"));
    TestVolume vol;
    ASSERT_EQ(vol.Mount(image.handle, 0), 0);
    std::vector<std::pair<std::string, ListedEntry>> root;
    ASSERT_EQ(ListDirectory(vol.volume, EXT2_ROOT_INODE, &root), 0);
    uint32_t d = 0;
    for (const auto& [name, e] : root)
      if (name == "d") d = e.inode;
    ASSERT_NE(d, 0u);
    uint64_t count = 99;
    EXPECT_EQ(Ext2ReadDirectory(vol.volume, d, nullptr, 0, &count), ERR_BAD_LAYOUT);
    EXPECT_EQ(count, 0u);
  }
}

// Folders as mke2fs -d writes them (and e2fsck -D reindexes them), which
// e2fsck -fn calls clean: 3,000 files, 1,200 files of 205-byte names (300
// blocks of 1 KiB: through the double-indirect block of a block map, a
// fragmented extent tree of depth 1 on ext4) and a 40-level chain; as
// linear and as hashed (htree) folders, with 1 and 4 KiB blocks.
TEST(Ext2DirectoryMap, FoldersOfTheStandardToolsList) {
  std::string dir = FreshScratchFolder("ext2_dir_map_legal");
  std::string chain;
  for (int i = 0; i < 40; ++i) chain += "deep/";
  ASSERT_EQ(RunShell("cd '" + dir + "' && mkdir -p src/many src/long src/" + chain + " && echo leaf > src/" +
                     chain + "leaf.txt && python3 -c \"\n"
                     "for i in range(3000): open('src/many/file-%05d.txt' % i, 'w').write('x%d\\n' % i)\n"
                     "for i in range(1200): open('src/long/%04d-' % i + 'n' * 200, 'w').close()\n\""),
            0);
  const struct {
    const char* name;
    const char* options;  // mke2fs
    bool reindex;         // e2fsck -fyD: hashed folders
  } shapes[] = {
      {"ext2-1k-linear", "-t ext2 -b 1024 -O ^dir_index", false},
      {"ext2-4k", "-t ext2 -b 4096", false},
      {"ext3-1k-htree", "-t ext3 -b 1024", true},
      {"ext4-1k", "-t ext4 -b 1024", false},
      {"ext4-4k-htree", "-t ext4 -b 4096", true},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    std::string img = dir + "/" + s.name + ".img";
    std::string make = "mke2fs -q -F " + std::string(s.options) + " -N 5000 -d '" + dir + "/src' '" + img +
                       "' 32M >/dev/null 2>&1";
    if (s.reindex) make += " && { e2fsck -fyD '" + img + "' >/dev/null 2>&1; [ $? -le 1 ]; }";
    ASSERT_EQ(RunShell(make + " && e2fsck -fn '" + img + "' >/dev/null 2>&1"), 0);
    TestImage image;
    ASSERT_TRUE(image.Open(img));
    TestVolume vol;
    ASSERT_EQ(vol.Mount(image.handle, 0), 0);
    std::map<std::string, ListedEntry> tree;
    ASSERT_EQ(ListTree(vol.volume, EXT2_ROOT_INODE, &tree), 0);
    size_t many = 0, longNames = 0;
    for (const auto& [path, e] : tree) {
      many += path.rfind("many/", 0) == 0;
      longNames += path.rfind("long/", 0) == 0;
    }
    EXPECT_EQ(many, 3000u);
    EXPECT_EQ(longNames, 1200u);
    EXPECT_EQ(tree.count(chain + "leaf.txt"), 1u);
  }
}
}  // namespace
