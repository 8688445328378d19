// The small images of tests/data/fs/ext2 (made by make_images.sh there with
// mke2fs 1.47): an ext4 volume with the default features and several block
// groups, an ext2 volume with block maps, and ext4 volumes with casefold and
// with encrypt. Holes, unwritten extents, index
// nodes, files above 4 GiB, fast and slow symbolic links, uninitialised groups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ext2/ext2_usage.h"
#include "support/memory.h"
#include "tests/common/expected_file.h"
#include "tests/common/scratch.h"
#include "tests/fs/ext2/ext2_test_util.h"

namespace {
// A byte range of a file holding pattern bytes of `seed`; everything else is zero.
struct DataRange {
  uint64_t offset;
  uint64_t length;
};

std::string Expected(uint64_t size, uint32_t seed, const std::vector<DataRange>& ranges) {
  std::string out(size_t(size), '\0');
  for (const DataRange& r : ranges)
    for (uint64_t i = r.offset; i < r.offset + r.length; ++i) out[size_t(i)] = char(PatternByte(i, seed));
  return out;
}

struct Opened {
  TestImage image;
  TestVolume volume;
  std::map<std::string, ListedEntry> tree;
};

void OpenImage(const std::string& path, Opened* o) {
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(o->image.Open(path));
  ASSERT_EQ(o->volume.Mount(o->image.handle, 0), 0);
  ASSERT_EQ(ListTree(o->volume.volume, EXT2_ROOT_INODE, &o->tree), 0);
}

struct ContentCase {
  const char* image;
  const char* path;
  uint64_t size;
  uint32_t seed;
  std::vector<DataRange> data;
};

const ContentCase kContentCases[] = {
    {"ext4-features", "Sub Dir/Deeper/Plain.bin", 70000, 1, {{0, 70000}}},
    // holes at the start, in the middle and at the end
    {"ext4-features", "Sparse.bin", 40960, 2, {{8192, 4096}, {30720, 3072}}},
    // twelve extents: more than the inode's root holds, so behind an index node
    {"ext4-features", "Pieces.bin", 34816, 3,
     {{0, 1024}, {3072, 1024}, {6144, 1024}, {9216, 1024}, {12288, 1024}, {15360, 1024}, {18432, 1024},
      {21504, 1024}, {24576, 1024}, {27648, 1024}, {30720, 1024}, {33792, 1024}}},
    // blocks 4-7 are an unwritten extent
    {"ext4-features", "Prealloc.bin", 16384, 5, {{0, 4096}, {8192, 8192}}},
    // single and double indirect blocks
    {"ext2-blockmap", "Dir/Plain.bin", 300000, 6, {{0, 300000}}},
    // holes in the direct slots, in the single- and in the double-indirect range
    {"ext2-blockmap", "Holes.bin", 400000, 7, {{0, 1024}, {12288, 2048}, {307200, 1500}}},
    {"ext2-blockmap", "OnlyHoles.bin", 100000, 0, {}},
};

TEST(Ext2Content, HolesAndExtentsReadAtTheirOffsets) {
  for (const ContentCase& c : kContentCases) {
    SCOPED_TRACE(std::string(c.image) + ":" + c.path);
    Opened o;
    OpenImage(DataImagePath(c.image), &o);
    auto it = o.tree.find(c.path);
    ASSERT_NE(it, o.tree.end());
    EXPECT_EQ(it->second.size, c.size);
    EXPECT_EQ(it->second.mtime, 1500000000);
    std::string want = Expected(c.size, c.seed, c.data);
    // Pieces that start and end inside blocks as well as whole-block pieces.
    for (uint32_t piece : {1u, 1000u, 4095u, 4096u, 4097u, 65536u}) {
      SCOPED_TRACE(piece);
      std::string got;
      ASSERT_EQ(ReadWholeFile(o.volume.volume, it->second.inode, piece, &got), 0);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
}

// A walk by stretches: the reader steps over blocks that nothing maps and
// over unwritten extents without reading them, and names the stored data that
// follows (whole blocks), which reads as the file's bytes.
TEST(Ext2Content, SkipHoleStepsOverWhatNoBlockStores) {
  const uint64_t fifteen = uint64_t(15) << 40;
  const struct {
    const char* image;
    const char* path;
    uint32_t seed;
    std::vector<DataRange> data;
    std::vector<DataRange> stored;
  } cases[] = {
      {"ext4-features", "Sparse.bin", 2, {{8192, 4096}, {30720, 3072}}, {{8192, 4096}, {30720, 3072}}},
      {"ext4-features", "Prealloc.bin", 5, {{0, 4096}, {8192, 8192}}, {{0, 4096}, {8192, 8192}}},
      {"ext4-features", "Huge.bin", 4, {{4294967296, 1024}}, {{4294967296, 1024}}},
      {"ext2-blockmap", "Holes.bin", 7, {{0, 1024}, {12288, 2048}, {307200, 1500}},
       {{0, 1024}, {12288, 2048}, {307200, 2048}}},
      {"ext2-blockmap", "OnlyHoles.bin", 0, {}, {}},
      {"ext2-blockmap", "Huge.bin", 8, {{4294967296, 1024}}, {{4294967296, 1024}}},
      // an unwritten extent between the two blocks
      {"ext4-sparse", "Big.bin", 20, {{0, 4096}, {fifteen - 4096, 4096}}, {{0, 4096}, {fifteen - 4096, 4096}}},
      {"ext4-sparse", "Tail.bin", 21, {{0, 4096}}, {{0, 4096}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.image) + ":" + c.path);
    Opened o;
    OpenImage(DataImagePath(c.image), &o);
    const ListedEntry& e = o.tree.at(c.path);
    Ext2File file;
    ASSERT_EQ(Ext2FileOpen(o.volume.volume, &file, e.inode), 0);
    std::vector<DataRange> stored;
    uint64_t at = 0;
    for (;;) {
      uint64_t skipped = 0, length = 0;
      ASSERT_EQ(Ext2FileSkipHole(o.volume.volume, &file, &skipped, &length), 0);
      at += skipped;
      if (length == 0) break;
      if (!stored.empty() && stored.back().offset + stored.back().length == at)
        stored.back().length += length;  // runs end at pointer blocks too
      else
        stored.push_back({at, length});
      std::string bytes(static_cast<size_t>(length), '\0');
      ASSERT_EQ(Ext2FileRead(o.volume.volume, &file, uint32_t(length), &bytes[0]), 0);
      for (uint64_t i = 0; i < length; ++i) {
        uint8_t want = 0;
        for (const DataRange& r : c.data)
          if (at + i >= r.offset && at + i < r.offset + r.length) want = PatternByte(at + i, c.seed);
        ASSERT_EQ(uint8_t(bytes[size_t(i)]), want) << at + i;
      }
      at += length;
    }
    Ext2FileClose(o.volume.volume, &file);
    EXPECT_EQ(at, e.size);
    ASSERT_EQ(stored.size(), c.stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].offset, c.stored[i].offset);
      EXPECT_EQ(stored[i].length, c.stored[i].length);
    }
  }
}

TEST(Ext2Content, ListingShowsKindsAndSizes) {
  Opened o;
  OpenImage(DataImagePath("ext4-features"), &o);
  EXPECT_EQ(o.tree.at("Hello.txt").mode & EXT2_S_IFMT, EXT2_S_IFREG);
  EXPECT_EQ(o.tree.at("Sub Dir").mode & EXT2_S_IFMT, EXT2_S_IFDIR);
  EXPECT_EQ(o.tree.at("link-short").mode & EXT2_S_IFMT, EXT2_S_IFLNK);
  int many = 0;
  for (const auto& [path, e] : o.tree)
    if (path.rfind("Many/", 0) == 0) ++many;
  EXPECT_EQ(many, 120);
  EXPECT_EQ(o.tree.at("Many/File number 77 with a longer name.txt").size, 9u);
  std::string text;
  ASSERT_EQ(ReadWholeFile(o.volume.volume, o.tree.at("Hello.txt").inode, 4096, &text), 0);
  EXPECT_EQ(text, "hello, ext4\n");
}

// The listing keeps "." and ".." as ordinary records, and the count pass
// matches the fill pass.
TEST(Ext2Content, RootListsDotEntries) {
  TestImage image;
  ASSERT_TRUE(image.Open(DataImagePath("ext2-blockmap")));
  TestVolume vol;
  ASSERT_EQ(vol.Mount(image.handle, 0), 0);
  uint64_t count = 0;
  ASSERT_EQ(Ext2ReadDirectory(vol.volume, EXT2_ROOT_INODE, nullptr, 0, &count), 0);
  std::vector<Ext2DirectoryEntry> entries(static_cast<size_t>(count));
  uint64_t filled = 0;
  ASSERT_EQ(Ext2ReadDirectory(vol.volume, EXT2_ROOT_INODE, entries.data(), entries.size(), &filled), 0);
  ASSERT_EQ(filled, count);
  ASSERT_GE(count, 2u);
  EXPECT_EQ(std::string(entries[0].name.data, entries[0].name.length), ".");
  EXPECT_EQ(std::string(entries[1].name.data, entries[1].name.length), "..");
  EXPECT_EQ(entries[0].inode, EXT2_ROOT_INODE);
  EXPECT_EQ(entries[0].mode & EXT2_S_IFMT, EXT2_S_IFDIR);
  EXPECT_NE(entries[0].blockMask & 1, 0);
}

// Links shorter than 60 bytes live in i_block; a 60-byte target already
// needs a data block.
TEST(Ext2Content, SymbolicLinks) {
  for (const char* name : {"ext4-features", "ext2-blockmap"}) {
    SCOPED_TRACE(name);
    Opened o;
    OpenImage(DataImagePath(name), &o);
    struct {
      const char* path;
      std::string target;
    } links[] = {{"link-short", "Hello.txt"},
                 {"link-59", std::string(59, 'a')},
                 {"link-60", std::string(60, 'b')},
                 {"link-200", std::string(200, 'c')}};
    for (const auto& l : links) {
      SCOPED_TRACE(l.path);
      const ListedEntry& e = o.tree.at(l.path);
      EXPECT_EQ(e.mode & EXT2_S_IFMT, EXT2_S_IFLNK);
      EXPECT_EQ(e.size, l.target.size());
      std::string got;
      ASSERT_EQ(ReadWholeFile(o.volume.volume, e.inode, 7, &got), 0);
      EXPECT_EQ(got, l.target);
    }
  }
}

// Files of 4 GiB and more keep their size (i_size_high), and their one data
// block lands right after the 4 GiB mark: through an extent on ext4 and
// through the triple-indirect block on ext2.
TEST(Ext2Content, FileAboveFourGiB) {
  const uint64_t kSize = 4294968320ull;
  const uint64_t kDataAt = 4294967296ull;
  for (const auto& [name, seed] : {std::pair<const char*, uint32_t>{"ext4-features", 4}, {"ext2-blockmap", 8}}) {
    SCOPED_TRACE(name);
    Opened o;
    OpenImage(DataImagePath(name), &o);
    const ListedEntry& e = o.tree.at("Huge.bin");
    EXPECT_EQ(e.size, kSize);
    Ext2File* file = Ext2FileNew();
    Ext2FileInit(o.volume.volume, file);
    ASSERT_EQ(Ext2FileOpen(o.volume.volume, file, e.inode), 0);
    EXPECT_EQ(Ext2FileSize(file), kSize);
    const uint32_t kPiece = 8u << 20;
    std::vector<uint8_t> buffer(kPiece), zeros(kPiece, 0);
    uint64_t at = 0;
    bool holeIsZero = true;
    for (; at < kDataAt; at += kPiece) {
      ASSERT_EQ(Ext2FileRead(o.volume.volume, file, kPiece, buffer.data()), 0);
      holeIsZero = holeIsZero && std::memcmp(buffer.data(), zeros.data(), kPiece) == 0;
    }
    EXPECT_TRUE(holeIsZero);
    ASSERT_EQ(Ext2FileRead(o.volume.volume, file, 1024, buffer.data()), 0);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(buffer[i], PatternByte(kDataAt + i, seed)) << i;
    // Nothing past the size.
    EXPECT_EQ(Ext2FileRead(o.volume.volume, file, 1, buffer.data()), ERR_OUT_OF_RANGE);
    Ext2FileClose(o.volume.volume, file);
    MemFree(file);
  }
}

// The blocks of an unwritten extent may hold anything; they must read as zeros.
// ext4-sizes (4 KiB blocks): files of one data block whose sizes debugfs set.
// Extents address 2^32 blocks, whose last byte is at 16 TiB - 1: a 15 TiB file
// and one of 16 TiB - 1 open (the rest is a hole); 16 TiB, one byte more or
// 2^64 - 2^32 bytes is refused before any read, as e2fsck calls those sizes
// wrong. Every one lists with its stored size.
TEST(Ext2Content, SizesAroundWhatExtentsAddress) {
  Opened o;
  OpenImage(DataImagePath("ext4-sizes"), &o);
  struct SizeCase {
    const char* path;
    uint64_t size;
    int rc;
  };
  const SizeCase cases[] = {
      {"Sparse15T.bin", 15ull << 40, 0},
      {"Last16T.bin", (16ull << 40) - 1, 0},
      {"Edge16T.bin", 16ull << 40, ERR_BAD_FORMAT},
      {"Past16T.bin", (16ull << 40) + 1, ERR_BAD_FORMAT},
      {"Impossible.bin", 0xFFFFFFFF00000000ull, ERR_BAD_FORMAT},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.path);
    const ListedEntry& e = o.tree.at(c.path);
    EXPECT_EQ(e.size, c.size);
    Ext2File* file = Ext2FileNew();
    ASSERT_NE(file, nullptr);
    Ext2FileInit(o.volume.volume, file);
    EXPECT_EQ(Ext2FileOpen(o.volume.volume, file, e.inode), c.rc);
    if (c.rc == 0) {
      std::string head(4096, '\0');
      ASSERT_EQ(Ext2FileRead(o.volume.volume, file, 4096, &head[0]), 0);
      EXPECT_TRUE(head == Expected(4096, 13, {{0, 4096}}));
    }
    Ext2FileClose(o.volume.volume, file);
    MemFree(file);
  }
}

TEST(Ext2Content, UnwrittenExtentReadsZerosWhateverItsBlocksHold) {
  std::string src = DataImagePath("ext4-features");
  ASSERT_FALSE(src.empty());
  std::ifstream in(src, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())));
  // debugfs: Prealloc.bin extents (0-3):550-553, (4-7[u]):642-645, (8-15):554-561 (1 KiB blocks)
  std::memset(bytes.data() + 642 * 1024, 0xAA, 4 * 1024);
  std::string path = WriteScratchImage("unwritten-garbage", bytes);
  Opened o;
  OpenImage(path, &o);
  std::string got;
  ASSERT_EQ(ReadWholeFile(o.volume.volume, o.tree.at("Prealloc.bin").inode, 4096, &got), 0);
  EXPECT_TRUE(got == Expected(16384, 5, {{0, 4096}, {8192, 8192}}));
}

struct UsageCase {
  const char* image;
  uint32_t blocks;
  std::vector<std::pair<uint32_t, uint32_t>> freeRanges;  // inclusive, from dumpe2fs
};

// The usage map against dumpe2fs, including a BLOCK_UNINIT group (whose
// bitmap was never written) and INODE_UNINIT groups.
TEST(Ext2Usage, MatchesDumpe2fs) {
  const UsageCase cases[] = {
      {"ext4-features", 8192, {{646, 2048}, {2306, 4096}, {5121, 6144}, {6402, 8191}}},
      {"ext2-blockmap", 1024, {{342, 1023}}},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.image);
    TestImage image;
    ASSERT_TRUE(image.Open(DataImagePath(c.image)));
    Ext2UsageMap* map = Ext2UsageNew();
    Ext2UsageInit(map);
    ASSERT_EQ(Ext2UsageOpen(map, image.handle, 0, 0), 0);
    uint32_t sectors = c.blocks * 2 + 6;  // and a few sectors past the volume
    std::vector<uint8_t> bits(sectors / 8 + 2, 0);
    // Start at bit 3 to check the caller's offset is honoured.
    ASSERT_EQ(Ext2UsageIsUsed(map, 0, sectors, bits.data(), 3), 0);
    for (uint32_t s = 0; s < sectors; ++s) {
      uint32_t block = s / 2;
      bool free = false;
      for (const auto& r : c.freeRanges) free = free || (block >= r.first && block <= r.second);
      bool used = (bits[(s + 3) / 8] >> ((s + 3) % 8)) & 1;
      ASSERT_EQ(used, !free) << "sector " << s;
    }
    EXPECT_EQ(bits[0] & 7, 0);
    Ext2UsageClose(map);
    MemFree(map);
  }
}

// The group descriptors are read a table piece at a time: on a volume of 81
// groups with 1,024-byte descriptors (64 to a piece), made by mke2fs in the
// test, every group's bitmap must still be found, and the map must match
// dumpe2fs group for group.
TEST(Ext2Usage, DescriptorsAcrossTablePiecesMatchDumpe2fs) {
  std::string dir = FreshScratchFolder("ext2_many_groups");
  std::string img = dir + "/groups.img";
  ASSERT_EQ(RunShell("mkdir '" + dir + "/src' && head -c 3000000 /dev/urandom > '" + dir + "/src/a.bin' && " +
                     "truncate -s 160M '" + img + "' && mke2fs -q -F -t ext4 -b 1024 -g 2048 " +
                     "-O 64bit,^resize_inode -E desc_size=1024 -d '" + dir + "/src' '" + img + "' && " +
                     "dumpe2fs '" + img + "' 2>/dev/null | sed -n 's/^  Free blocks: //p' | tr ',' '\\n' " +
                     "> '" + dir + "/free.txt'"),
            0);
  std::vector<bool> freeBlock(163840, false);
  std::ifstream ranges(dir + "/free.txt");
  std::string range;
  int groupsWithFreeBlocks = 0;
  while (std::getline(ranges, range)) {
    if (range.find_first_of("0123456789") == std::string::npos) continue;
    unsigned long first = 0, last = 0;
    int n = sscanf(range.c_str(), " %lu-%lu", &first, &last);
    ASSERT_GE(n, 1) << range;
    if (n == 1) last = first;
    ASSERT_LT(last, freeBlock.size());
    for (unsigned long b = first; b <= last; ++b) freeBlock[b] = true;
    ++groupsWithFreeBlocks;
  }
  ASSERT_GT(groupsWithFreeBlocks, 64);

  TestImage image;
  ASSERT_TRUE(image.Open(img));
  Ext2UsageMap* map = Ext2UsageNew();
  Ext2UsageInit(map);
  ASSERT_EQ(Ext2UsageOpen(map, image.handle, 0, 0), 0);
  const uint32_t sectors = uint32_t(freeBlock.size()) * 2;
  std::vector<uint8_t> bits(sectors / 8, 0);
  ASSERT_EQ(Ext2UsageIsUsed(map, 0, sectors, bits.data(), 0), 0);
  for (uint32_t block = 0; block < freeBlock.size(); ++block) {
    bool used = (bits[block / 4] >> (block % 4 * 2)) & 1;
    ASSERT_EQ(used, !freeBlock[block]) << "block " << block;
  }
  Ext2UsageClose(map);
  MemFree(map);
}

// Volumes made with mke2fs -O casefold and -O encrypt, as people have them,
// are detected and mounted (the usage map opens too).
TEST(Ext2Features, CasefoldAndEncryptVolumesAreRead) {
  for (const char* name : {"ext4-casefold", "ext4-encrypt"}) {
    SCOPED_TRACE(name);
    TestImage image;
    ASSERT_TRUE(image.Open(DataImagePath(name)));
    Ext2UsageMap* map = Ext2UsageNew();
    Ext2UsageInit(map);
    EXPECT_EQ(Ext2UsageOpen(map, image.handle, 0, 0), 0);
    Ext2UsageClose(map);
    MemFree(map);
    TestVolume volume;
    EXPECT_EQ(volume.Mount(image.handle, 0), 0);
  }
}

// A casefolded directory is listed linearly: names exactly as stored.
TEST(Ext2Features, CasefoldedNamesShowAsStored) {
  Opened o;
  OpenImage(DataImagePath("ext4-casefold"), &o);
  std::vector<std::string> names;
  for (const auto& [path, e] : o.tree) names.push_back(path);
  EXPECT_EQ(names, (std::vector<std::string>{"Folded", "Folded/MiXeD CaSe.BIN", "Folded/Stra\xC3\x9F" "e.txt",
                                             "Hello.txt", "lost+found"}));
  std::string got;
  ASSERT_EQ(ReadWholeFile(o.volume.volume, o.tree.at("Folded/MiXeD CaSe.BIN").inode, 4096, &got), 0);
  EXPECT_TRUE(got == Expected(5000, 9, {{0, 5000}}));
}

// Only inodes flagged encrypted are refused: their names and bytes are cipher
// text. They still list, with their sizes, in a directory that is not.
TEST(Ext2Features, EncryptedInodesAreRefused) {
  TestImage image;
  ASSERT_TRUE(image.Open(DataImagePath("ext4-encrypt")));
  TestVolume vol;
  ASSERT_EQ(vol.Mount(image.handle, 0), 0);
  std::vector<std::pair<std::string, ListedEntry>> root;
  ASSERT_EQ(ListDirectory(vol.volume, EXT2_ROOT_INODE, &root), 0);
  std::map<std::string, ListedEntry> byName(root.begin(), root.end());
  const ExpectedFile cases[] = {
      {"Hello.txt", 15, 0, "hello, encrypt\n"},
      {"Open.bin", 3000, 0, Expected(3000, 10, {{0, 3000}})},
      {"Secret.bin", 3000, ERR_UNSUPPORTED, ""},
      {"SecretLink", 9, ERR_UNSUPPORTED, ""},
      {"Empty.bin", 0, ERR_UNSUPPORTED, ""},
  };
  for (const ExpectedFile& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(byName.count(c.name), 1u);
    EXPECT_EQ(byName.at(c.name).size, c.size);
    std::string got;
    EXPECT_EQ(ReadWholeFile(vol.volume, byName.at(c.name).inode, 1000, &got), c.rc);
    EXPECT_TRUE(got == c.content);
  }
  // The encrypted directory lists nothing; reading it as a file fails the same way.
  ASSERT_EQ(byName.count("Secret"), 1u);
  uint64_t count = 5;
  EXPECT_EQ(Ext2ReadDirectory(vol.volume, byName.at("Secret").inode, nullptr, 0, &count), ERR_UNSUPPORTED);
  EXPECT_EQ(count, 0u);
  std::string got;
  EXPECT_EQ(ReadWholeFile(vol.volume, byName.at("Secret").inode, 1000, &got), ERR_UNSUPPORTED);
}

TEST(Ext2Dump, WritesTheFileToTheGivenPath) {
  Opened o;
  OpenImage(DataImagePath("ext2-blockmap"), &o);
  std::string out = std::string(MOX_TEST_TMP_DIR) + "/ext2_dump_holes.bin";
  ASSERT_EQ(Ext2TestDump(o.volume.volume, o.tree.at("Holes.bin").inode, out.c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == Expected(400000, 7, {{0, 1024}, {12288, 2048}, {307200, 1500}}));
  EXPECT_EQ(Ext2TestDump(o.volume.volume, o.tree.at("Holes.bin").inode, "/nonexistent-dir/x.bin"),
            ERR_CREATE_FILE_FAILED);
}
}  // namespace
