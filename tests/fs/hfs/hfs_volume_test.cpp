// Listing and reading on small built volumes: multi-leaf folders, deep and
// thin trees, fragmented forks and catalogs, HFSX orders, hard links,
// compressed files, names with '/', and the usage map.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fs/hfs/hfs_internal.h"
#include "fs/hfs/hfs_usage.h"
#include "fs/hfs/hfs_volume.h"
#include "support/bit_map.h"
#include "support/host_file.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/common/fixture.h"
#include "tests/fs/hfs/hfs_test_image.h"

namespace {

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 16);
  }
  return s;
}

// Both passes. Without `status` any failure fails the test; with it the
// status of the first failing pass is stored and nothing is expected.
std::map<std::string, HfsDirectoryEntry> List(HfsVolume* v, uint32_t id, int* status = nullptr) {
  std::map<std::string, HfsDirectoryEntry> out;
  uint64_t count = 99;
  int s = HfsReadDirectory(v, id, nullptr, 0, &count);
  std::vector<HfsDirectoryEntry> e(count + 1);
  uint64_t filled = 0;
  if (s == 0) s = HfsReadDirectory(v, id, e.data(), e.size(), &filled);
  if (status) {
    *status = s;
  } else {
    EXPECT_EQ(s, 0);
    EXPECT_EQ(filled, count);
  }
  if (s != 0) {
    EXPECT_EQ(filled, 0u);  // a failed listing lists nothing
    return out;
  }
  for (uint64_t i = 0; i < filled; ++i) {
    char name[1024];
    uint32_t length = 0;
    EXPECT_TRUE(HfsNameToUtf8(&e[i], name, sizeof name, &length));
    out[std::string(name, length)] = e[i];
  }
  return out;
}

// Reads a file in chunks of `chunk` bytes; "error N" on failure.
std::string Read(HfsVolume* v, uint32_t id, uint64_t size, uint32_t chunk = 4096) {
  HfsFile* f = HfsFileNew();
  HfsFileInit(v, f);
  int s = HfsFileOpen(v, f, id);
  if (s == 0) {
    EXPECT_EQ(HfsFileSize(f), size);
  }
  std::string out;
  std::vector<char> buf(chunk);
  while (s == 0 && out.size() < size) {
    uint32_t n = uint32_t(std::min<uint64_t>(chunk, size - out.size()));
    s = HfsFileRead(v, f, n, buf.data());
    if (s == 0) out.append(buf.data(), n);
  }
  HfsFileClose(v, f);
  MemFree(f);
  return s == 0 ? out : "error " + std::to_string(s);
}

TEST(HfsVolume, FolderAcrossSeveralLeavesEndsAtTheNextParent) {
  HfsTestImage img;
  img.leafRecords = 3;  // many leaves, and index levels above them
  img.indexRecords = 3;
  std::map<std::string, std::string> files;
  for (uint32_t i = 0; i < 30; ++i) {
    std::string name = "file" + std::to_string(100 + i);
    files[name] = Pattern(37 * i, i);
    img.AddFile(2, 100 + i, U16(name.c_str()), files[name]);
  }
  img.AddFolder(2, 20, u"sub");
  img.AddFile(20, 21, u"inner.txt", "inner");
  img.Build();
  ASSERT_GE(img.catalog.depth, 3u);
  HfsTestMount m(img.Write("hfs_multileaf.img"));
  ASSERT_TRUE(m.Ok()) << m.status;

  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  ASSERT_EQ(root.size(), 31u);
  for (const auto& kv : files) {
    ASSERT_TRUE(root.count(kv.first)) << kv.first;
    const HfsDirectoryEntry& e = root[kv.first];
    EXPECT_EQ(e.isFolder, 0);
    EXPECT_EQ(e.size, kv.second.size());
    EXPECT_EQ(Read(m.volume, e.catalogNodeId, e.size, 100), kv.second) << kv.first;
  }
  EXPECT_EQ(root["sub"].isFolder, 1);
  EXPECT_EQ(root["sub"].size, 1u);  // a folder's valence
  auto sub = List(m.volume, root["sub"].catalogNodeId);
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(Read(m.volume, sub["inner.txt"].catalogNodeId, 5), "inner");
  EXPECT_EQ(HfsResolveParentChain(m.volume, 21), 0);
}

TEST(HfsVolume, IndexNodesWithOneRecordAreDescended) {
  HfsTestImage img;
  img.minDepth = 4;  // one leaf under three index nodes of one record each
  img.AddFile(2, 30, u"only.bin", "0123456789");
  img.Build();
  ASSERT_EQ(img.catalog.depth, 4u);
  ASSERT_EQ(img.catalog.levels[3].size(), 1u);
  HfsTestMount m(img.Write("hfs_thin.img"));
  ASSERT_TRUE(m.Ok());
  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(Read(m.volume, 30, 10), "0123456789");
}

TEST(HfsVolume, NamesStartingWithNulAreHiddenAndSlashShowsAsColon) {
  HfsTestImage img;
  std::u16string privateName = std::u16string(4, u'\0') + u"HFS+ Private Data";
  img.AddFolder(2, 16, privateName);
  img.AddFile(2, 30, u"Meeting 09/15.txt", "agenda");
  img.AddFile(2, 31, u"a/b/c", "abc");
  img.Build();
  HfsTestMount m(img.Write("hfs_names.img"));
  ASSERT_TRUE(m.Ok());
  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  ASSERT_EQ(root.size(), 2u);  // the private folder is neither listed nor counted
  ASSERT_TRUE(root.count("Meeting 09:15.txt"));
  ASSERT_TRUE(root.count("a:b:c"));
  // The listed units carry ':' as well, for callers that convert on their own.
  const HfsDirectoryEntry& e = root["a:b:c"];
  EXPECT_EQ(e.name.length, 10u);
  EXPECT_EQ(e.nameBytes[3], ':');
  EXPECT_EQ(Read(m.volume, root["Meeting 09:15.txt"].catalogNodeId, 6), "agenda");
  EXPECT_EQ(Read(m.volume, e.catalogNodeId, 3), "abc");
}

TEST(HfsVolume, FilesInMoreThanEightExtentsReadThroughTheOverflowFile) {
  HfsTestImage img;
  std::string eight = Pattern(8 * 512, 8), many = Pattern(20 * 512 - 100, 20), nine = Pattern(9 * 512, 9);
  img.AddFile(2, 30, u"eight", eight).fragments = 8;
  img.AddFile(2, 31, u"many", many).fragments = 20;
  img.AddFile(2, 32, u"nine", nine).fragments = 9;
  img.Build();
  HfsTestMount m(img.Write("hfs_fragments.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(HfsTestWalkExtents(m.volume), 0);
  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  EXPECT_EQ(root["eight"].dataForkNeedsOverflow, 0);
  EXPECT_EQ(root["many"].dataForkNeedsOverflow, 1);
  EXPECT_EQ(root["nine"].dataForkNeedsOverflow, 1);
  // Chunks that straddle extent boundaries in every way.
  for (uint32_t chunk : {1u, 7u, 511u, 512u, 513u, 4096u, 100000u}) {
    EXPECT_EQ(Read(m.volume, 30, eight.size(), chunk), eight) << chunk;
    EXPECT_EQ(Read(m.volume, 31, many.size(), chunk), many) << chunk;
    EXPECT_EQ(Read(m.volume, 32, nine.size(), chunk), nine) << chunk;
  }
}

// Resource-fork records sit between a file's data-fork records and the next
// file's: the search, the extents walk and the chain check all keep that
// order, also where a leaf ends between the forks.
TEST(HfsVolume, OverflowFileWithBothForksOfTwoFiles) {
  HfsTestImage img;
  img.extentsLeafRecords = 2;
  std::string a = Pattern(24 * 512, 1), b = Pattern(20 * 512, 2);
  img.AddFile(2, 30, u"a", a).fragments = 24;  // data records at fork blocks 8 and 16
  img.AddFile(2, 31, u"b", b).fragments = 20;
  img.extraOverflow.push_back({HFS_RESOURCE_FORK, 30, 0, {{1900, 1}}});
  img.extraOverflow.push_back({HFS_RESOURCE_FORK, 30, 8, {{1902, 1}}});
  img.extraOverflow.push_back({HFS_RESOURCE_FORK, 31, 0, {{1904, 1}}});
  img.Build();
  // (30 data 8, 30 data 16) (30 resource 0, 30 resource 8) (31 data 8, 31 data 16) (31 resource 0)
  ASSERT_EQ(img.extents.levels.at(0).size(), 4u);
  HfsTestMount m(img.Write("hfs_both_forks.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(HfsTestWalkExtents(m.volume), 0);
  EXPECT_EQ(Read(m.volume, 30, a.size()), a);
  EXPECT_EQ(Read(m.volume, 31, b.size()), b);
}

// Names whose order a table with extra folds gets backwards: U+01A6 and the
// Cyrillic capitals U+04D4, U+04D8, U+04E0 and U+04E8 do not fold. For these
// names the unit-value order is the folded one, and the layout does not
// depend on the driver's table.
TEST(HfsVolume, CatalogInTheFormatsFoldedOrder) {
  HfsTestImage img;
  img.nameOrder = HfsCompareNamesBinary;
  img.leafRecords = 3;
  const std::u16string names[] = {u"\u01A6.txt", u"\u0250.txt", u"\u04D4b", u"\u04D5a", u"\u04D8b",
                                  u"\u04D9a",    u"\u04E0b",    u"\u04E1a", u"\u04E8b", u"\u04E9a"};
  uint32_t id = 30;
  for (const std::u16string& n : names) {
    img.AddFile(2, id, n, Pattern(600, id));
    ++id;
  }
  img.Build();
  HfsTestMount m(img.Write("hfs_fold_order.img"));
  ASSERT_TRUE(m.Ok());
  uint64_t count = 0;
  ASSERT_EQ(HfsReadDirectory(m.volume, HFS_ROOT_FOLDER_ID, nullptr, 0, &count), 0);
  std::vector<HfsDirectoryEntry> e(count);
  ASSERT_EQ(HfsReadDirectory(m.volume, HFS_ROOT_FOLDER_ID, e.data(), count, &count), 0);
  ASSERT_EQ(count, 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(e[i].nameBytes[0] * 256 + e[i].nameBytes[1], names[i][0]) << i;
    EXPECT_EQ(Read(m.volume, e[i].catalogNodeId, 600), Pattern(600, e[i].catalogNodeId)) << i;
  }
}

// Folders the Linux hfsplus driver wrote (make_kernel_image.sh): their names
// stand in the catalog in that driver's folded order, where U+01A6 and the
// Cyrillic capitals below do not fold and sort before the names beside them.
TEST(HfsVolume, FoldersWrittenByTheLinuxDriver) {
  std::string path = TestDataImagePath("fs/hfs/kernel-names");
  ASSERT_FALSE(path.empty());
  HfsTestMount m(path);
  ASSERT_TRUE(m.Ok()) << m.status;
  EXPECT_EQ(HfsTestWalkExtents(m.volume), 0);
  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  ASSERT_EQ(root.size(), 2u);
  struct {
    const char* folder;
    std::vector<std::string> names;  // in catalog order
  } folders[] = {
      {"Names", {"\u01A6.txt", "\u0250.txt"}},
      {"Cyrillic",
       {"\u04D4b.txt", "\u04D5a.txt", "\u04D8b.txt", "\u04D9a.txt", "\u04E0b.txt", "\u04E1a.txt", "\u04E8b.txt",
        "\u04E9a.txt"}},
  };
  for (const auto& f : folders) {
    ASSERT_EQ(root.count(f.folder), 1u) << f.folder;
    uint32_t folder = root[f.folder].catalogNodeId;
    uint64_t count = 0;
    ASSERT_EQ(HfsReadDirectory(m.volume, folder, nullptr, 0, &count), 0) << f.folder;
    ASSERT_EQ(count, f.names.size()) << f.folder;
    std::vector<HfsDirectoryEntry> e(count);
    ASSERT_EQ(HfsReadDirectory(m.volume, folder, e.data(), count, &count), 0) << f.folder;
    for (uint32_t i = 0; i < count; ++i) {
      char name[64];
      uint32_t length = 0;
      ASSERT_TRUE(HfsNameToUtf8(&e[i], name, sizeof name, &length));
      EXPECT_EQ(std::string(name, length), f.names[i]) << f.folder << " " << i;
      std::string body;
      for (int k = 0; k < 200; ++k) body += f.names[i] + "\n";
      EXPECT_EQ(e[i].size, body.size()) << f.names[i];
      EXPECT_EQ(Read(m.volume, e[i].catalogNodeId, e[i].size), body) << f.names[i];
      // A search from the root finds the name too.
      std::vector<uint16_t> units;
      for (uint32_t k = 0; k + 1 < e[i].name.length; k += 2)
        units.push_back(uint16_t(e[i].nameBytes[k] << 8 | e[i].nameBytes[k + 1]));
      HfsCatalogKey key, found;
      HfsCatalogKeyMake(&key, folder, units.data(), uint32_t(units.size()));
      HfsCatalogRecord rec;
      ASSERT_EQ(HfsCatalogFind(m.volume, &key, HFS_FILE_RECORD, &rec, &found), 0) << f.names[i];
      EXPECT_EQ(rec.file.fileId, e[i].catalogNodeId) << f.names[i];
    }
  }
}

TEST(HfsVolume, FragmentedCatalogWithNodesAcrossExtents) {
  HfsTestImage img;
  img.catalogNodeSize = 1024;  // two 512-byte blocks per node, each its own extent
  img.fragmentCatalog = true;
  img.leafRecords = 4;
  std::map<std::string, std::string> files;
  for (uint32_t i = 0; i < 12; ++i) {
    std::string name = "f" + std::to_string(i);
    files[name] = Pattern(300 + i, i);
    img.AddFile(2, 40 + i, U16(name.c_str()), files[name]);
  }
  img.Build();
  ASSERT_GT(img.catalogExtents.size(), 8u);  // the catalog's own extents continue in the overflow file
  HfsTestMount m(img.Write("hfs_fragcat.img"));
  ASSERT_TRUE(m.Ok()) << m.status;
  EXPECT_EQ(m.volume->catalogRowCount, img.catalogExtents.size());
  // The first byte of every row is where the rows join.
  for (uint32_t r = 0; r < m.volume->catalogRowCount; ++r) {
    uint8_t b = 0;
    uint64_t at = uint64_t(m.volume->catalogRows[r].firstForkBlock) * 512;
    ASSERT_EQ(HfsReadCatalogFile(m.volume, at, 1, &b), 0);
    EXPECT_EQ(b, img.volume[img.CatalogByte(at)]);
  }
  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  ASSERT_EQ(root.size(), files.size());
  for (const auto& kv : files) EXPECT_EQ(Read(m.volume, root[kv.first].catalogNodeId, kv.second.size()), kv.second);
}

TEST(HfsVolume, HfsxComparesByUnitValueOrFoldedAsItsHeaderSays) {
  for (uint8_t type : {HFS_KEY_COMPARE_BINARY, HFS_KEY_COMPARE_FOLDED}) {
    HfsTestImage img;
    img.hfsx = true;
    img.keyCompareType = type;
    img.leafRecords = 2;
    img.AddFile(2, 30, u"a.txt", "lower a");
    img.AddFile(2, 31, u"B.txt", "upper B");
    img.AddFile(2, 32, u"c.txt", "lower c");
    if (type == HFS_KEY_COMPARE_BINARY) img.AddFile(2, 33, u"A.txt", "upper A");  // side by side with a.txt
    img.Build();
    HfsTestMount m(img.Write("hfs_hfsx.img"));
    ASSERT_TRUE(m.Ok());
    EXPECT_EQ(m.volume->head.isHfsx, 1u);
    EXPECT_EQ(HfsCatalogComparer(m.volume),
              type == HFS_KEY_COMPARE_BINARY ? HfsCompareCatalogKeysBinary : HfsCompareCatalogKeysFolded);
    auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
    EXPECT_EQ(root.size(), type == HFS_KEY_COMPARE_BINARY ? 4u : 3u);
    // Exact catalog searches find every name in the volume's order.
    const char* names[] = {"a.txt", "B.txt", "c.txt", "A.txt"};
    for (const char* n : names) {
      if (!root.count(n)) continue;
      std::u16string u = U16(n);
      std::vector<uint16_t> units(u.begin(), u.end());
      HfsCatalogKey key, found;
      HfsCatalogKeyMake(&key, 2, units.data(), uint32_t(units.size()));
      HfsCatalogRecord rec;
      ASSERT_EQ(HfsCatalogFind(m.volume, &key, HFS_FILE_RECORD, &rec, &found), 0) << n;
      EXPECT_EQ(rec.file.fileId, root[n].catalogNodeId);
    }
    EXPECT_EQ(Read(m.volume, root["B.txt"].catalogNodeId, 7), "upper B");
    if (type == HFS_KEY_COMPARE_BINARY) {
      EXPECT_EQ(Read(m.volume, root["A.txt"].catalogNodeId, 7), "upper A");
    }
  }
}

TEST(HfsVolume, PlainHfsPlusFoldsWhateverItsHeaderSays) {
  HfsTestImage img;
  img.keyCompareType = HFS_KEY_COMPARE_BINARY;  // ignored on "H+": written as 0
  img.AddFile(2, 30, u"x", "x");
  img.Build();
  HfsTestMount m(img.Write("hfs_plus.img"));
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(m.volume->head.isHfsx, 0u);
  EXPECT_EQ(HfsCatalogComparer(m.volume), HfsCompareCatalogKeysFolded);
}

TEST(HfsVolume, HardLinksReadTheirIndirectNode) {
  HfsTestImage img;
  std::u16string privateName = std::u16string(4, u'\0') + u"HFS+ Private Data";
  img.AddFolder(2, 16, privateName);
  std::string body = Pattern(1500, 5);
  HfsTestEntry& node = img.AddFile(16, 40, u"iNode77", body);
  node.modDate = HFS_EPOCH_OFFSET + 1234567;
  HfsTestEntry& link = img.AddFile(2, 41, u"link.bin", "");
  link.fileType = HFS_TYPE_HARD_LINK;
  link.fileCreator = HFS_CREATOR_HARD_LINK;
  link.special = 77;
  HfsTestEntry& broken = img.AddFile(2, 42, u"broken.bin", "");
  broken.fileType = HFS_TYPE_HARD_LINK;
  broken.fileCreator = HFS_CREATOR_HARD_LINK;
  broken.special = 78;
  img.Build();
  HfsTestMount m(img.Write("hfs_hardlink.img"));
  ASSERT_TRUE(m.Ok());
  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  ASSERT_EQ(root.size(), 2u);
  const HfsDirectoryEntry& e = root["link.bin"];
  EXPECT_EQ(e.flags, HFS_ENTRY_HARD_LINK);
  EXPECT_EQ(e.size, body.size());
  EXPECT_EQ(e.contentModDate, HFS_EPOCH_OFFSET + 1234567);
  EXPECT_EQ(e.catalogNodeId, 41u);
  EXPECT_EQ(Read(m.volume, e.catalogNodeId, e.size), body);
  EXPECT_EQ(root["broken.bin"].flags, HFS_ENTRY_HARD_LINK | HFS_ENTRY_BROKEN_LINK);
  EXPECT_EQ(Read(m.volume, 42, 1), "error " + std::to_string(ERR_BAD_FORMAT));
}

// A directory hard link is the alias file it is on disk; its folder is listed
// once, in the private directory-data folder.
TEST(HfsVolume, DirectoryHardLinksListAsTheirAliasFiles) {
  HfsTestImage img;
  img.AddFolder(2, 17, u".HFS+ Private Directory Data\r");
  img.AddFolder(17, 50, u"dir_9");
  img.AddFile(50, 51, u"kept.txt", "kept");
  HfsTestEntry& link = img.AddFile(2, 52, u"Backup", "alias");
  link.fileType = HFS_TYPE_FOLDER_LINK;
  link.fileCreator = HFS_CREATOR_FOLDER_LINK;
  link.special = 9;
  HfsTestEntry& broken = img.AddFile(2, 53, u"Lost", "");
  broken.fileType = HFS_TYPE_FOLDER_LINK;
  broken.fileCreator = HFS_CREATOR_FOLDER_LINK;
  broken.special = 10;
  img.Build();
  HfsTestMount m(img.Write("hfs_dirlink.img"));
  ASSERT_TRUE(m.Ok());
  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  const HfsDirectoryEntry& e = root["Backup"];
  EXPECT_EQ(e.isFolder, 0);
  EXPECT_EQ(e.flags, 0);
  EXPECT_EQ(e.catalogNodeId, 52u);
  EXPECT_EQ(e.size, 5u);
  EXPECT_EQ(Read(m.volume, e.catalogNodeId, e.size), "alias");
  // A link whose folder is gone is the same plain alias file.
  EXPECT_EQ(root["Lost"].isFolder, 0);
  EXPECT_EQ(root["Lost"].flags, 0);
  EXPECT_EQ(Read(m.volume, 53, 0), "");
  auto data = List(m.volume, 17);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data["dir_9"].isFolder, 1);
  auto inside = List(m.volume, data["dir_9"].catalogNodeId);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(Read(m.volume, inside["kept.txt"].catalogNodeId, 4), "kept");
}

TEST(HfsVolume, CompressedFilesAreRefusedNotReadEmpty) {
  HfsTestImage img;
  HfsTestEntry& c = img.AddFile(2, 30, u"packed.txt", "");
  c.ownerFlags = HFS_OWNER_FLAG_COMPRESSED;
  c.resourceBlocks = 1;
  img.Build();
  HfsTestMount m(img.Write("hfs_compressed.img"));
  ASSERT_TRUE(m.Ok());
  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  EXPECT_EQ(root["packed.txt"].flags, HFS_ENTRY_COMPRESSED);
  EXPECT_EQ(root["packed.txt"].resourceForkNotEmpty, 1);
  HfsFile* f = HfsFileNew();
  HfsFileInit(m.volume, f);
  EXPECT_EQ(HfsFileOpen(m.volume, f, 30), ERR_UNSUPPORTED);
  HfsFileClose(m.volume, f);
  MemFree(f);
}

TEST(HfsVolume, SymbolicLinksAndEmptyEntries) {
  HfsTestImage img;
  img.AddFile(2, 30, u"to-readme", "README.txt").mode = 0120755;
  HfsTestEntry& finderLink = img.AddFile(2, 31, u"finder-link", "x");
  finderLink.mode = 0;
  finderLink.fileType = HFS_TYPE_SYMLINK;
  finderLink.fileCreator = HFS_CREATOR_SYMLINK;
  img.AddFile(2, 32, u"empty", "");
  img.AddFolder(2, 33, u"nothing here");
  img.Build();
  HfsTestMount m(img.Write("hfs_links.img"));
  ASSERT_TRUE(m.Ok());
  auto root = List(m.volume, HFS_ROOT_FOLDER_ID);
  EXPECT_TRUE(HfsEntryIsSymbolicLink(&root["to-readme"]));
  EXPECT_TRUE(HfsEntryIsSymbolicLink(&root["finder-link"]));
  EXPECT_FALSE(HfsEntryIsSymbolicLink(&root["empty"]));
  EXPECT_FALSE(HfsEntryIsSymbolicLink(&root["nothing here"]));
  EXPECT_EQ(Read(m.volume, 30, 10), "README.txt");
  EXPECT_EQ(Read(m.volume, 32, 0), "");
  EXPECT_TRUE(List(m.volume, 33).empty());
  int status = 0;
  List(m.volume, 999, &status);  // no thread for this ID
  EXPECT_EQ(status, ERR_BAD_FORMAT);
  // A folder ID is not a file.
  EXPECT_EQ(Read(m.volume, 33, 0), "error " + std::to_string(ERR_BAD_FORMAT));
}

TEST(HfsVolume, ReadsNeverStepPastTheExtents) {
  HfsTestImage img;
  img.AddFile(2, 30, u"short", Pattern(1000, 1));  // two blocks
  img.AddFile(2, 31, u"claims more", Pattern(600, 2)).logicalSize = 5000;
  img.Build();
  HfsTestMount m(img.Write("hfs_bounds.img"));
  ASSERT_TRUE(m.Ok());
  HfsFile* f = HfsFileNew();
  HfsFileInit(m.volume, f);
  ASSERT_EQ(HfsFileOpen(m.volume, f, 30), 0);
  std::vector<uint8_t> buf(2048);
  EXPECT_EQ(HfsFileRead(m.volume, f, 1024, buf.data()), 0);  // the blocks' slack is still the fork's
  EXPECT_EQ(HfsFileRead(m.volume, f, 1, buf.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(HfsFileRead(m.volume, f, 0, buf.data()), 0);  // a read of nothing reads nothing
  HfsFileClose(m.volume, f);
  EXPECT_EQ(HfsFileOpen(m.volume, f, 31), ERR_BAD_FORMAT);  // logical size beyond its blocks
  HfsFileClose(m.volume, f);
  MemFree(f);
  // Random-access fork reads are bounded the same way.
  uint8_t b;
  uint64_t catalogBytes = HfsForkRowsBytes(&m.volume->head, m.volume->catalogRows, m.volume->catalogRowCount);
  EXPECT_EQ(HfsReadCatalogFile(m.volume, catalogBytes - 1, 1, &b), 0);
  EXPECT_EQ(HfsReadCatalogFile(m.volume, catalogBytes, 1, &b), ERR_OUT_OF_RANGE);
  EXPECT_EQ(HfsReadForkBytes(&m.volume->head, m.image, nullptr, 0, 0, 1, &b), ERR_OUT_OF_RANGE);
}

// No fork holds more than the volume (2048 blocks of 512 bytes here). A
// logical size above it is refused at open, even when the fork's extents,
// naming the whole volume again and again, add up to it; it still lists.
TEST(HfsVolume, LogicalSizeAboveTheVolumeIsRefusedAtOpen) {
  const uint64_t volumeBytes = 2048 * 512;
  struct SizeCase {
    const char* what;
    uint32_t extents;  // each naming blocks 0 to 2047
    uint64_t logicalSize;
    int rc;
  };
  const SizeCase cases[] = {
      {"the whole volume", 1, volumeBytes, 0},
      {"one byte more, in two rounds", 2, volumeBytes + 1, ERR_BAD_FORMAT},
      {"eight rounds", 8, 8 * volumeBytes, ERR_BAD_FORMAT},
      {"2^64 - 2^32", 8, 0xFFFFFFFF00000000ull, ERR_BAD_FORMAT},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    HfsTestImage img;
    img.AddFile(2, 30, u"f", "x");
    img.Build();
    auto w = img.Locate(2, u"f");
    uint32_t fork = img.RecordOffset(w.first, w.second);
    fork += 2 + img.NodeU16(w.first, fork) + 88;
    img.SetNodeU32(w.first, fork, uint32_t(c.logicalSize >> 32));
    img.SetNodeU32(w.first, fork + 4, uint32_t(c.logicalSize));
    img.SetNodeU32(w.first, fork + 12, c.extents * 2048);  // total blocks
    for (uint32_t i = 0; i < 8; ++i) {
      img.SetNodeU32(w.first, fork + 16 + 8 * i, 0);
      img.SetNodeU32(w.first, fork + 20 + 8 * i, i < c.extents ? 2048 : 0);
    }
    HfsTestMount m(img.Write("hfs_fork_size.img"));
    ASSERT_TRUE(m.Ok());
    EXPECT_EQ(List(m.volume, HFS_ROOT_FOLDER_ID).at("f").size, c.logicalSize);
    HfsFile* f = HfsFileNew();
    HfsFileInit(m.volume, f);
    EXPECT_EQ(HfsFileOpen(m.volume, f, 30), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(HfsFileSize(f), volumeBytes);
      std::vector<uint8_t> head(1024);
      EXPECT_EQ(HfsFileRead(m.volume, f, 1024, head.data()), 0);
      EXPECT_TRUE(std::equal(head.begin(), head.end(), img.volume.begin()));
    }
    HfsFileClose(m.volume, f);
    MemFree(f);
  }
}

TEST(HfsVolume, MountsAtAPartitionStart) {
  HfsTestImage img;
  img.startSector = 63;
  img.blockSize = 4096;
  img.totalBlocks = 900;
  img.catalogNodeSize = 4096;
  img.AddFile(2, 30, u"big", Pattern(20000, 3)).fragments = 3;
  img.Build();
  std::string path = img.Write("hfs_offset.img");
  HfsTestMount m(path, 63);
  ASSERT_TRUE(m.Ok()) << m.status;
  EXPECT_EQ(m.volume->head.sectorsPerBlock, 8u);
  EXPECT_EQ(Read(m.volume, 30, 20000, 3000), Pattern(20000, 3));
  HfsTestMount wrong(path, 0);
  EXPECT_EQ(wrong.status, ERR_BAD_FORMAT);
}

TEST(HfsUsage, BitsFollowTheAllocationFile) {
  HfsTestImage img;
  img.AddFile(2, 30, u"data", Pattern(3 * 512, 4)).fragments = 3;  // blocks 768, 770, 772
  img.Build();
  HfsTestMount m(img.Write("hfs_usage.img"));
  ASSERT_TRUE(m.Ok());
  HfsUsageMap* map = HfsUsageNew();
  HfsUsageInit(map);
  ASSERT_EQ(HfsUsageOpen(map, m.image, 0, 0), 0);
  uint8_t bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Sectors 767..773 (one sector per block), written from bit 3 on.
  ASSERT_EQ(HfsUsageIsUsed(map, 767, 7, bits, 3), 0);
  const bool expect[7] = {false, true, false, true, false, true, false};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(TestBit(3 + i, bits), expect[i]) << i;
  EXPECT_TRUE(TestBit(0, bits));  // bits before firstBit untouched
  // Past the volume's blocks counts as used.
  uint8_t past = 0;
  ASSERT_EQ(HfsUsageIsUsed(map, img.totalBlocks, 1, &past, 0), 0);
  EXPECT_EQ(past, 1);
  HfsUsageClose(map);
  MemFree(map);
}

TEST(HfsFailures, EveryAllocationFailureIsReported) {
  HfsTestImage img;
  img.fragmentCatalog = true;  // the catalog's rows need the overflow file
  img.AddFile(2, 30, u"frag", Pattern(12 * 512, 6)).fragments = 12;
  img.Build();
  std::string path = img.Write("hfs_alloc.img");
  for (int n = 1; n < 10; ++n) {
    HfsTestMount m(path);
    if (!m.Ok()) continue;
    HfsUsageMap* map = HfsUsageNew();
    HfsUsageInit(map);
    HfsFile* f = HfsFileNew();
    HfsFileInit(m.volume, f);
    g_memAllocFailAfter = n;
    int usage = HfsUsageOpen(map, m.image, 0, 0);
    int open = HfsFileOpen(m.volume, f, 30);
    HfsVolume* v2 = HfsVolumeNew();
    int mount = ERR_NO_MEMORY;
    if (v2) {
      HfsVolumeInit(v2);
      mount = HfsMount(v2, m.image, 0, 0);
    }
    g_memAllocFailAfter = 0;
    for (int s : {usage, open, mount}) EXPECT_TRUE(s == 0 || s == ERR_NO_MEMORY) << n << " " << s;
    HfsFileClose(m.volume, f);
    MemFree(f);
    HfsUsageClose(map);
    MemFree(map);
    if (v2) {
      HfsUnmount(v2);
      MemFree(v2);
    }
  }
}

TEST(HfsFailures, EveryReadFailureIsReported) {
  HfsTestImage img;
  img.leafRecords = 3;
  for (uint32_t i = 0; i < 6; ++i) img.AddFile(2, 30 + i, U16(("f" + std::to_string(i)).c_str()), Pattern(700, i)).fragments = 2;
  img.Build();
  std::string path = img.Write("hfs_readfail.img");
  bool sawFailure = false, sawSuccess = false;
  for (int n = 1; n < 400 && !sawSuccess; ++n) {
    HfsTestMount m(path);
    if (!m.Ok()) continue;
    g_readAtFailAfter = n;
    int status = 0;
    auto root = List(m.volume, HFS_ROOT_FOLDER_ID, &status);
    std::string data = status == 0 ? Read(m.volume, 35, 700) : "";
    g_readAtFailAfter = 0;
    if (status == ERR_READ_FAILED || data == "error " + std::to_string(ERR_READ_FAILED)) {
      sawFailure = true;
    } else {
      ASSERT_EQ(status, 0) << n;
      ASSERT_EQ(data, Pattern(700, 5)) << n;
      sawSuccess = true;
    }
  }
  EXPECT_TRUE(sawFailure);
  EXPECT_TRUE(sawSuccess);
}

}  // namespace
