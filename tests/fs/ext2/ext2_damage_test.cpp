// Small hand-made volumes, each broken in one place: the driver must answer
// with an error code, never read outside its buffers, loop or crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_usage.h"
#include "support/byte_order.h"
#include "support/host_file.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/fs/ext2/ext2_test_util.h"

namespace {
const uint32_t kFileInode = 12;
const uint32_t kDataBlock = 30;  // two data blocks: 30 and 31
const uint32_t kNodeBlock = 40;  // an extent node or indirect block, when a case needs one

uint8_t* IBlock(MiniVolume& v, uint32_t inode) { return v.Inode(inode) + 0x28; }

// A volume with one 2048-byte file "f" whose data (blocks 30-31) is 'A' then 'B'.
MiniVolume WithFile(bool extents) {
  MiniVolume v;
  v.SetInode(kFileInode, 0x81A4, 2048, extents ? EXT2_INODE_FLAG_EXTENTS : 0);
  if (extents) {
    PutExtentHeader(IBlock(v, kFileInode), 1, 4, 0);
    PutExtentLeaf(IBlock(v, kFileInode) + 12, 0, 2, kDataBlock);
  } else {
    v.SetSlot(kFileInode, 0, kDataBlock);
    v.SetSlot(kFileInode, 1, kDataBlock + 1);
  }
  std::memset(v.Block(kDataBlock), 'A', 1024);
  std::memset(v.Block(kDataBlock + 1), 'B', 1024);
  v.MarkUsed(kDataBlock, 2);
  v.AddRootEntry(kFileInode, "f", 1);
  return v;
}

// Where a walk over the volume stopped: the step and its status.
struct Outcome {
  std::string step;  // "usage", "mount", "list", "open", "read" or "done"
  int rc;
  std::string content;
};

Outcome Walk(MiniVolume& v, const std::string& name) {
  std::string path = v.Write(name);
  TestImage image;
  if (!image.Open(path)) return {"image", -1, ""};
  Ext2UsageMap* usage = Ext2UsageNew();
  if (!usage) return {"usage", ERR_NO_MEMORY, ""};
  Ext2UsageInit(usage);
  int rc = Ext2UsageOpen(usage, image.handle, 0, 0);
  Ext2UsageClose(usage);
  MemFree(usage);
  if (rc != 0) return {"usage", rc, ""};
  TestVolume vol;
  rc = vol.Mount(image.handle, 0);
  if (rc != 0) return {"mount", rc, ""};
  std::vector<std::pair<std::string, ListedEntry>> entries;
  rc = ListDirectory(vol.volume, EXT2_ROOT_INODE, &entries);
  if (rc != 0) return {"list", rc, ""};
  uint32_t inode = 0;
  for (auto& [n, e] : entries)
    if (n == "f") inode = e.inode;
  if (inode == 0) return {"list", 1, ""};
  Ext2File* file = Ext2FileNew();
  if (!file) return {"open", ERR_NO_MEMORY, ""};
  Ext2FileInit(vol.volume, file);
  rc = Ext2FileOpen(vol.volume, file, inode);
  if (rc != 0) {
    // A failed open leaves the file cleared.
    bool cleared = file->reader.source.extents == nullptr;
    MemFree(file);
    return {cleared ? "open" : "open-not-cleared", rc, ""};
  }
  std::string content(size_t(Ext2FileSize(file)), '\0');
  for (size_t at = 0; rc == 0 && at < content.size(); at += 300) {
    uint32_t n = content.size() - at < 300 ? uint32_t(content.size() - at) : 300;
    rc = Ext2FileRead(vol.volume, file, n, &content[at]);
  }
  Ext2FileClose(vol.volume, file);
  MemFree(file);
  if (rc != 0) return {"read", rc, ""};
  return {"done", 0, content};
}

const std::string kGood = std::string(1024, 'A') + std::string(1024, 'B');

TEST(Ext2Damage, IntactVolumesRead) {
  for (bool extents : {false, true}) {
    MiniVolume v = WithFile(extents);
    Outcome o = Walk(v, extents ? "intact-extents" : "intact-blocks");
    EXPECT_EQ(o.step, "done");
    EXPECT_TRUE(o.content == kGood);
  }
}

struct DamageCase {
  const char* name;
  bool extents;
  std::function<void(MiniVolume&)> damage;
  const char* step;
  int rc;
};

const DamageCase kCases[] = {
    // --- superblock ---
    {"zero-blocks-per-group", false, [](MiniVolume& v) { WriteLe32(0, v.Superblock() + 0x20); }, "usage",
     ERR_BAD_LAYOUT},
    {"blocks-per-group-beyond-bitmap", false, [](MiniVolume& v) { WriteLe32(8193, v.Superblock() + 0x20); },
     "usage", ERR_BAD_LAYOUT},
    {"zero-inodes-per-group", false, [](MiniVolume& v) { WriteLe32(0, v.Superblock() + 0x28); }, "usage",
     ERR_BAD_LAYOUT},
    {"bad-magic", false, [](MiniVolume& v) { WriteLe16(0xEF54, v.Superblock() + 0x38); }, "usage", ERR_BAD_LAYOUT},
    {"block-size-8k", false, [](MiniVolume& v) { WriteLe32(3, v.Superblock() + 0x18); }, "usage", ERR_BAD_LAYOUT},
    {"volume-past-image", false, [](MiniVolume& v) { WriteLe32(65, v.Superblock() + 0x04); }, "usage",
     ERR_BAD_LAYOUT},
    {"64bit-with-32-byte-descriptors", false,
     [](MiniVolume& v) {
       WriteLe32(0x0002 | 0x0080, v.Superblock() + 0x60);
       WriteLe16(32, v.Superblock() + 0xFE);
     },
     "usage", ERR_BAD_LAYOUT},
    // 64-byte descriptors: the high half of the inode table address counts.
    {"64bit-inode-table-high-half", false,
     [](MiniVolume& v) {
       WriteLe32(0x0002 | 0x0080, v.Superblock() + 0x60);
       WriteLe16(64, v.Superblock() + 0xFE);
       WriteLe32(1, v.Block(2) + 0x28);
     },
     "list", ERR_BAD_LAYOUT},
    {"free-count-disagrees", false, [](MiniVolume& v) { WriteLe16(7, v.Block(2) + 0x0C); }, "usage",
     ERR_BAD_LAYOUT},
    {"block-bitmap-past-volume", false, [](MiniVolume& v) { WriteLe32(64, v.Block(2) + 0x00); }, "usage",
     ERR_BAD_LAYOUT},
    {"inode-size-512", false, [](MiniVolume& v) { WriteLe16(512, v.Superblock() + 0x58); }, "mount",
     ERR_BAD_LAYOUT},
    // --- directories ---
    {"record-length-0", false, [](MiniVolume& v) { WriteLe16(0, v.Block(MiniVolume::kRootBlock) + 12 + 4); },
     "list", ERR_BAD_LAYOUT},
    {"record-length-past-block", false,
     [](MiniVolume& v) { WriteLe16(1024, v.Block(MiniVolume::kRootBlock) + 12 + 4); }, "list", ERR_BAD_LAYOUT},
    {"record-length-unaligned", false,
     [](MiniVolume& v) { WriteLe16(14, v.Block(MiniVolume::kRootBlock) + 4); }, "list", ERR_BAD_LAYOUT},
    {"name-longer-than-record", false,
     [](MiniVolume& v) { v.Block(MiniVolume::kRootBlock)[6] = 200; }, "list", ERR_BAD_LAYOUT},
    {"entry-inode-past-count", false,
     [](MiniVolume& v) { WriteLe32(17, v.Block(MiniVolume::kRootBlock) + 24); }, "list", ERR_BAD_LAYOUT},
    {"directory-block-past-volume", false, [](MiniVolume& v) { v.SetSlot(EXT2_ROOT_INODE, 0, 5000); }, "list",
     ERR_BAD_LAYOUT},
    {"root-is-not-a-directory", false, [](MiniVolume& v) { WriteLe16(0x81A4, v.Inode(EXT2_ROOT_INODE)); }, "list",
     ERR_BAD_LAYOUT},
    {"inode-table-past-volume", false, [](MiniVolume& v) { WriteLe32(64, v.Block(2) + 0x08); }, "list",
     ERR_BAD_LAYOUT},
    // --- block maps ---
    {"direct-block-past-volume", false, [](MiniVolume& v) { v.SetSlot(kFileInode, 1, 64); }, "read",
     ERR_BAD_LAYOUT},
    {"indirect-block-past-volume", false,
     [](MiniVolume& v) {
       v.SetInode(kFileInode, 0x81A4, 13 * 1024);
       v.SetSlot(kFileInode, 12, 1u << 31);
     },
     "read", ERR_BAD_LAYOUT},
    {"indirect-pointer-past-volume", false,
     [](MiniVolume& v) {
       v.SetInode(kFileInode, 0x81A4, 13 * 1024);
       v.SetSlot(kFileInode, 12, kNodeBlock);
       WriteLe32(0xFFFFFFFF, v.Block(kNodeBlock));
     },
     "read", ERR_BAD_LAYOUT},
    // --- extent trees ---
    {"extent-depth-above-5", true, [](MiniVolume& v) { PutExtentHeader(IBlock(v, kFileInode), 1, 4, 6); }, "open",
     ERR_BAD_LAYOUT},
    {"extent-child-depth-mismatch", true,
     [](MiniVolume& v) {
       PutExtentHeader(IBlock(v, kFileInode), 1, 4, 2);
       PutExtentIndex(IBlock(v, kFileInode) + 12, 0, kNodeBlock);
       PutExtentHeader(v.Block(kNodeBlock), 1, 84, 0);  // should be 1
       PutExtentLeaf(v.Block(kNodeBlock) + 12, 0, 2, kDataBlock);
     },
     "open", ERR_BAD_LAYOUT},
    {"extent-index-points-at-itself", true,
     [](MiniVolume& v) {
       PutExtentHeader(IBlock(v, kFileInode), 1, 4, 2);
       PutExtentIndex(IBlock(v, kFileInode) + 12, 0, kNodeBlock);
       PutExtentHeader(v.Block(kNodeBlock), 1, 84, 1);
       PutExtentIndex(v.Block(kNodeBlock) + 12, 0, kNodeBlock);
     },
     "open", ERR_BAD_LAYOUT},
    {"extent-entries-above-max", true, [](MiniVolume& v) { PutExtentHeader(IBlock(v, kFileInode), 5, 4, 0); },
     "open", ERR_BAD_LAYOUT},
    {"extent-max-beyond-inode", true, [](MiniVolume& v) { PutExtentHeader(IBlock(v, kFileInode), 1, 5, 0); },
     "open", ERR_BAD_LAYOUT},
    {"extent-node-max-beyond-block", true,
     [](MiniVolume& v) {
       PutExtentHeader(IBlock(v, kFileInode), 1, 4, 1);
       PutExtentIndex(IBlock(v, kFileInode) + 12, 0, kNodeBlock);
       PutExtentHeader(v.Block(kNodeBlock), 86, 86, 0);  // 12 + 86 x 12 > 1024
     },
     "open", ERR_BAD_LAYOUT},
    {"extent-empty-child", true,
     [](MiniVolume& v) {
       PutExtentHeader(IBlock(v, kFileInode), 1, 4, 1);
       PutExtentIndex(IBlock(v, kFileInode) + 12, 0, kNodeBlock);
       PutExtentHeader(v.Block(kNodeBlock), 0, 84, 0);
     },
     "open", ERR_BAD_LAYOUT},
    {"extent-bad-magic", true, [](MiniVolume& v) { WriteLe16(0xF30B, IBlock(v, kFileInode)); }, "open",
     ERR_BAD_LAYOUT},
    {"extent-past-volume", true, [](MiniVolume& v) { PutExtentLeaf(IBlock(v, kFileInode) + 12, 0, 2, 63); }, "open",
     ERR_BAD_LAYOUT},
    {"extent-high-bits-past-volume", true,
     [](MiniVolume& v) { PutExtentLeaf(IBlock(v, kFileInode) + 12, 0, 2, (1ull << 32) + kDataBlock); }, "open",
     ERR_BAD_LAYOUT},
    {"extent-child-past-volume", true,
     [](MiniVolume& v) {
       PutExtentHeader(IBlock(v, kFileInode), 1, 4, 1);
       PutExtentIndex(IBlock(v, kFileInode) + 12, 0, 100000);
     },
     "open", ERR_BAD_LAYOUT},
    {"extent-length-0", true, [](MiniVolume& v) { PutExtentLeaf(IBlock(v, kFileInode) + 12, 0, 0, kDataBlock); },
     "open", ERR_BAD_LAYOUT},
    {"extents-overlap", true,
     [](MiniVolume& v) {
       PutExtentHeader(IBlock(v, kFileInode), 2, 4, 0);
       PutExtentLeaf(IBlock(v, kFileInode) + 12, 0, 2, kDataBlock);
       PutExtentLeaf(IBlock(v, kFileInode) + 24, 1, 1, kDataBlock);
     },
     "open", ERR_BAD_LAYOUT},
    {"inline-data-flag", true,
     [](MiniVolume& v) { WriteLe32(EXT2_INODE_FLAG_INLINE_DATA, v.Inode(kFileInode) + 0x20); }, "open",
     ERR_BAD_LAYOUT},
    // Encrypted inodes: cipher text, not damage, but never shown.
    {"encrypted-file", true,
     [](MiniVolume& v) { WriteLe32(EXT2_INODE_FLAG_EXTENTS | EXT2_INODE_FLAG_ENCRYPT, v.Inode(kFileInode) + 0x20); },
     "open", ERR_UNSUPPORTED},
    {"encrypted-block-map-file", false,
     [](MiniVolume& v) { WriteLe32(EXT2_INODE_FLAG_ENCRYPT, v.Inode(kFileInode) + 0x20); }, "open",
     ERR_UNSUPPORTED},
    {"encrypted-root", false, [](MiniVolume& v) { WriteLe32(EXT2_INODE_FLAG_ENCRYPT, v.Inode(2) + 0x20); }, "list",
     ERR_UNSUPPORTED},
};

TEST(Ext2Damage, EachFaultGivesAnError) {
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    MiniVolume v = WithFile(c.extents);
    c.damage(v);
    Outcome o = Walk(v, std::string("damage-") + c.name);
    EXPECT_EQ(o.step, c.step);
    EXPECT_EQ(o.rc, c.rc);
  }
}

// A file whose map names one block twice reads that block's bytes twice:
// only directories are held to distinct blocks.
TEST(Ext2Damage, FileNamingABlockTwiceReadsItTwice) {
  for (bool extents : {false, true}) {
    MiniVolume v = WithFile(extents);
    if (extents) {
      PutExtentHeader(IBlock(v, kFileInode), 2, 4, 0);
      PutExtentLeaf(IBlock(v, kFileInode) + 12, 0, 1, kDataBlock);
      PutExtentLeaf(IBlock(v, kFileInode) + 24, 1, 1, kDataBlock);
    } else {
      v.SetSlot(kFileInode, 1, kDataBlock);
    }
    Outcome o = Walk(v, "file-repeats");
    EXPECT_EQ(o.step, "done");
    EXPECT_TRUE(o.content == std::string(2048, 'A'));
  }
}

// Incompatible features that change the layout refuse the volume at
// detection; the ones the driver reads do not.
TEST(Ext2Damage, IncompatibleFeatures) {
  struct {
    const char* name;
    uint32_t incompat;
    uint32_t roCompat;
    bool refused;
  } cases[] = {
      {"compression", 0x0001, 0, true},   {"journal_dev", 0x0008, 0, true}, {"meta_bg", 0x0010, 0, true},
      {"dirdata", 0x1000, 0, true},       {"inline_data", 0x8000, 0, true}, {"encrypt", 0x10000, 0, false},
      {"casefold", 0x20000, 0, false},    {"unknown", 0x40000000, 0, true}, {"bigalloc", 0, 0x0200, true},
      {"recover", 0x0004, 0, false},      {"flex_bg", 0x0200, 0, false},   {"mmp", 0x0100, 0, false},
      {"largedir", 0x4000, 0, false},     {"csum_seed", 0x2000, 0, false}, {"huge_file+csum", 0, 0x0408, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MiniVolume v = WithFile(false);
    WriteLe32(0x0002 | c.incompat, v.Superblock() + 0x60);
    WriteLe32(c.roCompat, v.Superblock() + 0x64);
    Outcome o = Walk(v, std::string("feature-") + c.name);
    if (c.refused) {
      EXPECT_EQ(o.step, "usage");
      EXPECT_EQ(o.rc, ERR_BAD_LAYOUT);
      // The browse object refuses it too.
      TestImage image;
      ASSERT_TRUE(image.Open(v.Write(std::string("feature-") + c.name)));
      TestVolume vol;
      EXPECT_EQ(vol.Mount(image.handle, 0), ERR_BAD_LAYOUT);
    } else {
      EXPECT_EQ(o.step, "done");
    }
  }
}

// BLOCK_UNINIT / INODE_UNINIT mean something only with group checksums: then
// a stale free count is not checked; without checksums it still is.
TEST(Ext2Damage, UninitialisedGroupFlags) {
  for (uint16_t flag : {uint16_t(0x0001), uint16_t(0x0002)}) {
    for (bool checksums : {false, true}) {
      SCOPED_TRACE(std::to_string(flag) + (checksums ? " with checksums" : " without"));
      MiniVolume v = WithFile(false);
      WriteLe16(7, v.Block(2) + 0x0C);  // stale count
      WriteLe16(flag, v.Block(2) + 0x12);
      if (checksums) WriteLe32(0x0010, v.Superblock() + 0x64);  // gdt_csum
      Outcome o = Walk(v, "uninit");
      EXPECT_EQ(o.step, checksums ? "done" : "usage");
    }
  }
}

// Sectors 0 and 1 (the boot block before the first group with 1 KiB blocks)
// are in use; sector 2 is block 1, the first bit of the bitmap.
TEST(Ext2Damage, UsageOfOneKilobyteBlocks) {
  MiniVolume v = WithFile(false);
  TestImage image;
  ASSERT_TRUE(image.Open(v.Write("usage-1k")));
  Ext2UsageMap* map = Ext2UsageNew();
  Ext2UsageInit(map);
  ASSERT_EQ(Ext2UsageOpen(map, image.handle, 0, 0), 0);
  uint8_t bits[16] = {};
  ASSERT_EQ(Ext2UsageIsUsed(map, 0, 128, bits, 0), 0);
  for (uint32_t s = 0; s < 128; ++s) {
    uint32_t block = s / 2;
    bool used = block <= 6 || block == MiniVolume::kRootBlock || block == kDataBlock || block == kDataBlock + 1;
    EXPECT_EQ((bits[s / 8] >> (s % 8)) & 1, used ? 1 : 0) << s;
  }
  Ext2UsageClose(map);
  MemFree(map);
}

// A file of size 0 opens without looking at its map; a non-empty file with
// no blocks at all is one hole and reads as zeros.
TEST(Ext2Damage, EmptyAndAllHoleFiles) {
  MiniVolume v = WithFile(true);
  WriteLe16(0xFFFF, IBlock(v, kFileInode));  // no extent header at all
  v.SetInode(kFileInode, 0x81A4, 0, EXT2_INODE_FLAG_EXTENTS);
  Outcome o = Walk(v, "empty");
  EXPECT_EQ(o.step, "done");
  EXPECT_EQ(o.content, "");

  MiniVolume h = WithFile(false);
  h.SetInode(kFileInode, 0x81A4, 5000);
  o = Walk(h, "all-hole");
  EXPECT_EQ(o.step, "done");
  EXPECT_TRUE(o.content == std::string(5000, '\0'));
}

// A size the file's map cannot address is refused at open, before any byte
// is read, and still listed as stored. With 1 KiB blocks (256 pointers per
// block) a block map reaches 12 + 256 + 256^2 + 256^3 whole blocks; an extent
// tree's logical blocks are 32-bit numbers, so its last byte is 2^32 x 1 KiB - 1
// (a size of 2^42 is one byte too many: e2fsck calls it wrong). Sizes up to
// there are files with a long hole.
TEST(Ext2Damage, SizesPastWhatTheMapAddressesAreRefusedAtOpen) {
  const uint64_t mapBytes = (12 + 256 + 256 * 256 + 256 * 256 * 256ull) * 1024;
  const uint64_t extentBytes = uint64_t(1) << 42;
  struct SizeCase {
    bool extents;
    uint64_t size;
    int rc;
  };
  const SizeCase cases[] = {
      {false, mapBytes, 0},
      {false, mapBytes + 1, ERR_BAD_FORMAT},
      {false, ~uint64_t(0), ERR_BAD_FORMAT},
      {true, extentBytes - 1, 0},
      {true, extentBytes, ERR_BAD_FORMAT},
      {true, extentBytes + 1, ERR_BAD_FORMAT},
      {true, 0xFFFFFFFF00000000ull, ERR_BAD_FORMAT},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::string(c.extents ? "extents " : "block map ") + std::to_string(c.size));
    MiniVolume v = WithFile(c.extents);
    WriteLe32(uint32_t(c.size), v.Inode(kFileInode) + 0x04);
    WriteLe32(uint32_t(c.size >> 32), v.Inode(kFileInode) + 0x6C);
    TestImage image;
    ASSERT_TRUE(image.Open(v.Write("size")));
    TestVolume vol;
    ASSERT_EQ(vol.Mount(image.handle, 0), 0);
    std::vector<std::pair<std::string, ListedEntry>> entries;
    ASSERT_EQ(ListDirectory(vol.volume, EXT2_ROOT_INODE, &entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second.size, c.size);
    Ext2File* file = Ext2FileNew();
    ASSERT_NE(file, nullptr);
    Ext2FileInit(vol.volume, file);
    EXPECT_EQ(Ext2FileOpen(vol.volume, file, kFileInode), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(Ext2FileSize(file), c.size);
      std::string head(2048, '\0');
      EXPECT_EQ(Ext2FileRead(vol.volume, file, 2048, &head[0]), 0);
      EXPECT_TRUE(head == kGood);
    } else {
      EXPECT_EQ(file->reader.source.extents, nullptr);  // left cleared
      EXPECT_EQ(Ext2FileSize(file), 0u);
    }
    Ext2FileClose(vol.volume, file);
    MemFree(file);
  }
}

// Every allocation and every host read can fail: the driver reports it and
// leaks nothing (the sanitizer build checks the leaks).
TEST(Ext2Damage, AllocationAndReadFailures) {
  for (bool extents : {false, true}) {
    MiniVolume v = WithFile(extents);
    if (extents) {
      PutExtentHeader(IBlock(v, kFileInode), 1, 4, 1);
      PutExtentIndex(IBlock(v, kFileInode) + 12, 0, kNodeBlock);
      PutExtentHeader(v.Block(kNodeBlock), 1, 84, 0);
      PutExtentLeaf(v.Block(kNodeBlock) + 12, 0, 2, kDataBlock);
    } else {
      v.SetSlot(kFileInode, 0, kDataBlock);
    }
    v.MarkUsed(kNodeBlock, 1);
    std::string name = extents ? "fail-extents" : "fail-blocks";
    bool sawMemory = false, sawRead = false;
    for (int n = 1; n < 40; ++n) {
      g_memAllocFailAfter = n;
      Outcome o = Walk(v, name);
      g_memAllocFailAfter = 0;
      if (o.step == "done") break;
      if (o.rc == ERR_NO_MEMORY) sawMemory = true;
    }
    for (int n = 1; n < 60; ++n) {
      g_readAtFailAfter = n;
      Outcome o = Walk(v, name);
      g_readAtFailAfter = 0;
      if (o.step == "done") break;
      EXPECT_EQ(o.rc, ERR_READ_FAILED) << o.step << " " << n;
      sawRead = true;
    }
    Outcome o = Walk(v, name);
    EXPECT_EQ(o.step, "done");
    EXPECT_TRUE(o.content == kGood);
    EXPECT_TRUE(sawMemory);
    EXPECT_TRUE(sawRead);
  }
}

// 2^25 blocks of 1 KiB in groups of 256, 1024-byte descriptors, uninit_bg
// without sparse_super, every group BLOCK_UNINIT (make_uninit_groups.py, kept
// as a QCOW image that stores the repeated descriptor cluster once). Every
// group claims a backup of the whole 128 Ki-block descriptor table; each group
// marks only its own share, so the open is linear in the groups, and the share
// is the whole group: every sector of the volume is in use.
TEST(Ext2Damage, UninitialisedGroupsWithTablesLongerThanTheGroup) {
  const uint32_t kBlocks = 1u << 25;
  TestImage image;
  ASSERT_EQ(image.OpenDetected(DataImagePath("uninit-groups", ".qcow")), 0);
  Ext2UsageMap* map = Ext2UsageNew();
  Ext2UsageInit(map);
  ASSERT_EQ(Ext2UsageOpen(map, image.handle, 0, 0), 0);
  const uint32_t kSectors = 8192;
  std::vector<uint8_t> bits(kSectors / 8);
  for (uint32_t first : {0u, kBlocks + 1000, kBlocks * 2 - kSectors}) {
    std::fill(bits.begin(), bits.end(), 0);
    ASSERT_EQ(Ext2UsageIsUsed(map, first, kSectors, bits.data(), 0), 0);
    for (uint32_t i = 0; i < kSectors / 8; ++i) ASSERT_EQ(bits[i], 0xFF) << "sector " << first + i * 8;
  }
  Ext2UsageClose(map);
  MemFree(map);
}
}  // namespace
