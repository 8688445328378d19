// Damaged volumes: copies of the small test images with bytes patched. Every
// case must end in a clear error code (or a sound result), never in a read
// or write outside a buffer, a crash or a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fs/xfs/xfs.h"
#include "fs/xfs/xfs_ag_headers.h"
#include "fs/xfs/xfs_bmap_btree.h"
#include "fs/xfs/xfs_directory.h"
#include "fs/xfs/xfs_free_space.h"
#include "fs/xfs/xfs_inode.h"
#include "fs/xfs/xfs_superblock.h"
#include "support/byte_order.h"
#include "support/host_file.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/common/fixture.h"
#include "tests/fs/xfs/xfs_test_util.h"

namespace {

// Where things are in a pristine image, found through the driver itself.
struct Layout {
  XfsVolume volume{};
  uint64_t Inode(const std::string& path) const { return inodes.at(path); }
  uint64_t Fork(const std::string& path) const { return InodeOffset(&volume, Inode(path)) + XFS_INODE_LITERAL_OFFSET; }
  // Byte offset of an AG-encoded block.
  uint64_t Block(uint64_t agEncoded) const {
    uint64_t linear = 0;
    EXPECT_TRUE(XfsLinearBlock(&volume, agEncoded, &linear));
    return linear * volume.blockSize;
  }
  std::map<std::string, uint64_t> inodes;
};

Layout ReadLayout(const std::string& image) {
  MountedXfs m(XfsTestImagePath(image));
  EXPECT_EQ(0, m.status);
  Layout l;
  l.volume = m.volume;
  for (const char* p : {"small.txt", "multi.bin", "short", "long", "sf", "blk", "frag", "node"})
    l.inodes[p] = LookupPath(&m.volume, p);
  l.volume.image = nullptr;
  return l;
}

int ListStatus(const std::string& path, const std::string& dir) {
  MountedXfs m(path);
  if (m.status != 0) return m.status;
  std::vector<XfsDirectoryEntry> records;
  return ListDirectory(&m.volume, LookupPath(&m.volume, dir), &records);
}

int OpenStatus(const std::string& path, const std::string& file, std::string* bytes = nullptr) {
  if (bytes) bytes->clear();
  MountedXfs m(path);
  if (m.status != 0) return m.status;
  uint64_t inode = LookupPath(&m.volume, file);
  XfsInodeCore core;
  int rc = XfsReadInodeCore(&m.volume, inode, &core);
  if (rc != 0) return rc;
  return ReadWholeFile(&m.volume, inode, core.size, 4096, bytes, nullptr);
}

int UsageStatus(const std::string& path) {
  ImageHandle* image = OpenTestImage(path);
  if (!image) return -1;
  XfsUsageMap map;
  XfsUsageInit(&map);
  int rc = XfsUsageOpen(&map, image, 0, uint32_t(FileSectors(path)));
  if (rc != 0) {
    EXPECT_EQ(nullptr, map.bitmap);
  }
  XfsUsageClose(&map);
  CloseTestImage(image);
  return rc;
}

std::string Pristine(const char* image) { return XfsTestImagePath(image); }

// A table case's name, letters and digits only, as the test's name.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    if (isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

// --- Directories --------------------------------------------------------------

TEST(XfsDamage, BlockDirectoryLeafCountPastTheBlock) {
  Layout l = ReadLayout("small-4k");
  std::vector<uint8_t> fork = ReadImageBytes(Pristine("small-4k"), l.Fork("blk"), 16);
  uint64_t start;
  XfsUnpackExtent(fork.data(), nullptr, &start, nullptr, nullptr);
  uint32_t dirBlock = XfsDirBlockSize(&l.volume);
  uint64_t tail = l.Block(start) + dirBlock - 8;
  ASSERT_EQ(0, memcmp(ReadImageBytes(Pristine("small-4k"), l.Block(start), 4).data(), "XD2B", 4));
  uint32_t room = (dirBlock - 16 - 8) / 8;
  for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, room + 1}) {
    std::string copy = CopyImage(Pristine("small-4k"), "leafcount");
    PatchBe32(copy, tail, count);
    EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "blk")) << count;
  }
  // At the limit the leaf fills the block: no entries remain, nothing is read out of bounds.
  std::string copy = CopyImage(Pristine("small-4k"), "leafcount");
  PatchBe32(copy, tail, room);
  EXPECT_EQ(0, ListStatus(copy, "blk"));
}

TEST(XfsDamage, DataBlockUnusedStretchesMustStepForward) {
  Layout l = ReadLayout("small-4k");
  std::vector<uint8_t> fork = ReadImageBytes(Pristine("small-4k"), l.Fork("blk"), 16);
  uint64_t start;
  XfsUnpackExtent(fork.data(), nullptr, &start, nullptr, nullptr);
  uint64_t first = l.Block(start) + 16;
  for (uint16_t length : {uint16_t(0), uint16_t(4), uint16_t(12), uint16_t(0xFFF8)}) {
    std::string copy = CopyImage(Pristine("small-4k"), "unused");
    PatchBe16(copy, first, 0xFFFF);
    PatchBe16(copy, first + 2, length);
    EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "blk")) << length;
  }
  // A name running past the block's entries.
  std::string copy = CopyImage(Pristine("small-4k"), "unused");
  uint8_t longName = 255;
  PatchBytes(copy, first + 8, &longName, 1);
  PatchBe32(copy, l.Block(start) + XfsDirBlockSize(&l.volume) - 8, (XfsDirBlockSize(&l.volume) - 24) / 8 - 10);
  EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "blk"));
}

TEST(XfsDamage, WrongDataBlockMagic) {
  Layout l = ReadLayout("small-4k");
  std::vector<uint8_t> fork = ReadImageBytes(Pristine("small-4k"), l.Fork("node"), 16);
  uint64_t start;
  XfsUnpackExtent(fork.data(), nullptr, &start, nullptr, nullptr);
  std::string copy = CopyImage(Pristine("small-4k"), "magic");
  PatchBytes(copy, l.Block(start), "XDB3", 4);  // the checksummed form
  EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "node"));
}

TEST(XfsDamage, ShortFormCountsMustFitTheFork) {
  Layout l = ReadLayout("small-4k");
  uint64_t fork = l.Fork("sf");
  struct Case {
    uint32_t at;
    uint8_t value;
  } cases[] = {
      {0, 200},  // more entries than the fork holds
      {6, 0},    // first entry with an empty name
      {6, 250},  // first entry's name past the fork
  };
  for (const Case& c : cases) {
    std::string copy = CopyImage(Pristine("small-4k"), "shortform");
    PatchBytes(copy, fork + c.at, &c.value, 1);
    EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "sf")) << c.at;
  }
  // 8-byte inode numbers: the entries start at byte 10 and the numbers are
  // read whole (here they become different, out-of-range inodes).
  std::string copy = CopyImage(Pristine("small-4k"), "shortform");
  uint8_t eight = 1;
  PatchBytes(copy, fork + 1, &eight, 1);
  EXPECT_NE(0, ListStatus(copy, "sf"));
}

TEST(XfsDamage, EntryWithInodeOutsideTheVolume) {
  Layout l = ReadLayout("small-4k");
  // "sf": entry "a" is {len 1, offset 2 bytes, 'a', ftype, 4-byte inode} at byte 6.
  std::string copy = CopyImage(Pristine("small-4k"), "badinode");
  PatchBe32(copy, l.Fork("sf") + 6 + 3 + 1 + 1, 0xFFFFFFF0u);
  EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "sf"));
}

// --- Extents --------------------------------------------------------------

TEST(XfsDamage, ExtentsPastTheVolumeAreRefused) {
  Layout l = ReadLayout("small-4k");  // one AG of 4096 blocks
  ASSERT_EQ(1u, l.volume.agCount);
  uint64_t agBlocks = l.volume.agBlocks;
  struct Case {
    uint64_t start;
    uint32_t count;
  } cases[] = {
      {agBlocks + 10, 1},               // in an AG that does not exist
      {agBlocks - 2, 10},               // runs past the AG and the volume
      {(uint64_t(1) << 52) - 1, 1},     // largest start
      {0, 0x1FFFFF},                    // largest count
  };
  for (const Case& c : cases) {
    std::string copy = CopyImage(Pristine("small-4k"), "extent");
    uint8_t packed[16];
    PackExtent(0, c.start, c.count, false, packed);
    PatchBytes(copy, l.Fork("multi.bin"), packed, 16);
    EXPECT_EQ(ERR_BAD_LAYOUT, OpenStatus(copy, "multi.bin")) << c.start << "+" << c.count;
  }
}

TEST(XfsDamage, ExtentCountPastTheFork) {
  Layout l = ReadLayout("small-4k");
  std::string copy = CopyImage(Pristine("small-4k"), "nextents");
  PatchBe32(copy, InodeOffset(&l.volume, l.Inode("multi.bin")) + 0x4C, 10);  // 160 bytes > 156
  EXPECT_EQ(ERR_BAD_LAYOUT, OpenStatus(copy, "multi.bin"));
  PatchBe32(copy, InodeOffset(&l.volume, l.Inode("multi.bin")) + 0x4C, 0xFFFFFFFFu);
  EXPECT_EQ(ERR_BAD_LAYOUT, OpenStatus(copy, "multi.bin"));
}

TEST(XfsDamage, OverlappingExtentsAreRefused) {
  Layout l = ReadLayout("small-4k");
  std::vector<uint8_t> fork = ReadImageBytes(Pristine("small-4k"), l.Fork("multi.bin"), 16);
  uint64_t start;
  XfsUnpackExtent(fork.data(), nullptr, &start, nullptr, nullptr);
  std::string copy = CopyImage(Pristine("small-4k"), "overlap");
  uint8_t packed[32];
  PackExtent(0, start, 4, false, packed);
  PackExtent(2, start, 2, false, packed + 16);
  PatchBytes(copy, l.Fork("multi.bin"), packed, 32);
  PatchBe32(copy, InodeOffset(&l.volume, l.Inode("multi.bin")) + 0x4C, 2);
  EXPECT_EQ(ERR_BAD_LAYOUT, OpenStatus(copy, "multi.bin"));
}

// A regular file's size must lie within what its extents reach: 2^54 blocks,
// and never past 2^63 - 1 bytes (the size is a signed field). Past that the
// open refuses it before any read; the listing shows the stored size.
TEST(XfsDamage, SizesPastTheLargestFileOffsetAreRefusedAtOpen) {
  Layout l = ReadLayout("small-4k");
  std::string original;
  ASSERT_EQ(0, OpenStatus(Pristine("small-4k"), "multi.bin", &original));
  struct SizeCase {
    uint64_t size;
    int rc;
  };
  const SizeCase cases[] = {
      {(uint64_t(1) << 63) - 1, 0},
      {uint64_t(1) << 63, ERR_BAD_FORMAT},
      {0xFFFFFFFF00000000ull, ERR_BAD_FORMAT},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    std::string copy = CopyImage(Pristine("small-4k"), "size");
    PatchBe64(copy, InodeOffset(&l.volume, l.Inode("multi.bin")) + 0x38, c.size);
    MountedXfs m(copy);
    ASSERT_EQ(0, m.status);
    std::vector<XfsDirectoryEntry> root;
    ASSERT_EQ(0, ListDirectory(&m.volume, XfsRootInode(&m.volume), &root));
    uint64_t listed = 0;
    for (const XfsDirectoryEntry& e : root)
      if (std::string(e.name.data, e.name.length) == "multi.bin") listed = e.size;
    EXPECT_EQ(c.size, listed);
    XfsFile file;
    XfsFileInit(&m.volume, &file);
    EXPECT_EQ(c.rc, XfsFileOpen(&m.volume, &file, l.Inode("multi.bin")));
    if (c.rc == 0) {
      std::string head(original.size(), '\0');
      EXPECT_EQ(0, XfsFileRead(&m.volume, &file, uint32_t(head.size()), &head[0]));
      EXPECT_TRUE(head == original);
    } else {
      EXPECT_EQ(nullptr, file.extents);
    }
    XfsFileClose(&m.volume, &file);
  }
}

// Holes between extents and unwritten extents read as zeros at their offsets.
TEST(XfsDamage, HolesAndUnwrittenExtentsReadAsZeros) {
  Layout l = ReadLayout("small-4k");
  std::string original;
  ASSERT_EQ(0, OpenStatus(Pristine("small-4k"), "multi.bin", &original));
  ASSERT_EQ(12411u, original.size());
  std::vector<uint8_t> fork = ReadImageBytes(Pristine("small-4k"), l.Fork("multi.bin"), 16);
  uint64_t start;
  uint32_t count;
  XfsUnpackExtent(fork.data(), nullptr, &start, &count, nullptr);
  ASSERT_EQ(4u, count);

  // Blocks 0 and 2 mapped (out of order on disk), 1 a hole, 3 unwritten.
  std::string copy = CopyImage(Pristine("small-4k"), "holes");
  uint8_t packed[48];
  PackExtent(2, start + 2, 1, false, packed);
  PackExtent(0, start, 1, false, packed + 16);
  PackExtent(3, start + 3, 1, true, packed + 32);
  PatchBytes(copy, l.Fork("multi.bin"), packed, 48);
  PatchBe32(copy, InodeOffset(&l.volume, l.Inode("multi.bin")) + 0x4C, 3);
  std::string bytes;
  ASSERT_EQ(0, OpenStatus(copy, "multi.bin", &bytes));
  std::string expected = original;
  std::fill(expected.begin() + 4096, expected.begin() + 8192, '\0');
  std::fill(expected.begin() + 12288, expected.end(), '\0');
  EXPECT_TRUE(bytes == expected);

  // The whole file moved one block on: a leading hole, and the size ends
  // the read before the mapped tail.
  copy = CopyImage(Pristine("small-4k"), "holes");
  PackExtent(1, start, 4, false, packed);
  PatchBytes(copy, l.Fork("multi.bin"), packed, 16);
  ASSERT_EQ(0, OpenStatus(copy, "multi.bin", &bytes));
  expected = std::string(4096, '\0') + original.substr(0, 12411 - 4096);
  EXPECT_TRUE(bytes == expected);

  // No extent at all: a file of holes.
  PatchBe32(copy, InodeOffset(&l.volume, l.Inode("multi.bin")) + 0x4C, 0);
  ASSERT_EQ(0, OpenStatus(copy, "multi.bin", &bytes));
  EXPECT_TRUE(bytes == std::string(12411, '\0'));
}

// --- B+trees ------------------------------------------------------------------

struct FragTree {
  Layout l;
  uint64_t fork;
  uint32_t rootRecords;
  uint64_t child0;  // AG-encoded
};

FragTree ReadFragTree() {
  FragTree t;
  t.l = ReadLayout("small-512");
  t.fork = t.l.Fork("frag");
  std::vector<uint8_t> fork = ReadImageBytes(Pristine("small-512"), t.fork, 156);
  t.rootRecords = ReadBe16(fork.data() + 2);
  t.child0 = ReadBe64(fork.data() + 4 + 8 * 9);  // 9 key slots in a 156-byte fork
  return t;
}

TEST(XfsDamage, BmapRecordCountPastItsBlock) {
  FragTree t = ReadFragTree();
  uint64_t child = t.l.Block(t.child0);
  ASSERT_EQ(0, memcmp(ReadImageBytes(Pristine("small-512"), child, 4).data(), "BMAP", 4));
  uint16_t room = (512 - 24) / 16;
  for (uint16_t count : {uint16_t(0xFFFF), uint16_t(room + 1)}) {
    std::string copy = CopyImage(Pristine("small-512"), "bmapcount");
    PatchBe16(copy, child + 6, count);
    EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "frag")) << count;
  }
  // And the in-inode root's count past the fork.
  std::string copy = CopyImage(Pristine("small-512"), "bmapcount");
  PatchBe16(copy, t.fork + 2, 10);
  EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "frag"));
}

TEST(XfsDamage, BmapLevelsMustStepDown) {
  FragTree t = ReadFragTree();
  uint64_t child = t.l.Block(t.child0);
  struct Case {
    uint64_t at;
    uint16_t value;
  } cases[] = {
      {child + 4, 1},     // a leaf claiming to be a node: would point at extents as blocks
      {t.fork + 0, 0},    // a root at leaf level
      {t.fork + 0, 17},   // deeper than any real tree
      {t.fork + 0, 2},    // children one level too low
  };
  for (const Case& c : cases) {
    std::string copy = CopyImage(Pristine("small-512"), "bmaplevel");
    PatchBe16(copy, c.at, c.value);
    EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "frag")) << c.at << "=" << c.value;
  }
  std::string copy = CopyImage(Pristine("small-512"), "bmaplevel");
  PatchBytes(copy, child, "BMA3", 4);
  EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "frag"));
  copy = CopyImage(Pristine("small-512"), "bmaplevel");
  PatchBe64(copy, t.fork + 4 + 8 * 9, uint64_t(7) << 40);  // child pointer outside the volume
  EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "frag"));
}

// Nodes that all point at the same next node would be visited exponentially
// often; the walk stops once it has read more blocks than the volume has.
TEST(XfsDamage, BmapFanOutIntoOneBlockIsCut) {
  FragTree t = ReadFragTree();
  std::string copy = CopyImage(Pristine("small-512"), "bmapfan");
  // Three node levels in the last blocks of AG 1 (free space), each with 30
  // pointers to the next, the lowest to the original first leaf.
  uint64_t agBlocks = t.l.volume.agBlocks;
  uint64_t nodes[3] = {(uint64_t(1) << t.l.volume.agBlockLog) + agBlocks - 3,
                       (uint64_t(1) << t.l.volume.agBlockLog) + agBlocks - 2,
                       (uint64_t(1) << t.l.volume.agBlockLog) + agBlocks - 1};
  for (int n = 0; n < 3; ++n) {
    std::vector<uint8_t> block(512, 0);
    memcpy(block.data(), "BMAP", 4);
    WriteBe16(uint16_t(3 - n), block.data() + 4);
    WriteBe16(30, block.data() + 6);
    for (int i = 0; i < 30; ++i) {
      uint64_t target = n < 2 ? nodes[n + 1] : t.child0;
      for (int b = 0; b < 8; ++b) block[24 + 8 * 30 + 8 * i + b] = uint8_t(target >> (56 - 8 * b));
    }
    PatchBytes(copy, t.l.Block(nodes[n]), block.data(), block.size());
  }
  PatchBe16(copy, t.fork, 4);
  PatchBe16(copy, t.fork + 2, 9);
  for (int i = 0; i < 9; ++i) PatchBe64(copy, t.fork + 4 + 8 * 9 + 8 * i, nodes[0]);
  EXPECT_EQ(ERR_BAD_LAYOUT, ListStatus(copy, "frag"));
}

// --- Free-space tree and usage map --------------------------------------------

struct FreeTree {
  Layout l;
  uint64_t agf;
  uint64_t root;  // byte offset of the by-block root
};

FreeTree ReadFreeTree(const char* image) {
  FreeTree f;
  f.l = ReadLayout(image);
  f.agf = f.l.volume.blockSize >= 4096 ? 4096 : 512;  // one sector in: 4096 for small-4k
  std::vector<uint8_t> agf = ReadImageBytes(Pristine(image), f.agf, 64);
  EXPECT_EQ(0, memcmp(agf.data(), "XAGF", 4));
  f.root = uint64_t(ReadBe32(agf.data() + 16)) * f.l.volume.blockSize;
  EXPECT_EQ(0, memcmp(ReadImageBytes(Pristine(image), f.root, 4).data(), "ABTB", 4));
  return f;
}

TEST(XfsDamage, AbtbRecordCountPastItsBlock) {
  FreeTree f = ReadFreeTree("small-4k");
  for (uint16_t count : {uint16_t(0xFFFF), uint16_t((4096 - 16) / 8 + 1)}) {
    std::string copy = CopyImage(Pristine("small-4k"), "abtbcount");
    PatchBe16(copy, f.root + 6, count);
    EXPECT_EQ(ERR_BAD_LAYOUT, UsageStatus(copy)) << count;
  }
}

TEST(XfsDamage, FreeExtentsPastTheAgOnlyClearBitsInside) {
  FreeTree f = ReadFreeTree("small-4k");
  uint32_t agBlocks = f.l.volume.agBlocks;
  // The leaf holds two records; the last one is rewritten (the first one's
  // end, 600, is where it may start at the earliest).
  std::vector<uint8_t> leaf = ReadImageBytes(Pristine("small-4k"), f.root, 32);
  ASSERT_EQ(2u, ReadBe16(leaf.data() + 6));
  uint32_t firstEnd = ReadBe32(leaf.data() + 16) + ReadBe32(leaf.data() + 20);
  struct Case {
    uint32_t start, count;
    int rc;
  } cases[] = {
      {agBlocks - 2, 0xFFFFFFFFu, 0}, {0xFFFFFFF0u, 100, 0}, {firstEnd, 0xFFFFFFFFu, 0}, {agBlocks, 1, 0},
      {1, 0xFFFFFFFFu, ERR_BAD_LAYOUT},  // covers the first record: the same blocks twice
  };
  for (const Case& c : cases) {
    std::string copy = CopyImage(Pristine("small-4k"), "abtbrange");
    PatchBe32(copy, f.root + 24, c.start);
    PatchBe32(copy, f.root + 28, c.count);
    EXPECT_EQ(c.rc, UsageStatus(copy)) << c.start;
  }
  // The bit-range clearing itself never leaves its bitmap.
  uint8_t bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  XfsClearBitRange(bits + 1, 10, 3, 1000);
  EXPECT_EQ(0xFF, bits[0]);
  EXPECT_EQ(0x07, bits[1]);
  EXPECT_EQ(0xFC, bits[2]);  // only bits 8 and 9 belong to the map
  EXPECT_EQ(0xFF, bits[3]);
  XfsClearBitRange(bits + 1, 10, 10, 5);
  XfsClearBitRange(bits + 1, 10, ~uint64_t(0) - 2, 5);
  EXPECT_EQ(0xFF, bits[3]);
}

TEST(XfsDamage, AbtbTreeShapeChecks) {
  FreeTree f = ReadFreeTree("small-4k");
  struct Case {
    uint64_t at;
    uint32_t value;
    bool wide;
  } cases[] = {
      {f.agf + 0x1C, 0, true},      // no levels
      {f.agf + 0x1C, 2, true},      // the leaf root claimed as a node
      {f.agf + 0x1C, 99, true},     // absurd depth
      {f.agf + 0x10, 0, true},      // root at the AG's first block
      {f.agf + 0x10, 5000, true},   // root outside the AG
      {f.root + 4, 1, false},       // leaf level changed
  };
  for (const Case& c : cases) {
    std::string copy = CopyImage(Pristine("small-4k"), "abtbshape");
    if (c.wide)
      PatchBe32(copy, c.at, c.value);
    else
      PatchBe16(copy, c.at, uint16_t(c.value));
    EXPECT_EQ(ERR_BAD_LAYOUT, UsageStatus(copy)) << c.at << "=" << c.value;
  }
  std::string copy = CopyImage(Pristine("small-4k"), "abtbshape");
  PatchBytes(copy, f.root, "AB3B", 4);
  EXPECT_EQ(ERR_BAD_LAYOUT, UsageStatus(copy));
}

// Node levels that all point at the same next node: the walk gives up once
// it has read more blocks than the AG has.
TEST(XfsDamage, AbtbFanOutIntoOneBlockIsCut) {
  FreeTree f = ReadFreeTree("small-512");
  uint32_t leafRoot = uint32_t(f.root / 512);
  std::string copy = CopyImage(Pristine("small-512"), "abtbfan");
  uint32_t agBlocks = f.l.volume.agBlocks;
  uint32_t nodes[3] = {agBlocks - 300, agBlocks - 299, agBlocks - 298};
  uint32_t maxRecords = (512 - 16) / 12;
  for (int n = 0; n < 3; ++n) {
    std::vector<uint8_t> block(512, 0);
    memcpy(block.data(), "ABTB", 4);
    WriteBe16(uint16_t(3 - n), block.data() + 4);
    WriteBe16(uint16_t(maxRecords), block.data() + 6);
    for (uint32_t i = 0; i < maxRecords; ++i) {
      uint32_t target = n < 2 ? nodes[n + 1] : leafRoot;
      for (int b = 0; b < 4; ++b) block[16 + 8 * maxRecords + 4 * i + b] = uint8_t(target >> (24 - 8 * b));
    }
    PatchBytes(copy, uint64_t(nodes[n]) * 512, block.data(), block.size());
  }
  PatchBe32(copy, f.agf + 0x10, nodes[0]);
  PatchBe32(copy, f.agf + 0x1C, 4);
  EXPECT_EQ(ERR_BAD_LAYOUT, UsageStatus(copy));
}

// --- Trees whose blocks are reached many times ----------------------------------

// A short-form "ABTB" node (level > 0) with `count` pointers all to `child`,
// or a leaf of `count` copies of one record.
std::vector<uint8_t> AbtbBlock(uint32_t blockSize, uint16_t level, uint16_t count, uint32_t child,
                               uint32_t recStart, uint32_t recCount) {
  std::vector<uint8_t> block(blockSize, 0);
  memcpy(block.data(), "ABTB", 4);
  WriteBe16(level, block.data() + 4);
  WriteBe16(count, block.data() + 6);
  WriteBe32(0xFFFFFFFFu, block.data() + 8);
  WriteBe32(0xFFFFFFFFu, block.data() + 12);
  uint32_t keys = (blockSize - 16) / 12;
  for (uint32_t i = 0; i < count; ++i) {
    if (level > 0) {
      WriteBe32(child, block.data() + 16 + 8 * keys + 4 * i);
    } else {
      WriteBe32(recStart, block.data() + 16 + 8 * i);
      WriteBe32(recCount, block.data() + 20 + 8 * i);
    }
  }
  return block;
}

// small-4k's by-block tree rewritten as a root of 60 pointers to one node of
// 60 pointers to one leaf (in free blocks at the AG's end): 3,600 visits of
// the leaf, below the AG's 4,096 blocks. The leaf holds 510 records that each
// call the whole AG free, or none.
std::string FreeTreeIntoOneLeaf(bool emptyLeaf) {
  FreeTree f = ReadFreeTree("small-4k");
  uint32_t agBlocks = f.l.volume.agBlocks;
  uint32_t root = agBlocks - 3, node = agBlocks - 2, leaf = agBlocks - 1;
  std::string copy = CopyImage(Pristine("small-4k"), "freeintoone");
  std::vector<uint8_t> b = AbtbBlock(4096, 2, 60, node, 0, 0);
  PatchBytes(copy, uint64_t(root) * 4096, b.data(), b.size());
  b = AbtbBlock(4096, 1, 60, leaf, 0, 0);
  PatchBytes(copy, uint64_t(node) * 4096, b.data(), b.size());
  b = AbtbBlock(4096, 0, emptyLeaf ? 0 : (4096 - 16) / 8, 0, 1, agBlocks - 1);
  PatchBytes(copy, uint64_t(leaf) * 4096, b.data(), b.size());
  PatchBe32(copy, f.agf + 0x10, root);
  PatchBe32(copy, f.agf + 0x1C, 3);
  return copy;
}

// A long-form "BMAP" block (512 bytes): a node of `count` pointers all to
// `child`, or a leaf of the given packed records.
std::vector<uint8_t> BmapBlock(uint16_t level, uint16_t count, uint64_t child,
                               const std::vector<std::vector<uint8_t>>& records = {}) {
  std::vector<uint8_t> block(512, 0);
  memcpy(block.data(), "BMAP", 4);
  WriteBe16(level, block.data() + 4);
  WriteBe16(count, block.data() + 6);
  WriteBe64(~uint64_t(0), block.data() + 8);
  WriteBe64(~uint64_t(0), block.data() + 16);
  const uint32_t keys = (512 - 24) / 16;
  for (uint32_t i = 0; i < count; ++i) {
    if (level > 0) {
      WriteBe64(i, block.data() + 24 + 8 * i);
      WriteBe64(child, block.data() + 24 + 8 * keys + 8 * i);
    } else {
      memcpy(block.data() + 24 + 16 * i, records[i % records.size()].data(), 16);
    }
  }
  return block;
}

std::vector<uint8_t> Packed(uint64_t fileOffset, uint64_t startBlock, uint32_t blockCount, bool unwritten = false) {
  std::vector<uint8_t> p(16);
  PackExtent(fileOffset, startBlock, blockCount, unwritten, p.data());
  return p;
}

// small-512's multi.bin (25 blocks, one extent) turned into a B+tree fork
// whose root at `rootLevel` has `rootCount` pointers to the first of the
// given blocks; they go in free blocks at the end of AG 1.
std::string MultiAsBtree(const char* copyName, uint16_t rootLevel, uint16_t rootCount,
                         const std::vector<std::vector<uint8_t>>& blocks, uint64_t blockCount = 0) {
  Layout l = ReadLayout("small-512");
  std::string copy = CopyImage(Pristine("small-512"), copyName);
  uint64_t ag1 = uint64_t(1) << l.volume.agBlockLog;
  uint64_t inode = InodeOffset(&l.volume, l.Inode("multi.bin"));
  for (size_t n = 0; n < blocks.size(); ++n)
    PatchBytes(copy, l.Block(ag1 + l.volume.agBlocks - blocks.size() + n), blocks[n].data(), 512);
  uint8_t format = XFS_FORK_BTREE;
  PatchBytes(copy, inode + 5, &format, 1);
  if (blockCount) PatchBe64(copy, inode + 0x40, blockCount);
  std::vector<uint8_t> root(156, 0);
  WriteBe16(rootLevel, root.data());
  WriteBe16(rootCount, root.data() + 2);
  for (uint32_t i = 0; i < rootCount; ++i) {
    WriteBe64(i, root.data() + 4 + 8 * i);
    WriteBe64(ag1 + l.volume.agBlocks - blocks.size(), root.data() + 4 + 8 * 9 + 8 * i);
  }
  PatchBytes(copy, l.Fork("multi.bin"), root.data(), root.size());
  return copy;
}

// Root of 9 pointers to one level-2 block, 30 pointers to one level-1 block,
// 30 pointers to one leaf: 8,100 visits of the leaf, below the volume's
// 65,536 blocks; the leaf holds 7 empty extents (56,700 rows), or nothing.
std::string BmapTreeIntoOneLeaf(bool emptyLeaf) {
  Layout l = ReadLayout("small-512");
  uint64_t ag1End = (uint64_t(1) << l.volume.agBlockLog) + l.volume.agBlocks;
  uint64_t start = 48;  // multi.bin's own blocks
  return MultiAsBtree("bmapintoone", 3, 9,
                      {BmapBlock(2, 30, ag1End - 2), BmapBlock(1, 30, ag1End - 1),
                       BmapBlock(0, emptyLeaf ? 0 : 7, 0, {Packed(0, start, 0)})});
}

// One leaf under the root: multi.bin's own extent, then a second one `extra`
// blocks long past the file's end (in AG 1's free space), unwritten. The
// inode's block count says `owned` blocks.
std::string BmapPastTheEnd(uint32_t extra, uint64_t owned) {
  Layout l = ReadLayout("small-512");
  uint64_t ag1 = uint64_t(1) << l.volume.agBlockLog;
  return MultiAsBtree("bmappastend", 1, 1,
                      {BmapBlock(0, 2, 0, {Packed(0, 48, 25), Packed(40, ag1 + 100, extra, true)})}, owned);
}

struct TreeCase {
  const char* name;
  std::string (*build)();
  bool usage;  // the usage map (detection), else opening multi.bin
  int rc;
};

const TreeCase kTreeCases[] = {
    {"free-space nodes all name one leaf calling the AG free", [] { return FreeTreeIntoOneLeaf(false); }, true,
     ERR_BAD_LAYOUT},
    {"free-space nodes all name one empty leaf", [] { return FreeTreeIntoOneLeaf(true); }, true, ERR_BAD_LAYOUT},
    {"block-map nodes all name one leaf of empty extents", [] { return BmapTreeIntoOneLeaf(false); }, false,
     ERR_BAD_LAYOUT},
    {"block-map nodes all name one empty leaf", [] { return BmapTreeIntoOneLeaf(true); }, false, ERR_BAD_LAYOUT},
    {"block map past the file's size and block count", [] { return BmapPastTheEnd(30000, 25); }, false,
     ERR_BAD_LAYOUT},
    {"preallocation past the end that the block count holds", [] { return BmapPastTheEnd(20, 45); }, false, 0},
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class XfsTreeVisits : public ::testing::TestWithParam<TreeCase> {};

TEST_P(XfsTreeVisits, EachBlockOnceAndRecordsBoundedByTheirOwner) {
  const TreeCase& c = GetParam();
  std::string copy = c.build();
  if (c.usage) {
    EXPECT_EQ(c.rc, UsageStatus(copy));
    return;
  }
  std::string original, bytes;
  ASSERT_EQ(0, OpenStatus(Pristine("small-512"), "multi.bin", &original));
  EXPECT_EQ(c.rc, OpenStatus(copy, "multi.bin", &bytes));
  if (c.rc == 0) {
    EXPECT_TRUE(bytes == original);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, XfsTreeVisits, ::testing::ValuesIn(kTreeCases), CaseName<TreeCase>);

// --- Blocks named twice on disk ------------------------------------------------

// A version 4 volume shares no blocks, so a fork whose extents name one disk
// block twice is damage, whatever file offsets and flags they carry.

// Start block of the first extent of a test image's extents fork.
uint64_t FirstStart(const char* image, const Layout& l, const char* path) {
  std::vector<uint8_t> fork = ReadImageBytes(Pristine(image), l.Fork(path), 16);
  uint64_t start;
  XfsUnpackExtent(fork.data(), nullptr, &start, nullptr, nullptr);
  return start;
}

// A copy of `image` whose `path` gets an extents fork of the given records
// and, when `size` is not 0, that size.
std::string WithExtents(const char* image, const char* path, const std::vector<std::vector<uint8_t>>& records,
                        uint64_t size = 0) {
  Layout l = ReadLayout(image);
  std::string copy = CopyImage(Pristine(image), "sharedblock");
  uint64_t inode = InodeOffset(&l.volume, l.Inode(path));
  uint8_t format = XFS_FORK_EXTENTS;
  PatchBytes(copy, inode + 5, &format, 1);
  PatchBe32(copy, inode + 0x4C, uint32_t(records.size()));
  if (size) PatchBe64(copy, inode + 0x38, size);
  for (size_t i = 0; i < records.size(); ++i) PatchBytes(copy, l.Fork(path) + 16 * i, records[i].data(), 16);
  return copy;
}

// small-512's block directory "blk" (one 4 KiB directory block: 8 blocks)
// given a B+tree fork: a root of 9 leaves at the end of AG 1, each of 30
// extents at rising file offsets that all name blk's one data block. A lister
// that trusts them finds 270 copies of each entry.
std::string DirectoryTreeOfOneBlock(std::string*) {
  Layout l = ReadLayout("small-512");
  uint64_t data = FirstStart("small-512", l, "blk");
  std::string copy = CopyImage(Pristine("small-512"), "sharedblock");
  uint64_t leaf0 = (uint64_t(1) << l.volume.agBlockLog) + l.volume.agBlocks - 9;
  std::vector<uint8_t> root(156, 0);
  WriteBe16(1, root.data());
  WriteBe16(9, root.data() + 2);
  for (uint32_t n = 0; n < 9; ++n) {
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 0; i < 30; ++i) records.push_back(Packed((n * 30 + i) * 8, data, 8));
    std::vector<uint8_t> leaf = BmapBlock(0, 30, 0, records);
    PatchBytes(copy, l.Block(leaf0 + n), leaf.data(), leaf.size());
    WriteBe64(n * 240, root.data() + 4 + 8 * n);
    WriteBe64(leaf0 + n, root.data() + 4 + 8 * 9 + 8 * n);
  }
  uint64_t inode = InodeOffset(&l.volume, l.Inode("blk"));
  uint8_t format = XFS_FORK_BTREE;
  PatchBytes(copy, inode + 5, &format, 1);
  PatchBe64(copy, inode + 0x38, 270 * 4096);
  PatchBytes(copy, l.Fork("blk"), root.data(), root.size());
  return copy;
}

// small-4k's "blk" (one 8 KiB directory block: 2 blocks) mapped 9 times.
std::string DirectoryExtentsOfOneBlock(std::string*) {
  Layout l = ReadLayout("small-4k");
  uint64_t data = FirstStart("small-4k", l, "blk");
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t i = 0; i < 9; ++i) records.push_back(Packed(2 * i, data, 2));
  return WithExtents("small-4k", "blk", records, 9 * 8192);
}

// small-4k's "blk" with its data block named again as the first leaf block
// (file offset 2^35 bytes), a part the lister does not read.
std::string DirectoryLeafOnItsDataBlock(std::string*) {
  Layout l = ReadLayout("small-4k");
  uint64_t data = FirstStart("small-4k", l, "blk");
  return WithExtents("small-4k", "blk", {Packed(0, data, 2), Packed(uint64_t(1) << (35 - 12), data, 2)});
}

// small-4k's multi.bin (4 blocks from s) with extents that share one block.
std::string FileExtentsShareABlock(std::string*) {
  Layout l = ReadLayout("small-4k");
  uint64_t s = FirstStart("small-4k", l, "multi.bin");
  return WithExtents("small-4k", "multi.bin", {Packed(0, s, 2), Packed(2, s + 1, 2)});
}

// ... an unwritten extent past the end on blocks the file's data holds.
std::string UnwrittenOverData(std::string*) {
  Layout l = ReadLayout("small-4k");
  uint64_t s = FirstStart("small-4k", l, "multi.bin");
  return WithExtents("small-4k", "multi.bin", {Packed(0, s, 4), Packed(4, s + 3, 1, true)});
}

// small-4k's symbolic link "long" (one block) mapped twice.
std::string LinkBlockTwice(std::string*) {
  Layout l = ReadLayout("small-4k");
  uint64_t s = FirstStart("small-4k", l, "long");
  return WithExtents("small-4k", "long", {Packed(0, s, 1), Packed(1, s, 1)});
}

// Legal: multi.bin's four blocks mapped in the order s+3, s+1, s, s+2 (each
// next to another on disk, none shared); they read in that order.
std::string FileBlocksShuffled(std::string* expected) {
  Layout l = ReadLayout("small-4k");
  uint64_t s = FirstStart("small-4k", l, "multi.bin");
  const uint64_t order[4] = {3, 1, 0, 2};
  std::vector<std::vector<uint8_t>> records;
  expected->clear();
  for (uint32_t i = 0; i < 4; ++i) {
    records.push_back(Packed(i, s + order[i], 1));
    std::vector<uint8_t> block = ReadImageBytes(Pristine("small-4k"), l.Block(s + order[i]), 4096);
    expected->append(block.begin(), block.end());
  }
  expected->resize(12411);
  return WithExtents("small-4k", "multi.bin", records);
}

struct SharedBlockCase {
  const char* name;
  std::string (*build)(std::string* expected);  // sets the bytes a legal file reads as
  const char* path;
  bool list;  // list the directory, else read the file
  int rc;
};

const SharedBlockCase kSharedBlockCases[] = {
    {"directory tree leaves all name one data block", DirectoryTreeOfOneBlock, "blk", true, ERR_BAD_LAYOUT},
    {"directory extents all name one data block", DirectoryExtentsOfOneBlock, "blk", true, ERR_BAD_LAYOUT},
    {"directory leaf section on its data block", DirectoryLeafOnItsDataBlock, "blk", true, ERR_BAD_LAYOUT},
    {"file extents share a block", FileExtentsShareABlock, "multi.bin", false, ERR_BAD_LAYOUT},
    {"unwritten extent past the end over data", UnwrittenOverData, "multi.bin", false, ERR_BAD_LAYOUT},
    {"symbolic link block mapped twice", LinkBlockTwice, "long", false, ERR_BAD_LAYOUT},
    {"file blocks out of disk order", FileBlocksShuffled, "multi.bin", false, 0},
};

void PrintTo(const SharedBlockCase& c, std::ostream* os) { *os << c.name; }

class XfsSharedBlocks : public ::testing::TestWithParam<SharedBlockCase> {};

TEST_P(XfsSharedBlocks, ForksNamingABlockTwiceAreRefused) {
  const SharedBlockCase& c = GetParam();
  std::string expected;
  std::string copy = c.build(&expected);
  if (c.list) {
    EXPECT_EQ(c.rc, ListStatus(copy, c.path));
    return;
  }
  std::string bytes;
  EXPECT_EQ(c.rc, OpenStatus(copy, c.path, &bytes));
  if (c.rc == 0) {
    EXPECT_TRUE(bytes == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, XfsSharedBlocks, ::testing::ValuesIn(kSharedBlockCases), CaseName<SharedBlockCase>);

TEST(XfsDamage, SecondAgHeaderMagics) {
  // small-512 has two AGs; damage the second one's headers.
  Layout l = ReadLayout("small-512");
  ASSERT_EQ(2u, l.volume.agCount);
  uint64_t ag1 = uint64_t(l.volume.agBlocks) * 512;
  std::string copy = CopyImage(Pristine("small-512"), "ag1");
  PatchBytes(copy, ag1 + 1024, "XAGX", 4);  // the inode header
  {
    MountedXfs m(copy);
    EXPECT_EQ(ERR_BAD_LAYOUT, m.status);
  }
  copy = CopyImage(Pristine("small-512"), "ag1");
  PatchBytes(copy, ag1 + 512, "XAGX", 4);  // the free-space header
  EXPECT_EQ(ERR_BAD_LAYOUT, UsageStatus(copy));
  copy = CopyImage(Pristine("small-512"), "ag1");
  PatchBytes(copy, ag1, "XFSX", 4);  // the superblock copy
  EXPECT_EQ(ERR_BAD_LAYOUT, UsageStatus(copy));
  MountedXfs m(copy);
  EXPECT_EQ(ERR_BAD_LAYOUT, m.status);
}

// --- Symbolic links -------------------------------------------------------------

TEST(XfsDamage, SymbolicLinkSizes) {
  Layout l = ReadLayout("small-4k");
  uint64_t longSize = InodeOffset(&l.volume, l.Inode("long")) + 0x38;
  uint64_t shortSize = InodeOffset(&l.volume, l.Inode("short")) + 0x38;
  std::string copy = CopyImage(Pristine("small-4k"), "link");
  PatchBe64(copy, longSize, 1024);
  std::string bytes;
  EXPECT_EQ(0, OpenStatus(copy, "long", &bytes));
  EXPECT_EQ(1024u, bytes.size());
  PatchBe64(copy, longSize, 1025);
  EXPECT_EQ(ERR_BAD_LAYOUT, OpenStatus(copy, "long"));
  PatchBe64(copy, longSize, ~uint64_t(0));
  EXPECT_EQ(ERR_BAD_LAYOUT, OpenStatus(copy, "long"));
  // An inline link longer than its literal area.
  PatchBe64(copy, shortSize, 157);
  EXPECT_EQ(ERR_BAD_LAYOUT, OpenStatus(copy, "short"));
  PatchBe64(copy, shortSize, 156);
  EXPECT_EQ(0, OpenStatus(copy, "short", &bytes));
  EXPECT_EQ(0, memcmp(bytes.data(), "small.txt", 9));
}

// --- Superblock -------------------------------------------------------------------

TEST(XfsSuperblock, RefusesWhatItDoesNotRead) {
  std::vector<uint8_t> raw = ReadImageBytes(Pristine("small-4k"), 0, XFS_SUPERBLOCK_READ_SIZE);
  XfsSuperblock good;
  XfsSuperblockToHost(raw.data(), &good);
  ASSERT_EQ(0, XfsSuperblockCheck(&good));
  EXPECT_TRUE(XfsSuperblockHasFileType(&good));
  struct Case {
    const char* what;
    void (*change)(XfsSuperblock*);
    int expected;
  } cases[] = {
      {"magic", [](XfsSuperblock* s) { s->magic = 0x58465341; }, ERR_BAD_LAYOUT},
      {"version 5", [](XfsSuperblock* s) { s->versionNum = uint16_t((s->versionNum & ~0xF) | 5); }, ERR_UNSUPPORTED},
      {"version 3", [](XfsSuperblock* s) { s->versionNum = uint16_t((s->versionNum & ~0xF) | 3); }, ERR_UNSUPPORTED},
      {"version 9", [](XfsSuperblock* s) { s->versionNum = uint16_t((s->versionNum & ~0xF) | 9); }, ERR_BAD_LAYOUT},
      {"old directories", [](XfsSuperblock* s) { s->versionNum &= uint16_t(~XFS_SB_VERSION_DIRV2); }, ERR_UNSUPPORTED},
      {"unknown feature", [](XfsSuperblock* s) { s->features2 |= 0x100; }, ERR_UNSUPPORTED},
      {"unknown feature copy", [](XfsSuperblock* s) { s->badFeatures2 |= 0x10000; }, ERR_UNSUPPORTED},
      {"block 128 KiB", [](XfsSuperblock* s) { s->blockSize = 131072; s->blockLog = 17; }, ERR_UNSUPPORTED},
      {"block 256", [](XfsSuperblock* s) { s->blockSize = 256; s->blockLog = 8; }, ERR_UNSUPPORTED},
      {"block not a power", [](XfsSuperblock* s) { s->blockSize = 3000; }, ERR_UNSUPPORTED},
      {"block log differs", [](XfsSuperblock* s) { s->blockLog = 13; }, ERR_BAD_LAYOUT},
      {"sector above block", [](XfsSuperblock* s) { s->sectorSize = 8192; s->sectorLog = 13; }, ERR_UNSUPPORTED},
      {"sector 256", [](XfsSuperblock* s) { s->sectorSize = 256; s->sectorLog = 8; }, ERR_UNSUPPORTED},
      {"inode 128", [](XfsSuperblock* s) { s->inodeSize = 128; s->inodeLog = 7; }, ERR_UNSUPPORTED},
      {"inodes per block", [](XfsSuperblock* s) { s->inodesPerBlockLog = 5; }, ERR_BAD_LAYOUT},
      {"directory block 128 KiB", [](XfsSuperblock* s) { s->dirBlockLog = 5; }, ERR_UNSUPPORTED},
      {"no AGs", [](XfsSuperblock* s) { s->agCount = 0; }, ERR_BAD_LAYOUT},
      {"AG log too small", [](XfsSuperblock* s) { s->agBlockLog = 10; }, ERR_BAD_LAYOUT},
      {"AG log too large", [](XfsSuperblock* s) { s->agBlockLog = 40; }, ERR_BAD_LAYOUT},
      {"blocks past the AGs", [](XfsSuperblock* s) { s->dataBlocks = uint64_t(s->agCount) * s->agBlocks + 1; }, ERR_BAD_LAYOUT},
      {"an AG without blocks", [](XfsSuperblock* s) { s->agCount += 1; }, ERR_BAD_LAYOUT},
      {"no blocks", [](XfsSuperblock* s) { s->dataBlocks = 0; }, ERR_BAD_LAYOUT},
  };
  for (const Case& c : cases) {
    XfsSuperblock sb = good;
    c.change(&sb);
    EXPECT_EQ(c.expected, XfsSuperblockCheck(&sb)) << c.what;
  }
  XfsSuperblock noMoreBits = good;
  noMoreBits.versionNum &= uint16_t(~XFS_SB_VERSION_MOREBITS);
  EXPECT_EQ(0, XfsSuperblockCheck(&noMoreBits));
  EXPECT_FALSE(XfsSuperblockHasFileType(&noMoreBits));  // the second feature word is not valid then
}

TEST(XfsSuperblock, RefusedVolumeIsNeitherDetectedNorMounted) {
  std::string copy = CopyImage(Pristine("small-4k"), "v5");
  std::vector<uint8_t> raw = ReadImageBytes(copy, 0x64, 2);
  PatchBe16(copy, 0x64, uint16_t((ReadBe16(raw.data()) & ~0xF) | 5));
  EXPECT_EQ(ERR_UNSUPPORTED, UsageStatus(copy));
  MountedXfs m(copy);
  EXPECT_EQ(ERR_UNSUPPORTED, m.status);
}

// --- Failing allocations, reads and short images ----------------------------------

TEST(XfsFailures, AllocationFailuresAreReportedAndLeakNothing) {
  MountedXfs m(XfsTestImagePath("small-512"));
  ASSERT_EQ(0, m.status);
  uint64_t frag = LookupPath(&m.volume, "frag"), multi = LookupPath(&m.volume, "multi.bin"),
           link = LookupPath(&m.volume, "short");
  for (int n = 1; n <= 8; ++n) {
    uint64_t count;
    g_memAllocFailAfter = n;
    int rc = XfsReadDirectory(&m.volume, frag, nullptr, 0, &count);
    g_memAllocFailAfter = 0;
    EXPECT_TRUE(rc == 0 || rc == ERR_NO_MEMORY) << n;
    for (uint64_t inode : {multi, link}) {
      XfsFile file;
      XfsFileInit(&m.volume, &file);
      g_memAllocFailAfter = n;
      rc = XfsFileOpen(&m.volume, &file, inode);
      g_memAllocFailAfter = 0;
      EXPECT_TRUE(rc == 0 || rc == ERR_NO_MEMORY) << n;
      if (rc != 0) {
        EXPECT_EQ(nullptr, file.extents);
      }
      XfsFileClose(&m.volume, &file);
    }
    XfsUsageMap map;
    XfsUsageInit(&map);
    g_memAllocFailAfter = n;
    rc = XfsUsageOpen(&map, m.image, 0, 0);
    g_memAllocFailAfter = 0;
    EXPECT_TRUE(rc == 0 || rc == ERR_NO_MEMORY) << n;
    XfsUsageClose(&map);
  }
}

TEST(XfsFailures, ReadFailuresAreReported) {
  MountedXfs m(XfsTestImagePath("small-512"));
  ASSERT_EQ(0, m.status);
  uint64_t frag = LookupPath(&m.volume, "frag"), multi = LookupPath(&m.volume, "multi.bin");
  for (int n = 1; n <= 12; ++n) {
    uint64_t count;
    g_readAtFailAfter = n;
    int rc = XfsReadDirectory(&m.volume, frag, nullptr, 0, &count);
    g_readAtFailAfter = 0;
    EXPECT_TRUE(rc == 0 || rc == ERR_READ_FAILED) << n;

    XfsFile file;
    XfsFileInit(&m.volume, &file);
    char buffer[4096];
    g_readAtFailAfter = n;
    rc = XfsFileOpen(&m.volume, &file, multi);
    for (int piece = 0; rc == 0 && piece < 3; ++piece) rc = XfsFileRead(&m.volume, &file, 4096, buffer);
    g_readAtFailAfter = 0;
    EXPECT_TRUE(rc == 0 || rc == ERR_READ_FAILED) << n;
    XfsFileClose(&m.volume, &file);

    XfsUsageMap map;
    XfsUsageInit(&map);
    XfsVolume volume;
    XfsVolumeInit(&volume);
    g_readAtFailAfter = n;
    rc = XfsUsageOpen(&map, m.image, 0, 0);
    int mountRc = XfsMount(&volume, m.image, 0, 0);
    g_readAtFailAfter = 0;
    EXPECT_TRUE(rc == 0 || rc == ERR_READ_FAILED) << n;
    EXPECT_TRUE(mountRc == 0 || mountRc == ERR_READ_FAILED) << n;
    XfsUsageClose(&map);
  }
}

// A volume cut short anywhere: detection, mount and the walk fail cleanly.
TEST(XfsFailures, TruncatedImages) {
  std::string path = XfsTestImagePath("small-4k");
  uint32_t total = uint32_t(FileSectors(path));
  for (uint32_t sectors : {1u, 8u, 9u, 16u, 24u, 100u, total / 2, total - 8}) {
    ImageHandle* image = ImageNew();
    ImageInit(image);
    ImageGeometry g{sectors, 16, 63, 512};
    ASSERT_EQ(0, ImageOpenRaw(image, path.c_str(), true, 0, g));
    XfsUsageMap map;
    XfsUsageInit(&map);
    int rc = XfsUsageOpen(&map, image, 0, sectors);
    XfsUsageClose(&map);
    XfsVolume volume;
    XfsVolumeInit(&volume);
    int mountRc = XfsMount(&volume, image, 0, sectors);
    if (mountRc == 0) {
      std::map<std::string, WalkedEntry> walked;
      WalkVolume(&volume, &walked);  // may fail part-way; must not crash
    }
    if (sectors <= 24) {  // the free list sector of AG 0 ends at sector 25
      EXPECT_NE(0, rc) << sectors;
    }
    CloseTestImage(image);
  }
}

}  // namespace

// A data block ("XD2D") whose last 8 bytes start an entry: the entry's name
// length byte would lie one past the block. The buffer is exactly one block on
// the heap, so the sanitizer build sees any read past it.
TEST(XfsDirectoryBlock, EntryCutAtTheBlockEndIsRefused) {
  const uint32_t blockSize = 64;
  std::vector<uint8_t> block(blockSize, 0);
  const uint8_t magic[4] = {'X', 'D', '2', 'D'};
  std::memcpy(block.data(), magic, 4);
  WriteBe16(0xFFFF, block.data() + 16);               // free space from 16 ...
  WriteBe16(blockSize - 8 - 16, block.data() + 18);   // ... to 8 bytes before the end
  block[blockSize - 1] = 128;                         // an inumber, then nothing
  XfsVolume volume{};
  uint64_t count = 0;
  XfsListing listing = {&volume, nullptr, 0, &count};
  EXPECT_EQ(XfsParseDirectoryBlock(&listing, block.data(), blockSize), ERR_BAD_LAYOUT);
  EXPECT_EQ(count, 0u);
}
