// Listing and reading the small generated volumes: short-form, block, node
// and B+tree directories, with and without file-type bytes, 512-byte and
// 4 KiB blocks, 4 KiB sectors, directory blocks of several blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "fs/xfs/xfs.h"
#include "support/byte_order.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/fs/xfs/xfs_test_util.h"
#include "fs/xfs/xfs_bmap_btree.h"
#include "fs/xfs/xfs_inode.h"

namespace {

// These are expected SHA-256 hex digests of file contents, compared as strings with
// WalkedEntry::sha256.
const char* const kSmallSha = "0f3be83cafd0ec47dc4c39be91796dd5f433670b19267c82b8ea206b6238ca55";
const char* const kMultiSha = "3945101fa895d786b32a940556637aa67bedd970889315f6f49abf0b95154047";
const char* const kOneSha = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
const char* const kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The result is 150 components "d000/d001/…/d149", each four characters plus a slash between them,
// giving 150*4 + 149 = 749 characters. The 8-byte part buffer fits the longest piece, "/d149" plus
// its terminator.
std::string LongLinkTarget() {
  std::string s;
  for (int i = 0; i < 150; ++i) {
    char part[8];
    std::snprintf(part, sizeof part, "%sd%03d", i ? "/" : "", i);
    s += part;
  }
  return s;
}

// What both images hold; "small-512" adds "frag", "small-4k" adds "node".
std::map<std::string, WalkedEntry> ExpectedEntries(const std::string& image) {
  std::map<std::string, WalkedEntry> e;
  // The helper records only kind, size and digest; mtime is left unset because this test never
  // compares it.
  auto file = [&](const std::string& path, const char* kind, uint64_t size, const std::string& sha) {
    WalkedEntry w;
    w.kind = kind;
    w.size = size;
    w.sha256 = sha;
    e[path] = w;
  };
  file("small.txt", "file", 10, kSmallSha);
  file("multi.bin", "file", 12411, kMultiSha);
  file("empty.txt", "file", 0, kEmptySha);
  // A link's walked "contents" are its target text, so "short" has size 9, the length of
  // "small.txt".
  file("short", "link", 9, Sha256Hex("small.txt", 9));
  std::string target = LongLinkTarget();
  file("long", "link", target.size(), Sha256Hex(target.data(), target.size()));
  // Directories get size 0 and an empty digest; the comparison below checks only their kind.
  file("sf", "dir", 0, "");
  file("sf/a", "file", 1, kOneSha);
  file("sf/bb", "file", 0, kEmptySha);
  file("blk", "dir", 0, "");
  char name[256];
  for (int i = 0; i < 30; ++i) {
    std::snprintf(name, sizeof name, "blk/b%02d", i);
    file(name, "file", 0, kEmptySha);
  }
  if (image == "small-4k") {
    file("node", "dir", 0, "");
    for (int i = 0; i < 1100; ++i) {
      std::snprintf(name, sizeof name, "node/n%04d", i);
      file(name, "file", 0, kEmptySha);
    }
  } else {
    file("frag", "dir", 0, "");
    for (int i = 0; i < 1700; ++i) {
      // Each name is "f" plus four digits plus 195 'z' characters, 200 characters in all. These
      // long names are what give "frag" the B+tree format that XfsBtree checks.
      std::snprintf(name, sizeof name, "frag/f%04d%s", i, std::string(195, 'z').c_str());
      file(name, "file", 1, kOneSha);
    }
  }
  return e;
}

class XfsSmallImage : public ::testing::TestWithParam<const char*> {};

TEST_P(XfsSmallImage, WalksEveryEntryWithKindSizeAndContents) {
  MountedXfs m(XfsTestImagePath(GetParam()));
  ASSERT_EQ(0, m.status);
  std::map<std::string, WalkedEntry> walked;
  ASSERT_EQ(0, WalkVolume(&m.volume, &walked));
  std::map<std::string, WalkedEntry> expected = ExpectedEntries(GetParam());
  // The loop below checks only expected paths, so this size comparison is what catches extra
  // walked entries.
  EXPECT_EQ(expected.size(), walked.size());
  for (const auto& x : expected) {
    auto it = walked.find(x.first);
    if (it == walked.end()) {
      ADD_FAILURE() << "missing " << x.first;
      continue;
    }
    EXPECT_EQ(x.second.kind, it->second.kind) << x.first;
    if (x.second.kind != "dir") {
      EXPECT_EQ(x.second.size, it->second.size) << x.first;
      EXPECT_EQ(x.second.sha256, it->second.sha256) << x.first;
    }
  }
}

// Short-form directories store no "." and ".."; data blocks hold both and
// they are listed like any other entry (the browser hides them).
TEST_P(XfsSmallImage, DotEntriesOnlyInDataBlocks) {
  MountedXfs m(XfsTestImagePath(GetParam()));
  ASSERT_EQ(0, m.status);
  const char* big = std::string(GetParam()) == "small-4k" ? "node" : "frag";
  for (const char* dir : {"", "sf", "blk", big}) {
    // The root comes from XfsRootInode, and every other directory is resolved by path. LookupPath
    // returning 0 means the path was not found.
    uint64_t inode = *dir ? LookupPath(&m.volume, dir) : XfsRootInode(&m.volume);
    ASSERT_NE(0u, inode) << dir;
    std::vector<XfsDirectoryEntry> records;
    ASSERT_EQ(0, ListDirectory(&m.volume, inode, &records)) << dir;
    int dots = 0;
    for (const XfsDirectoryEntry& r : records) {
      std::string name(r.name.data, r.name.length);
      if (name == "." || name == "..") {
        ++dots;
        // Masking with 0xF000 keeps the file-type bits, and 0x4000 is the directory type. Both dot
        // entries must therefore be typed as directories.
        EXPECT_EQ(0x4000, r.mode & 0xF000);
      }
    }
    // The root and "sf" are expected in short form with no dot entries; "blk" and the large
    // directory must list exactly two.
    bool shortForm = !*dir || std::string(dir) == "sf";
    EXPECT_EQ(shortForm ? 0 : 2, dots) << dir;
  }
}

// Any split of the reads into pieces gives the same bytes.
TEST_P(XfsSmallImage, PieceSizesDoNotChangeTheBytes) {
  MountedXfs m(XfsTestImagePath(GetParam()));
  ASSERT_EQ(0, m.status);
  uint64_t inode = LookupPath(&m.volume, "multi.bin");
  ASSERT_NE(0u, inode);
  // The piece sizes straddle the 512-byte and 4096-byte boundaries and include 1, an odd 7 and the
  // whole size. 12411 is 24*512 + 123, so the last piece is usually partial.
  for (uint32_t piece : {1u, 7u, 511u, 512u, 1000u, 4096u, 5000u, 12411u}) {
    std::string sha;
    // ReadWholeFile reads 12411 bytes in piece-sized calls and returns only the digest, because
    // the bytes pointer is null.
    ASSERT_EQ(0, ReadWholeFile(&m.volume, inode, 12411, piece, nullptr, &sha)) << piece;
    EXPECT_EQ(kMultiSha, sha) << piece;
  }
}

TEST_P(XfsSmallImage, ReadsPastTheEndAndWrongKindsFail) {
  MountedXfs m(XfsTestImagePath(GetParam()));
  ASSERT_EQ(0, m.status);
  XfsFile file;
  XfsFileInit(&m.volume, &file);
  ASSERT_EQ(0, XfsFileOpen(&m.volume, &file, LookupPath(&m.volume, "small.txt")));
  char buffer[16];
  // An 11-byte read of the 10-byte file fails as a whole. The following 10-byte read still starts
  // at offset 0, so the failed read did not advance the position.
  EXPECT_EQ(ERR_OUT_OF_RANGE, XfsFileRead(&m.volume, &file, 11, buffer));
  EXPECT_EQ(0, XfsFileRead(&m.volume, &file, 10, buffer));
  EXPECT_EQ(0, memcmp(buffer, "hello xfs\n", 10));
  // At the end of the file, any nonzero read fails while a zero-length read still succeeds.
  EXPECT_EQ(ERR_OUT_OF_RANGE, XfsFileRead(&m.volume, &file, 1, buffer));
  EXPECT_EQ(0, XfsFileRead(&m.volume, &file, 0, buffer));
  XfsFileClose(&m.volume, &file);

  // An empty file opens without a block and reads nothing.
  ASSERT_EQ(0, XfsFileOpen(&m.volume, &file, LookupPath(&m.volume, "empty.txt")));
  EXPECT_EQ(0u, file.rowCount);
  EXPECT_EQ(0, XfsFileRead(&m.volume, &file, 0, buffer));
  EXPECT_EQ(ERR_OUT_OF_RANGE, XfsFileRead(&m.volume, &file, 1, buffer));
  XfsFileClose(&m.volume, &file);

  // A directory is no file, a file no directory, and nonsense inodes fail.
  EXPECT_EQ(ERR_BAD_LAYOUT, XfsFileOpen(&m.volume, &file, LookupPath(&m.volume, "sf")));
  // A failed open must leave no extent array behind.
  EXPECT_EQ(nullptr, file.extents);
  uint64_t count = 5;
  // count is preset to 5 to show that the failing call resets it to 0.
  EXPECT_EQ(ERR_BAD_LAYOUT, XfsReadDirectory(&m.volume, LookupPath(&m.volume, "multi.bin"), nullptr, 0, &count));
  EXPECT_EQ(0u, count);
  // The bad inodes are zero, all ones, 2^40 and a number a million past the root. Each must be
  // rejected both as a directory and as a file.
  for (uint64_t bad : {uint64_t(0), ~uint64_t(0), uint64_t(1) << 40, XfsRootInode(&m.volume) + 1000000}) {
    EXPECT_NE(0, XfsReadDirectory(&m.volume, bad, nullptr, 0, &count)) << bad;
    EXPECT_NE(0, XfsFileOpen(&m.volume, &file, bad)) << bad;
  }
}

TEST_P(XfsSmallImage, UsageMapMarksMetadataUsedAndFreeSpaceFree) {
  std::string path = XfsTestImagePath(GetParam());
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(nullptr, image);
  XfsUsageMap map;
  XfsUsageInit(&map);
  ASSERT_EQ(0, XfsUsageOpen(&map, image, 0, 0));
  uint32_t sectors = map.blockCount * map.sectorsPerBlock;
  // The buffer holds sectors+16 bits shifted by firstBit 3, plus one spare byte for the shift.
  std::vector<uint8_t> bits((sectors + 16 + 7) / 8 + 1, 0);
  // The query runs 16 sectors past the last block and writes starting at bit 3 of the buffer.
  ASSERT_EQ(0, XfsUsageIsUsed(&map, 0, sectors + 16, bits.data(), 3));
  // Sector i lands on buffer bit i+3 because of the firstBit offset.
  auto bit = [&](uint32_t i) { return (bits[(i + 3) >> 3] >> ((i + 3) & 7)) & 1; };
  EXPECT_EQ(0, bits[0] & 7);     // bits before firstBit untouched
  EXPECT_EQ(1, bit(0));          // the superblock
  // Sectors beyond the volume's blocks must be reported as used.
  for (uint32_t i = sectors; i < sectors + 16; ++i) EXPECT_EQ(1, bit(i)) << "past the last block";
  uint32_t free = 0;
  for (uint32_t i = 0; i < sectors; ++i) free += !bit(i);
  EXPECT_GT(free, sectors / 2);  // the volumes are mostly empty
  // A used file's blocks are used.
  {
    MountedXfs m(path);
    XfsFile file;
    XfsFileInit(&m.volume, &file);
    ASSERT_EQ(0, XfsFileOpen(&m.volume, &file, LookupPath(&m.volume, "multi.bin")));
    ASSERT_GE(file.rowCount, 1u);
    uint64_t linear;
    // The extent's start block is converted to a linear block number; multiplying by
    // sectorsPerBlock gives its first sector.
    ASSERT_TRUE(XfsLinearBlock(&m.volume, file.extents[0].startBlock, &linear));
    uint8_t one = 0;
    EXPECT_EQ(0, XfsUsageIsUsed(&map, uint32_t(linear * map.sectorsPerBlock), 1, &one, 0));
    EXPECT_EQ(1, one);
    XfsFileClose(&m.volume, &file);
  }
  XfsUsageClose(&map);
  // Closing the map must free and clear the bitmap.
  EXPECT_EQ(nullptr, map.bitmap);
  CloseTestImage(image);
}

INSTANTIATE_TEST_SUITE_P(Images, XfsSmallImage, ::testing::Values("small-4k", "small-512"));

// The B+tree directory of small-512 has a root with several children, and
// their rows come out in file order.
TEST(XfsBtree, RootWithSeveralChildrenCollectsAllInOrder) {
  MountedXfs m(XfsTestImagePath("small-512"));
  ASSERT_EQ(0, m.status);
  uint64_t inode = LookupPath(&m.volume, "frag");
  XfsInodeCore core;
  uint8_t* fork;
  uint32_t forkSize;
  ASSERT_EQ(0, XfsReadDataFork(&m.volume, inode, &core, &fork, &forkSize));
  EXPECT_EQ(XFS_FORK_BTREE, core.format);
  // 156 is the data-fork size XfsDataForkSize gives a 256-byte inode without an attribute fork, as
  // tested below.
  EXPECT_EQ(156u, forkSize);
  XfsBtreeRootHeader root;
  // XfsDirFreeToHost decodes the in-inode B+tree root header into host order, giving its level and
  // record count.
  XfsDirFreeToHost(fork, &root);
  EXPECT_EQ(1, root.level);
  EXPECT_GE(root.recordCount, 3);
  XfsExtent* rows;
  uint32_t rowCount;
  ASSERT_EQ(0, XfsLoadExtents(&m.volume, &core, fork, forkSize, &rows, &rowCount));
  EXPECT_EQ(core.extentCount, rowCount);
  // Offsets must strictly increase, which also rules out duplicate rows from the children.
  for (uint32_t i = 1; i < rowCount; ++i) EXPECT_LT(rows[i - 1].fileOffset, rows[i].fileOffset);
  MemFree(rows);
  MemFree(fork);
}

TEST(XfsDataFork, AttributeForkOffsetBoundsTheDataFork) {
  XfsVolume volume;
  XfsVolumeInit(&volume);
  volume.inodeSize = 256;
  XfsInodeCore core{};
  // With no attribute fork, the data fork fills the 156-byte literal area. attrForkOffset counts
  // 8-byte units: 15 gives 120, 19 gives 152, and 20 gives 160, which exceeds 156 and so yields 0.
  EXPECT_EQ(156u, XfsDataForkSize(&volume, &core));
  core.attrForkOffset = 15;
  EXPECT_EQ(120u, XfsDataForkSize(&volume, &core));
  core.attrForkOffset = 19;
  EXPECT_EQ(152u, XfsDataForkSize(&volume, &core));
  core.attrForkOffset = 20;  // 160 bytes: past the literal area
  EXPECT_EQ(0u, XfsDataForkSize(&volume, &core));
}

// sparse-4k's "sparse.bin" (tests/data/fs/xfs/make_images.sh): blocks 0-1
// data, 2-3 a gap, 4-5 unwritten, 6-7 data, then a hole to 1 TiB + 12345. The
// reader steps over the gap, the unwritten extent and the tail without
// reading them, and the data it names reads as the file's bytes.
TEST(XfsSparseImage, SkipHoleStepsOverGapsUnwrittenExtentsAndTheTail) {
  MountedXfs m(XfsTestImagePath("sparse-4k"));
  ASSERT_EQ(0, m.status);
  XfsFile file;
  XfsFileInit(&m.volume, &file);
  ASSERT_EQ(0, XfsFileOpen(&m.volume, &file, LookupPath(&m.volume, "sparse.bin")));
  const uint64_t size = (uint64_t(1) << 40) + 12345;
  ASSERT_EQ(size, file.size);
  const struct {
    uint64_t skipped, stored;
  } steps[] = {{0, 8192}, {16384, 8192}, {size - 32768, 0}};
  uint64_t at = 0;
  for (const auto& step : steps) {
    uint64_t skipped = 0, stored = 0;
    XfsFileSkipHole(&m.volume, &file, &skipped, &stored);
    EXPECT_EQ(step.skipped, skipped);
    ASSERT_EQ(step.stored, stored);
    at += skipped;
    std::vector<uint8_t> bytes(static_cast<size_t>(stored));
    ASSERT_EQ(0, XfsFileRead(&m.volume, &file, uint32_t(stored), bytes.data()));
    // The expected byte is (o*13 + (o>>9) + 22) truncated to 8 bits at absolute offset o. This
    // also proves each skip advanced the position by exactly skipped.
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(uint8_t((at + i) * 13 + ((at + i) >> 9) + 22), bytes[i]);
    at += stored;
  }
  EXPECT_EQ(size, file.position);
  XfsFileClose(&m.volume, &file);
}

// Block numbers near the 54-bit limit and sizes near 2^63 step over holes
// without overflowing; a row that starts past the size is never reached, and
// an inline link is all data.
TEST(XfsSparseImage, SkipHoleAtTheEdgesOfTheFileOffsets) {
  XfsVolume volume = {};
  volume.blockSize = 4096;
  volume.blockLog = 12;
  // The first row maps file block 0. The second starts at block 2^53, which is byte 2^65, beyond
  // the 2^63-1 byte size. The third, unwritten, sits just below the 54-bit offset limit.
  XfsExtent rows[] = {{0, 100, 1, 0}, {(uint64_t(1) << 53), 200, 1, 0}, {(uint64_t(1) << 54) - 2, 300, 1, 1}};
  XfsFile file = {};
  file.extents = rows;
  file.rowCount = 3;
  file.size = (uint64_t(1) << 63) - 1;
  uint64_t skipped = 0, stored = 0;
  XfsFileSkipHole(&volume, &file, &skipped, &stored);
  EXPECT_EQ(0u, skipped);
  EXPECT_EQ(4096u, stored);
  file.position = 4096;
  XfsFileSkipHole(&volume, &file, &skipped, &stored);
  // After the one stored block, the whole remaining size is skipped in a single step without
  // overflow, and the position lands exactly on the size.
  EXPECT_EQ(file.size - 4096, skipped);
  EXPECT_EQ(0u, stored);
  EXPECT_EQ(file.size, file.position);

  uint8_t text[] = "target";
  XfsFile link = {};
  // With blockBuffer set and no extents, the file's bytes come from that buffer, so all 6 are
  // reported as stored.
  link.blockBuffer = text;
  link.size = 6;
  XfsFileSkipHole(&volume, &link, &skipped, &stored);
  EXPECT_EQ(0u, skipped);
  EXPECT_EQ(6u, stored);
}

TEST(XfsExtentRecord, UnpacksEveryField) {
  uint8_t packed[16];
  // Each field is set to the top of its width: a 54-bit offset, a 52-bit start block, a 21-bit
  // count, plus the unwritten flag.
  PackExtent((uint64_t(1) << 54) - 1, (uint64_t(1) << 52) - 3, 0x1FFFFF, true, packed);
  uint64_t offset, start;
  uint32_t count;
  bool unwritten;
  XfsUnpackExtent(packed, &offset, &start, &count, &unwritten);
  EXPECT_EQ((uint64_t(1) << 54) - 1, offset);
  EXPECT_EQ((uint64_t(1) << 52) - 3, start);
  EXPECT_EQ(0x1FFFFFu, count);
  EXPECT_TRUE(unwritten);
  // Small values check that no bits leak between fields.
  PackExtent(12, 0x12345, 7, false, packed);
  XfsUnpackExtent(packed, &offset, &start, &count, &unwritten);
  EXPECT_EQ(12u, offset);
  EXPECT_EQ(0x12345u, start);
  EXPECT_EQ(7u, count);
  EXPECT_FALSE(unwritten);
  XfsUnpackExtent(packed, nullptr, nullptr, nullptr, nullptr);  // every output is optional
}


// trees-512 was written by the Linux XFS driver (make_trees_image.sh): block
// maps and a by-block free-space tree three levels deep, unwritten extents
// inside a file and past its end. Every walk must take them as they are.
std::string SparsePieces(uint32_t pieces) {
  // This gives pieces 512-byte data runs, each starting 1024 bytes after the last, with a 512-byte
  // hole between runs and none after the final run. With 600 pieces the size is 599*1024 + 512 =
  // 613888.
  std::string bytes((pieces - 1) * 1024 + 512, '\0');
  for (uint32_t i = 0; i < pieces; ++i)
    for (uint32_t k = 0; k < 512; ++k) bytes[i * 1024 + k] = char((i * 7 + k) & 0xFF);
  return bytes;
}

TEST(XfsTreesImage, ThreeLevelTreesWrittenByTheKernelRead) {
  std::string path = XfsTestImagePath("trees-512");
  // With 512-byte sectors, AG 0's AGF is the sector at byte 512.
  std::vector<uint8_t> agf = ReadImageBytes(path, 512, 64);
  ASSERT_EQ(0, memcmp(agf.data(), "XAGF", 4));
  EXPECT_EQ(3u, ReadBe32(agf.data() + 0x1C));  // by-block tree levels of AG 0
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(nullptr, image);
  XfsUsageMap map;
  XfsUsageInit(&map);
  // The usage map must open over a three-level by-block free-space tree.
  EXPECT_EQ(0, XfsUsageOpen(&map, image, 0, 0));
  XfsUsageClose(&map);
  CloseTestImage(image);

  MountedXfs m(path);
  ASSERT_EQ(0, m.status);
  struct FileCase {
    const char* path;
    uint32_t pieces;
    uint16_t rootLevel;
  } files[] = {{"sparse.bin", 9000, 3}, {"prealloc.bin", 600, 2}};
  for (const FileCase& f : files) {
    SCOPED_TRACE(f.path);
    uint64_t inode = LookupPath(&m.volume, f.path);
    XfsInodeCore core;
    uint8_t* fork;
    uint32_t forkSize;
    ASSERT_EQ(0, XfsReadDataFork(&m.volume, inode, &core, &fork, &forkSize));
    ASSERT_EQ(XFS_FORK_BTREE, core.format);
    XfsBtreeRootHeader root;
    XfsDirFreeToHost(fork, &root);
    EXPECT_EQ(f.rootLevel, root.level);
    XfsExtent* rows;
    uint32_t rowCount;
    ASSERT_EQ(0, XfsLoadExtents(&m.volume, &core, fork, forkSize, &rows, &rowCount));
    EXPECT_EQ(core.extentCount, rowCount);
    // prealloc.bin keeps unwritten blocks past its end.
    const XfsExtent& last = rows[rowCount - 1];
    // Only prealloc.bin's last row is unwritten and starts at or past the file size. Its block
    // offset is scaled by 512 because this image uses 512-byte blocks.
    EXPECT_EQ(std::string(f.path) == "prealloc.bin", last.unwritten && last.fileOffset * 512 >= core.size);
    MemFree(rows);
    MemFree(fork);
    std::string bytes;
    // Holes and unwritten extents must read back as zeros, matching the pattern exactly.
    ASSERT_EQ(0, ReadWholeFile(&m.volume, inode, core.size, 65536, &bytes, nullptr));
    EXPECT_TRUE(bytes == SparsePieces(f.pieces));
  }
  std::vector<XfsDirectoryEntry> small;
  ASSERT_EQ(0, ListDirectory(&m.volume, LookupPath(&m.volume, "small"), &small));
  uint32_t fileCount = 0;
  for (const XfsDirectoryEntry& e : small) {
    std::string name(e.name.data, e.name.length);
    if (name == "." || name == "..") continue;
    ++fileCount;
    std::string bytes;
    ASSERT_EQ(0, ReadWholeFile(&m.volume, e.inode, e.size, 512, &bytes, nullptr));
    // Each file in "small" holds its own name without the first character, followed by a newline.
    EXPECT_EQ(name.substr(1) + "\n", bytes);
  }
  EXPECT_EQ(3000u, fileCount);
}

}  // namespace
