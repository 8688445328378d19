// B-tree nodes are read whole, once: host reads per listing and per open are
// bounded by the nodes visited, and a listing whose visitor searches the
// catalog (hard links) still walks the right leaf after its slot was reused.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fs/hfs/hfs_internal.h"
#include "fs/hfs/hfs_volume.h"
#include "support/host_file.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/fs/hfs/hfs_test_image.h"

namespace {

// Host reads (ReadAt calls) made by fn: the failure hook counts down per call.
template <typename Fn>
uint32_t CountReads(Fn fn) {
  const int start = 1 << 30;
  g_readAtFailAfter = start;
  fn();
  uint32_t reads = uint32_t(start - g_readAtFailAfter);
  g_readAtFailAfter = 0;
  return reads;
}

int ListCount(HfsVolume* v, uint32_t id, uint64_t* count) { return HfsReadDirectory(v, id, nullptr, 0, count); }

TEST(HfsNodeCache, SlotsAreReusedLeastRecentlyUsedFirst) {
  HfsNodeCache* c = HfsNodeCacheNew(512, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(HfsNodeCacheLookup(c, 0), nullptr);  // node 0 is not held by an empty slot
  uint32_t a = HfsNodeCacheClaim(c);
  HfsNodeCacheSlot(c, a)[0] = 'a';
  HfsNodeCacheStore(c, a, 7);
  uint32_t b = HfsNodeCacheClaim(c);
  EXPECT_NE(a, b);
  HfsNodeCacheSlot(c, b)[0] = 'b';
  HfsNodeCacheStore(c, b, 9);
  ASSERT_NE(HfsNodeCacheLookup(c, 7), nullptr);  // 7 now used after 9
  EXPECT_EQ(HfsNodeCacheLookup(c, 7)[0], 'a');
  EXPECT_EQ(HfsNodeCacheClaim(c), b);  // 9 goes first
  EXPECT_EQ(HfsNodeCacheLookup(c, 9), nullptr);  // a claimed slot holds nothing until stored
  EXPECT_NE(HfsNodeCacheLookup(c, 7), nullptr);
  MemFree(c);
  EXPECT_EQ(HfsNodeCacheNew(0, 2), nullptr);
  EXPECT_EQ(HfsNodeCacheNew(512, HFS_NODE_CACHE_MAX_SLOTS + 1), nullptr);
}

TEST(HfsNodeCache, ListingAndOpeningReadEachNodeOnce) {
  HfsTestImage img;
  img.leafRecords = 3;
  img.indexRecords = 3;
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < 30; ++i) {
    names.push_back(U16(("file" + std::to_string(100 + i)).c_str()));
    img.AddFile(2, 100 + i, names.back(), std::string(50 + i, 'x'));
  }
  img.AddFolder(2, 20, u"sub");
  img.AddFile(20, 21, u"inner.txt", "inner");
  img.Build();
  ASSERT_GE(img.catalog.depth, 3u);
  HfsTestMount m(img.Write("hfs_cache_reads.img"));
  ASSERT_TRUE(m.Ok()) << m.status;

  // The root folder's thread and children lie in these leaves; the walk may
  // look into one more to find the first record of another parent.
  std::set<uint32_t> leaves = {img.Locate(2, u"").first, img.Locate(2, u"sub").first};
  for (const auto& n : names) leaves.insert(img.Locate(2, n).first);
  uint32_t bound = (img.catalog.depth - 1) + uint32_t(leaves.size()) + 1;
  uint64_t count = 0;
  uint32_t reads = CountReads([&] { EXPECT_EQ(ListCount(m.volume, HFS_ROOT_FOLDER_ID, &count), 0); });
  EXPECT_EQ(count, 31u);
  EXPECT_LE(reads, bound) << "leaves " << leaves.size() << ", depth " << img.catalog.depth;
  EXPECT_GE(reads, uint32_t(leaves.size()));

  // A small folder listed twice: the second listing is served from the cache.
  EXPECT_EQ(ListCount(m.volume, 20, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(CountReads([&] { EXPECT_EQ(ListCount(m.volume, 20, &count), 0); }), 0u);
  EXPECT_EQ(count, 1u);

  // An open: two searches from the root (thread, then file record) share the root.
  HfsFileRecord file;
  reads = CountReads([&] { EXPECT_EQ(HfsCatalogFindFile(m.volume, 117, &file), 0); });
  EXPECT_EQ(file.fileId, 117u);
  EXPECT_LE(reads, 2 * img.catalog.depth - 1);
}

TEST(HfsNodeCache, OverflowExtentsReadTheTreeOnceForBothPasses) {
  HfsTestImage img;
  std::string body(40 * 512, 'q');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 + i / 512);
  img.AddFile(2, 30, u"frag", body).fragments = 40;  // 32 extents in the overflow file
  img.Build();
  HfsTestMount m(img.Write("hfs_cache_overflow.img"));
  ASSERT_TRUE(m.Ok()) << m.status;
  HfsFileRecord file;
  ASSERT_EQ(HfsCatalogFindFile(m.volume, 30, &file), 0);
  HfsExtent* rows = nullptr;
  uint32_t rowCount = 0;
  // The header node once, every other node of the tree at most once.
  uint32_t reads = CountReads([&] {
    EXPECT_EQ(HfsCollectForkExtentsAlloc(&m.volume->head, m.image, &file.dataFork, 30, &rows, &rowCount), 0);
  });
  EXPECT_EQ(rowCount, 40u);
  EXPECT_LE(reads, img.extents.totalNodes);
  MemFree(rows);
}

// Hard links make every listed record search the catalog twice (the private
// folder, then the indirect node). Here those records sit at the far start of
// a deep tree of small nodes and the links at its far end, so the searches
// reuse the slot of the leaf being walked.
TEST(HfsNodeCache, ListingSurvivesSearchesFromItsVisitor) {
  HfsTestImage img;
  img.catalogNodeSize = 1024;  // room for three file records
  img.leafRecords = 3;
  img.indexRecords = 2;
  img.AddFolder(2, 16, std::u16string(4, u'\0') + u"HFS+ Private Data");
  for (uint32_t i = 0; i < 24; ++i) img.AddFile(2, 100 + i, U16(("filler" + std::to_string(10 + i)).c_str()), "f");
  const uint32_t folder = 3000;  // keys of its children follow every other key
  img.AddFolder(2, folder, u"links");
  const uint32_t links = 12;
  for (uint32_t i = 0; i < links; ++i) {
    std::string body(100 + 13 * i, char('a' + i));
    img.AddFile(16, 200 + i, U16(("iNode" + std::to_string(500 + i)).c_str()), body);
    HfsTestEntry& link = img.AddFile(folder, 40 + i, U16(("link" + std::to_string(10 + i)).c_str()), "");
    link.fileType = HFS_TYPE_HARD_LINK;
    link.fileCreator = HFS_CREATOR_HARD_LINK;
    link.special = 500 + i;
  }
  img.Build();
  ASSERT_GE(img.catalog.depth, 6u);
  HfsTestMount m(img.Write("hfs_cache_links.img"));
  ASSERT_TRUE(m.Ok()) << m.status;

  uint64_t count = 0;
  ASSERT_EQ(HfsReadDirectory(m.volume, folder, nullptr, 0, &count), 0);
  ASSERT_EQ(count, uint64_t(links));
  std::vector<HfsDirectoryEntry> e(count);
  uint64_t filled = 0;
  ASSERT_EQ(HfsReadDirectory(m.volume, folder, e.data(), e.size(), &filled), 0);
  ASSERT_EQ(filled, count);
  for (uint32_t i = 0; i < links; ++i) {
    char name[64];
    uint32_t length = 0;
    ASSERT_TRUE(HfsNameToUtf8(&e[i], name, sizeof name, &length));
    EXPECT_EQ(std::string(name, length), "link" + std::to_string(10 + i));
    EXPECT_EQ(e[i].flags, HFS_ENTRY_HARD_LINK) << i;
    EXPECT_EQ(e[i].catalogNodeId, 40 + i);
    EXPECT_EQ(e[i].size, 100u + 13 * i);
  }
}

}  // namespace
