// Damaged volume headers, B-tree headers and catalog nodes give error codes,
// never a crash, a hang or a read outside a node.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fs/hfs/hfs_internal.h"
#include "fs/hfs/hfs_usage.h"
#include "fs/hfs/hfs_volume.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/fs/hfs/hfs_test_image.h"

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A root folder of 12 files in leaves of 3 records under two index levels.
HfsTestImage Sample() {
  HfsTestImage img;
  img.leafRecords = 3;
  img.indexRecords = 2;
  for (uint32_t i = 0; i < 12; ++i)
    img.AddFile(2, 30 + i, U16(("file" + std::to_string(10 + i)).c_str()), std::string(100 + i, char('a' + i)));
  img.Build();
  return img;
}

int ListRoot(HfsVolume* v) {
  uint64_t count = 7;
  int s = HfsReadDirectory(v, HFS_ROOT_FOLDER_ID, nullptr, 0, &count);
  if (s != 0) {
    EXPECT_EQ(count, 0u);
    return s;
  }
  std::vector<HfsDirectoryEntry> e(count + 1);
  return HfsReadDirectory(v, HFS_ROOT_FOLDER_ID, e.data(), e.size(), &count);
}

int OpenFile(HfsVolume* v, uint32_t id) {
  HfsFile* f = HfsFileNew();
  HfsFileInit(v, f);
  int s = HfsFileOpen(v, f, id);
  HfsFileClose(v, f);
  MemFree(f);
  return s;
}

int UsageOpen(const std::string& path) {
  HfsTestMount m(path);  // may fail; the image is what matters
  if (!m.image) return -1;
  HfsUsageMap* map = HfsUsageNew();
  HfsUsageInit(map);
  int s = HfsUsageOpen(map, m.image, 0, 0);
  HfsUsageClose(map);
  MemFree(map);
  return s;
}

struct HeaderCase {
  const char* what;
  std::function<void(HfsTestImage&)> damage;
};

TEST(HfsDamage, BrokenVolumeAndCatalogHeadersFailTheMount) {
  const uint32_t vh = 1024;
  const size_t catHeader = 14;  // header record inside catalog node 0
  HeaderCase cases[] = {
      {"signature", [&](HfsTestImage& i) { Put16(i.volume, vh, 0x4244); }},
      {"block size 0", [&](HfsTestImage& i) { Put32(i.volume, vh + 40, 0); }},
      {"block size 256", [&](HfsTestImage& i) { Put32(i.volume, vh + 40, 256); }},
      {"block size 1536", [&](HfsTestImage& i) { Put32(i.volume, vh + 40, 1536); }},
      {"no blocks", [&](HfsTestImage& i) { Put32(i.volume, vh + 44, 0); }},
      {"extents file needs overflow", [&](HfsTestImage& i) { Put32(i.volume, vh + 192 + 12, 99); }},
      {"extents file sum above total", [&](HfsTestImage& i) { Put32(i.volume, vh + 192 + 12, 1); }},
      {"catalog extent past the volume", [&](HfsTestImage& i) { Put32(i.volume, vh + 272 + 16, 0xFFFFFFF0u); }},
      {"catalog needs overflow that is not there", [&](HfsTestImage& i) { Put32(i.volume, vh + 272 + 12, 1000); }},
      {"catalog without blocks", [&](HfsTestImage& i) {
         Put32(i.volume, vh + 272 + 12, 0);
         Put32(i.volume, vh + 272 + 20, 0);
       }},
      {"header node kind", [&](HfsTestImage& i) { i.SetNodeU16(0, 8, 0xFF00); }},
      {"header node records", [&](HfsTestImage& i) { i.SetNodeU16(0, 10, 2); }},
      {"header node backward link", [&](HfsTestImage& i) { i.SetNodeU32(0, 4, 5); }},
      {"root 0", [&](HfsTestImage& i) { i.SetNodeU32(0, catHeader + 2, 0); }},
      {"total nodes 0", [&](HfsTestImage& i) { i.SetNodeU32(0, catHeader + 22, 0); }},
      {"node size 0", [&](HfsTestImage& i) { i.SetNodeU16(0, catHeader + 18, 0); }},
      {"node size 1000", [&](HfsTestImage& i) { i.SetNodeU16(0, catHeader + 18, 1000); }},
      {"node size 256", [&](HfsTestImage& i) { i.SetNodeU16(0, catHeader + 18, 256); }},
      {"maximum key length 600", [&](HfsTestImage& i) { i.SetNodeU16(0, catHeader + 20, 600); }},
  };
  for (const HeaderCase& c : cases) {
    HfsTestImage img = Sample();
    c.damage(img);
    HfsTestMount m(img.Write("hfs_damage_header.img"));
    EXPECT_EQ(m.status, ERR_BAD_FORMAT) << c.what;
  }
  // Detection fails the same way on a damaged volume header.
  HfsTestImage img = Sample();
  Put16(img.volume, vh, 0x4244);
  EXPECT_EQ(UsageOpen(img.Write("hfs_damage_sig.img")), ERR_BAD_FORMAT);
  img = Sample();
  Put32(img.volume, vh + 112 + 12, 1000);  // allocation file that needs overflow extents
  EXPECT_EQ(UsageOpen(img.Write("hfs_damage_alloc.img")), ERR_BAD_FORMAT);
}

TEST(HfsDamage, TruncatedImageGivesTheReadError) {
  HfsTestImage img = Sample();
  std::string path = img.Write("hfs_truncated.img");
  // Keep the volume header and the allocation file, cut the catalog off:
  // detection still works, the mount does not.
  ASSERT_EQ(truncate(path.c_str(), 40 * 512), 0);
  HfsTestMount m(path);
  EXPECT_EQ(m.status, ERR_OUT_OF_RANGE);
  EXPECT_EQ(UsageOpen(path), 0);
  // Cut inside the allocation file.
  ASSERT_EQ(truncate(path.c_str(), 5 * 512), 0);
  EXPECT_EQ(UsageOpen(path), ERR_OUT_OF_RANGE);
}

struct NodeCase {
  const char* what;
  std::function<void(HfsTestImage&)> damage;
};

TEST(HfsDamage, DamagedCatalogNodesFailListingAndOpen) {
  auto leafOf = [](HfsTestImage& i, const char* name) { return i.Locate(2, U16(name)); };
  NodeCase cases[] = {
      {"record offset past the node",
       [&](HfsTestImage& i) {
         auto w = leafOf(i, "file15");
         i.SetRecordOffset(w.first, w.second, i.catalogNodeSize + 40);
       }},
      {"record offset 0xFFFF",
       [&](HfsTestImage& i) {
         auto w = leafOf(i, "file15");
         i.SetRecordOffset(w.first, w.second, 0xFFFF);
       }},
      {"record offset inside the offset table",
       [&](HfsTestImage& i) {
         auto w = leafOf(i, "file15");
         i.SetRecordOffset(w.first, w.second, i.catalogNodeSize - 4);
       }},
      {"record offset inside the descriptor",
       [&](HfsTestImage& i) {
         auto w = leafOf(i, "file15");
         i.SetRecordOffset(w.first, w.second, 4);
       }},
      {"record count larger than the node",
       [&](HfsTestImage& i) { i.SetNodeU16(leafOf(i, "file15").first, 10, 0xFFFF); }},
      {"key length above the maximum",
       [&](HfsTestImage& i) {
         auto w = leafOf(i, "file15");
         i.SetNodeU16(w.first, i.RecordOffset(w.first, w.second), 0x300);
       }},
      {"key length that disagrees with the name",
       [&](HfsTestImage& i) {
         auto w = leafOf(i, "file15");
         i.SetNodeU16(w.first, i.RecordOffset(w.first, w.second), 20);
       }},
      {"key running past the record area",
       [&](HfsTestImage& i) {
         auto w = leafOf(i, "file15");
         uint32_t limit = i.catalogNodeSize - 2 * i.NodeU16(w.first, 10);
         i.SetRecordOffset(w.first, w.second, limit - 4);
         i.SetNodeU16(w.first, limit - 4, 50);
       }},
      {"unknown record type",
       [&](HfsTestImage& i) {
         auto w = leafOf(i, "file15");
         uint32_t at = i.RecordOffset(w.first, w.second);
         i.SetNodeU16(w.first, at + 2 + i.NodeU16(w.first, at), 9);
       }},
      {"leaf of the wrong kind",
       [&](HfsTestImage& i) { i.SetNodeU16(leafOf(i, "file15").first, 8, 0x0201); }},
  };
  for (const NodeCase& c : cases) {
    HfsTestImage img = Sample();
    c.damage(img);
    HfsTestMount m(img.Write("hfs_damage_node.img"));
    ASSERT_TRUE(m.Ok()) << c.what;
    EXPECT_EQ(ListRoot(m.volume), ERR_BAD_FORMAT) << c.what;
    EXPECT_EQ(OpenFile(m.volume, 35), ERR_BAD_FORMAT) << c.what;  // file15's thread or record
  }
}

TEST(HfsDamage, NodeNumbersPastTheFileAreRefused) {
  HfsTestImage img = Sample();
  ASSERT_GE(img.catalog.depth, 3u);
  img.SetChild(img.catalog.root, 0, 5000);
  HfsTestMount m(img.Write("hfs_damage_child.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(ListRoot(m.volume), ERR_BAD_FORMAT);

  img = Sample();
  img.SetNodeU32(0, 14 + 2, img.catalog.totalNodes);  // root one past the last node
  HfsTestMount m2(img.Write("hfs_damage_root.img"));
  ASSERT_TRUE(m2.Ok());
  EXPECT_EQ(ListRoot(m2.volume), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenFile(m2.volume, 30), ERR_BAD_FORMAT);

  // A total node count above what the file holds does not let reads past it.
  img = Sample();
  img.SetNodeU32(0, 14 + 22, 100000);
  img.SetChild(img.catalog.root, 0, img.catalog.totalNodes + 3);
  HfsTestMount m3(img.Write("hfs_damage_total.img"));
  ASSERT_TRUE(m3.Ok());
  EXPECT_EQ(ListRoot(m3.volume), ERR_BAD_FORMAT);
}

TEST(HfsDamage, IndexPointingBackAtItselfEndsTheSearch) {
  HfsTestImage img = Sample();
  uint32_t root = img.catalog.root;
  uint32_t records = img.NodeU16(root, 10);
  for (uint32_t r = 0; r < records; ++r) img.SetChild(root, r, root);
  HfsTestMount m(img.Write("hfs_damage_loop.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(ListRoot(m.volume), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenFile(m.volume, 30), ERR_BAD_FORMAT);

  // A lower index node pointing up at the root loops through two levels.
  img = Sample();
  uint32_t lower = img.catalog.levels[1][0];
  img.SetChild(lower, 0, img.catalog.root);
  HfsTestMount m2(img.Write("hfs_damage_loop2.img"));
  ASSERT_TRUE(m2.Ok());
  EXPECT_EQ(ListRoot(m2.volume), ERR_BAD_FORMAT);
}

TEST(HfsDamage, LeafChainThatLoopsEndsTheListing) {
  HfsTestImage img = Sample();
  // The second leaf of the root folder's children points back at itself.
  uint32_t leaf = img.Locate(2, U16("file15")).first;
  img.SetNodeU32(leaf, 0, leaf);
  HfsTestMount m(img.Write("hfs_damage_chain.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(ListRoot(m.volume), ERR_BAD_FORMAT);
}

// The volume claims 2^32 - 1 blocks and its catalog fork `nodes` nodes of
// which only the first few are in the image: nothing but the walk's own rules
// can stop a walk that goes round the nodes it has.
void ClaimCatalogNodes(HfsTestImage& img, uint32_t nodes) {
  const uint32_t vh = 1024, fork = vh + 272;
  uint64_t bytes = uint64_t(nodes) * img.catalogNodeSize;
  Put32(img.volume, vh + 44, 0xFFFFFFFFu);
  Put32(img.volume, fork, uint32_t(bytes >> 32));
  Put32(img.volume, fork + 4, uint32_t(bytes));
  Put32(img.volume, fork + 12, uint32_t(bytes / img.blockSize));
  Put32(img.volume, fork + 20, uint32_t(bytes / img.blockSize));  // the catalog's one extent
  img.SetNodeU32(0, 14 + 22, nodes);
}

// Keys along a leaf chain rise: a leaf that links forward to itself is
// refused at its first key seen again, not walked up to the node count.
TEST(HfsDamage, LeafLinkedToItselfIsRefusedAtTheFirstKeyNotAbove) {
  struct {
    const char* what;
    uint32_t claimedNodes;
  } cases[] = {
      {"100,000 nodes", 100000},
      {"536,870,899 nodes (16 TiB of 32 KiB nodes)", 536870899},
  };
  for (const auto& c : cases) {
    // 4 KiB blocks, 32 KiB nodes; leaf 1 holds the root's record and thread,
    // leaf 2 the root's 120 files, leaf 3 their threads.
    HfsTestImage img;
    img.blockSize = 4096;
    img.catalogNodeSize = 32768;
    img.totalBlocks = 104;
    img.dataStart = 104;
    img.firstLeafRecords = 2;
    img.leafRecords = 120;
    for (uint32_t i = 0; i < 120; ++i) img.AddFile(2, 100 + i, U16(("f" + std::to_string(1000 + i)).c_str()), "");
    img.Build();
    uint32_t leaf = img.Locate(2, U16("f1000")).first;
    ASSERT_EQ(leaf, 2u);
    ASSERT_EQ(img.Locate(2, U16("f1119")).first, leaf);
    ASSERT_EQ(img.NodeU16(leaf, 10), 120u);
    img.SetNodeU32(leaf, 0, leaf);
    ClaimCatalogNodes(img, c.claimedNodes);
    HfsTestMount m(img.Write("hfs_damage_self_link.img"));
    ASSERT_TRUE(m.Ok()) << c.what;
    EXPECT_EQ(ListRoot(m.volume), ERR_BAD_FORMAT) << c.what;
    // Node loads: the search path and one pass over the leaf, not one per
    // claimed node.
    ASSERT_LT(m.volume->catalogCache->clock, 1000u) << c.what;
    EXPECT_EQ(OpenFile(m.volume, 100), 0) << c.what;  // look-ups by key still work
  }
}

// Node `n` of the test volumes' extents-overflow file (512-byte nodes at block 8).
size_t ExtentsNode(uint32_t n) { return 8 * 512 + size_t(n) * 512; }
uint32_t Get16(const std::vector<uint8_t>& b, size_t at) { return (uint32_t(b[at]) << 8) | b[at + 1]; }

// A file of 248 fragments: 30 overflow records over several 512-byte leaves,
// more than the overflow tree's cache holds. The extents file claims
// `nodes` nodes (only 16 are in the image).
HfsTestImage ManyOverflowLeaves(uint32_t nodes) {
  HfsTestImage img;
  img.AddFile(2, 30, u"frag", std::string(248 * 512, 'z')).fragments = 248;
  img.Build();
  const uint32_t vh = 1024, fork = vh + 192;
  Put32(img.volume, vh + 44, 0xFFFFFFFFu);
  Put32(img.volume, fork, 0);
  Put32(img.volume, fork + 4, nodes * 512);
  Put32(img.volume, fork + 12, nodes);
  Put32(img.volume, fork + 20, nodes);
  Put32(img.volume, ExtentsNode(0) + 14 + 22, nodes);
  return img;
}

TEST(HfsDamage, ExtentsLeafChainThatComesBackIsRefused) {
  struct {
    const char* what;
    bool emptyRecords;  // every record keyed at fork block 8 and adding no blocks
  } cases[] = {
      {"last leaf links back to the first", false},
      {"records that add no blocks, in a loop of leaves", true},
  };
  for (const auto& c : cases) {
    HfsTestImage img = ManyOverflowLeaves(100000);
    const std::vector<uint32_t>& leaves = img.extents.levels.at(0);
    ASSERT_GE(leaves.size(), 5u);
    Put32(img.volume, ExtentsNode(leaves.back()), leaves.front());
    if (c.emptyRecords) {
      for (uint32_t leaf : leaves) {
        size_t n = ExtentsNode(leaf);
        for (uint32_t r = 0; r < Get16(img.volume, n + 10); ++r) {
          size_t at = n + Get16(img.volume, n + 512 - 2 * (r + 1));
          Put32(img.volume, at + 8, 8);
          for (uint32_t k = 0; k < 64; ++k) img.volume[at + 12 + k] = 0;
        }
      }
    }
    HfsTestMount m(img.Write("hfs_damage_ext_chain.img"));
    ASSERT_TRUE(m.Ok()) << c.what;
    uint64_t reads = g_readAtCalls;
    EXPECT_EQ(HfsTestWalkExtents(m.volume), ERR_BAD_FORMAT) << c.what;
    if (c.emptyRecords) {
      EXPECT_EQ(OpenFile(m.volume, 30), ERR_BAD_FORMAT) << c.what;
    }
    // A few node reads per call, not one per claimed node.
    ASSERT_LT(g_readAtCalls - reads, 200u) << c.what;
  }
  // The same volume without the loop reads whole.
  HfsTestImage img = ManyOverflowLeaves(100000);
  HfsTestMount m(img.Write("hfs_damage_ext_chain.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(HfsTestWalkExtents(m.volume), 0);
  EXPECT_EQ(OpenFile(m.volume, 30), 0);
}

// A leaf without records has no key to tell that the chain came back: one
// that links on is refused.
TEST(HfsDamage, EmptyLeafThatLinksOnIsRefused) {
  HfsTestImage img = Sample();
  uint32_t leaf = img.Locate(2, U16("file11")).first;  // the second leaf of the root's children
  ASSERT_EQ(img.Locate(2, U16("file10")).first + 1, leaf);
  img.SetNodeU16(leaf, 10, 0);
  img.SetNodeU32(leaf, 0, leaf);
  ClaimCatalogNodes(img, 100000);
  HfsTestMount m(img.Write("hfs_damage_empty_leaf.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(ListRoot(m.volume), ERR_BAD_FORMAT);
  ASSERT_LT(m.volume->catalogCache->clock, 1000u);
}

TEST(HfsDamage, MissingOrMismatchedThreadsFailTheOpen) {
  // The file thread names a parent that does not hold the file.
  HfsTestImage img = Sample();
  auto w = img.Locate(33, u"");  // file13's thread
  uint32_t at = img.RecordOffset(w.first, w.second);
  uint32_t data = at + 2 + img.NodeU16(w.first, at);
  img.SetNodeU32(w.first, data + 4, 77);
  HfsTestMount m(img.Write("hfs_damage_thread.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(OpenFile(m.volume, 33), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenFile(m.volume, 34), 0);
  EXPECT_EQ(OpenFile(m.volume, 999), ERR_BAD_FORMAT);  // no thread at all
  EXPECT_EQ(HfsResolveParentChain(m.volume, 34), 0);
  EXPECT_NE(HfsResolveParentChain(m.volume, 33), 0);

  // A thread name too long for a name.
  img = Sample();
  img.SetNodeU16(w.first, data + 8, 300);
  HfsTestMount m2(img.Write("hfs_damage_thread2.img"));
  ASSERT_TRUE(m2.Ok());
  EXPECT_EQ(OpenFile(m2.volume, 33), ERR_BAD_FORMAT);
}

TEST(HfsDamage, ExtentsOverflowRecordsMustContinueTheFork) {
  auto build = [](std::function<void(HfsTestImage&, uint32_t)> damage) {
    HfsTestImage img;
    img.AddFile(2, 30, u"frag", std::string(10 * 512, 'z')).fragments = 10;
    img.Build();
    uint32_t leaf = img.extents.levels.at(0).at(0);
    damage(img, 8 * 512 + leaf * 512);  // the extents tree's leaf
    return img;
  };
  struct {
    const char* what;
    std::function<void(HfsTestImage&, uint32_t)> damage;
    int expect;
  } cases[] = {
      {"start block that leaves a gap", [](HfsTestImage& i, uint32_t n) {
         uint32_t r = (uint32_t(i.volume[n + 510]) << 8) | i.volume[n + 511];
         Put32(i.volume, n + r + 8, 9);
       }, ERR_BAD_FORMAT},
      {"other file ID", [](HfsTestImage& i, uint32_t n) {
         uint32_t r = (uint32_t(i.volume[n + 510]) << 8) | i.volume[n + 511];
         Put32(i.volume, n + r + 4, 31);
       }, ERR_BAD_FORMAT},
      {"more blocks than the fork", [](HfsTestImage& i, uint32_t n) {
         uint32_t r = (uint32_t(i.volume[n + 510]) << 8) | i.volume[n + 511];
         Put32(i.volume, n + r + 12 + 4, 50);
       }, ERR_BAD_FORMAT},
      {"extent past the volume", [](HfsTestImage& i, uint32_t n) {
         uint32_t r = (uint32_t(i.volume[n + 510]) << 8) | i.volume[n + 511];
         Put32(i.volume, n + r + 12, 0xFFFFFFF0u);
       }, ERR_BAD_FORMAT},
      {"key length 12", [](HfsTestImage& i, uint32_t n) {
         uint32_t r = (uint32_t(i.volume[n + 510]) << 8) | i.volume[n + 511];
         Put16(i.volume, n + r, 12);
       }, ERR_BAD_FORMAT},
      {"fewer blocks: the chain ends short of the logical size", [](HfsTestImage& i, uint32_t n) {
         uint32_t r = (uint32_t(i.volume[n + 510]) << 8) | i.volume[n + 511];
         Put32(i.volume, n + r + 12 + 4, 0);
       }, ERR_BAD_FORMAT},
  };
  for (const auto& c : cases) {
    HfsTestImage img = build(c.damage);
    HfsTestMount m(img.Write("hfs_damage_ext.img"));
    ASSERT_TRUE(m.Ok()) << c.what;
    EXPECT_EQ(OpenFile(m.volume, 30), c.expect) << c.what;
  }
  // An empty extents-overflow tree (root 0, as xorriso writes it) is valid
  // until a fork needs it.
  HfsTestImage img;
  img.AddFile(2, 30, u"one", "1");
  img.AddFile(2, 31, u"needs more", "22");
  img.Build();
  auto w = img.Locate(2, u"needs more");
  uint32_t at = img.RecordOffset(w.first, w.second);
  img.SetNodeU32(w.first, at + 2 + img.NodeU16(w.first, at) + 88 + 12, 5);  // data fork total blocks
  HfsTestMount m(img.Write("hfs_empty_ext.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(HfsTestWalkExtents(m.volume), 0);
  EXPECT_EQ(OpenFile(m.volume, 30), 0);
  EXPECT_EQ(OpenFile(m.volume, 31), ERR_BAD_FORMAT);
}

}  // namespace

namespace {

// Lists a folder and what is below it (bounded: a damaged catalog can make a
// folder list its own ancestors) and reads every file.
void ListAndReadAll(HfsVolume* v, uint32_t id, int depth, int* budget) {
  if (depth > 6 || --*budget < 0) return;
  uint64_t count = 0;
  if (HfsReadDirectory(v, id, nullptr, 0, &count) != 0 || count > 10000) return;
  std::vector<HfsDirectoryEntry> e(count + 1);
  uint64_t filled = 0;
  if (HfsReadDirectory(v, id, e.data(), e.size(), &filled) != 0) return;
  ASSERT_LE(filled, count);
  for (uint64_t i = 0; i < filled; ++i) {
    if (e[i].isFolder) {
      ListAndReadAll(v, e[i].catalogNodeId, depth + 1, budget);
      continue;
    }
    HfsFile* f = HfsFileNew();
    HfsFileInit(v, f);
    if (HfsFileOpen(v, f, e[i].catalogNodeId) == 0) {
      std::vector<uint8_t> buf(4096);
      for (uint64_t done = 0; done < HfsFileSize(f) && done < (1u << 20);) {
        uint32_t n = uint32_t(std::min<uint64_t>(buf.size(), HfsFileSize(f) - done));
        if (HfsFileRead(v, f, n, buf.data()) != 0) break;
        done += n;
      }
    }
    HfsFileClose(v, f);
    MemFree(f);
  }
}

}  // namespace

// Seeded byte damage anywhere in the catalog and the extents-overflow file:
// every call returns, whatever it returns.
TEST(HfsDamage, RandomCatalogDamageNeverCrashesOrHangs) {
  HfsTestImage img;
  img.leafRecords = 3;
  img.indexRecords = 2;
  img.AddFolder(2, 20, u"folder");
  for (uint32_t i = 0; i < 8; ++i)
    img.AddFile(i % 2 ? 20 : 2, 30 + i, U16(("f" + std::to_string(i)).c_str()), std::string(700 * i, char('0' + i)))
        .fragments = i + 2;
  img.Build();
  const std::vector<uint8_t> clean = img.volume;
  uint64_t catalogBytes = uint64_t(img.catalog.totalNodes) * img.catalogNodeSize;
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 150; ++round) {
    img.volume = clean;
    int flips = 1 + int(next() % 4);
    for (int k = 0; k < flips; ++k) {
      uint64_t at = next() % 3 == 0 ? 8 * 512 + next() % (16 * 512)           // extents-overflow file
                                    : img.CatalogByte(next() % catalogBytes);  // catalog
      img.volume[at] = uint8_t(next());
    }
    HfsTestMount m(img.Write("hfs_random.img"));
    if (!m.Ok()) continue;
    int budget = 50;
    ListAndReadAll(m.volume, HFS_ROOT_FOLDER_ID, 0, &budget);
    HfsTestWalkExtents(m.volume);
    HfsResolveParentChain(m.volume, 35);
  }
}
