/*
 * Checks the shared support helpers against small exact cases: ceiling division at the edges of
 * its range, the allocation failure hook, host file reads at and past the end, including a sparse
 * file larger than 2^31 bytes, and path and name helpers. The pointer array, chunk iterator and
 * bit map tests pin exact capacities, piece lengths and bit positions. File tests run in a fixture
 * whose helper writes files under MOX_TEST_TMP_DIR. The pointer array test arms the allocation
 * hook so that one reservation fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/bit_map.h"
#include "support/chunk_iterator.h"
#include "support/host_file.h"
#include "support/memory.h"
#include "support/ptr_array.h"
#include "support/test_seams.h"

TEST(Arithmetic, CeilDivAndPowers) {
  EXPECT_EQ(CeilDiv32(10, 4), 3u);
  EXPECT_EQ(CeilDiv32(0xFFFFFFFFu, 2), 0x80000000u);  // no wrap in a + b - 1
  EXPECT_EQ(CeilDiv32(0xFFFFFFFFu, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(CeilDiv64(0, 512), 0);
  EXPECT_EQ(CeilDiv64(1025, 512), 3);
  EXPECT_EQ(CeilDiv64(INT64_MAX, 2), INT64_MAX / 2 + 1);
  // Zero counts as a power of two here.
  EXPECT_TRUE(IsPowerOfTwo(0));
  EXPECT_TRUE(IsPowerOfTwo(4096));
  EXPECT_FALSE(IsPowerOfTwo(12));
  uint8_t z[4] = {0, 0, 0, 1};
  EXPECT_TRUE(IsAllZero(z, 0));
  // Only the first n bytes are checked: with 3 the trailing 1 lies outside the range.
  EXPECT_TRUE(IsAllZero(z, 3));
  EXPECT_FALSE(IsAllZero(z, 4));
}

TEST(Arithmetic, MemAllocFailureHook) {
  // With 2 only the second allocation fails; the third succeeds, so the hook fires once and then
  // disarms.
  g_memAllocFailAfter = 2;
  void* a = MemAlloc(8);
  void* b = MemAlloc(8);
  void* c = MemAlloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  MemFree(a);
  MemFree(c);
}

class HostFileTest : public ::testing::Test {
 protected:
  std::string dir_ = MOX_TEST_TMP_DIR;
  std::string Path(const char* name) { return dir_ + "/" + name; }
  // Writes the exact bytes in binary mode; an ASSERT failure here returns only from this helper.
  void Write(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};

TEST_F(HostFileTest, ReadAtBoundsAndSizes) {
  Write(Path("ten.bin"), "0123456789");
  FileHandle f;
  ASSERT_TRUE(FileOpen(Path("ten.bin").c_str(), true, &f));
  char buf[16] = {};
  EXPECT_TRUE(ReadAt(f, 2, 3, buf));
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_FALSE(ReadAt(f, 8, 3, buf));   // short read
  EXPECT_FALSE(ReadAt(f, 10, 1, buf));  // at the end
  // A zero-length read at the end succeeds while a one-byte read there fails; an offset of all
  // ones also fails.
  EXPECT_TRUE(ReadAt(f, 10, 0, buf));
  EXPECT_FALSE(ReadAt(f, ~0ull, 1, buf));
  uint64_t size = 0;
  EXPECT_TRUE(GetFileSize64(f, &size));
  EXPECT_EQ(size, 10u);
  FileClose(f);

  Write(Path("empty.bin"), "");
  ASSERT_TRUE(FileOpen(Path("empty.bin").c_str(), true, &f));
  EXPECT_TRUE(GetFileSize64(f, &size));
  EXPECT_EQ(size, 0u);
  FileClose(f);

  FileHandle untouched = nullptr;
  // A failed open leaves the handle untouched.
  EXPECT_FALSE(FileOpen(Path("missing.bin").c_str(), true, &untouched));
  EXPECT_EQ(untouched, nullptr);
}

TEST_F(HostFileTest, SizeByPathOfSparse3GiBFile) {
  std::string p = Path("big.bin");
  FILE* f = fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // ftruncate makes a 3 GiB file without writing data; its size is above 2^31, beyond a signed
  // 32-bit offset.
  ASSERT_EQ(ftruncate(fileno(f), 3221225472LL), 0);
  fclose(f);
  uint64_t size = 0;
  EXPECT_TRUE(GetFileSizeByPath(p.c_str(), &size));
  EXPECT_EQ(size, 3221225472ull);
  FileHandle h;
  ASSERT_TRUE(FileOpen(p.c_str(), true, &h));
  char c = 1;
  // The last byte, at offset 3221225471, comes from the unwritten region and reads as zero.
  EXPECT_TRUE(ReadAt(h, 3221225471ull, 1, &c));
  EXPECT_EQ(c, 0);
  FileClose(h);
  unlink(p.c_str());
}

TEST_F(HostFileTest, RegularOpenRefusesFifoAndDirectory) {
  std::string fifo = Path("fifo");
  // Removes any leftover FIFO so mkfifo can succeed.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FileHandle f = nullptr;
  EXPECT_FALSE(FileOpenRegular(fifo.c_str(), &f));  // must not block
  // A directory is refused too; only the regular file opens.
  EXPECT_FALSE(FileOpenRegular(dir_.c_str(), &f));
  Write(Path("reg.bin"), "x");
  EXPECT_TRUE(FileOpenRegular(Path("reg.bin").c_str(), &f));
  char c = 0;
  EXPECT_TRUE(ReadAt(f, 0, 1, &c));
  EXPECT_EQ(c, 'x');
  FileClose(f);
  unlink(fifo.c_str());
}

TEST(SplitPath, Table) {
  // The directory keeps its trailing slash and a dot inside it is ignored; the extension follows
  // the last dot of the base, so ".profile" has an empty base.
  struct Case { const char* path; const char* dir; const char* base; const char* ext; } cases[] = {
      {"/a.b/c", "/a.b/", "c", ""},
      {"x.tar.gz", "", "x.tar", "gz"},
      {".profile", "", "", "profile"},
      {"/dir/", "/dir/", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    char d[64], b[64], e[64];
    SplitPath(c.path, d, b, e);
    EXPECT_STREQ(d, c.dir) << c.path;
    EXPECT_STREQ(b, c.base) << c.path;
    EXPECT_STREQ(e, c.ext) << c.path;
  }
}

TEST(CompareNames, AsciiFoldingOnly) {
  // A third argument of true compares case-sensitively; false folds ASCII letters only.
  EXPECT_EQ(CompareNames("ABC", "abc", false), 0);
  EXPECT_NE(CompareNames("ABC", "abc", true), 0);
  EXPECT_LT(CompareNames("a", "b", false), 0);
  EXPECT_NE(CompareNames("I", "\xC4\xB1", false), 0);  // dotless i is not folded
  EXPECT_GT(CompareNames("abc", "ab", false), 0);
}

TEST(PtrArray, GrowthPolicy) {
  PtrArray a;
  PtrArrayInit(&a);
  ASSERT_TRUE(PtrArrayReserve(&a, 1));
  // The first reservation gives 16 slots, and the seventeenth push doubles this to 32.
  EXPECT_EQ(a.capacity, 16u);
  for (uintptr_t i = 0; i < 17; ++i) ASSERT_TRUE(PtrArrayPush(&a, reinterpret_cast<void*>(i)));
  EXPECT_EQ(a.capacity, 32u);
  EXPECT_EQ(PtrArrayLast(&a), reinterpret_cast<void*>(16));
  PtrArrayFree(&a);
  PtrArrayInit(&a);
  ASSERT_TRUE(PtrArrayReserve(&a, 1));
  ASSERT_TRUE(PtrArrayReserve(&a, 100));
  // From 16, a request for 100 doubles through 32 and 64 to 128.
  EXPECT_EQ(a.capacity, 128u);
  // A huge request fails or succeeds without looping or wrapping.
  g_memAllocFailAfter = 1;
  // With the hook armed the reservation fails and the capacity stays at 128.
  EXPECT_FALSE(PtrArrayReserve(&a, 0xFFFFFFFFu));
  EXPECT_EQ(a.capacity, 128u);
  PtrArrayFree(&a);
  EXPECT_EQ(a.items, nullptr);
}

TEST(ChunkIterator, Pieces) {
  ChunkIterator it;
  // Worked: chunks of 4096, start 4000 and length 200 give 4096 - 4000 = 96 bytes in chunk 0, then
  // the remaining 104 at the start of chunk 1.
  ChunkIteratorInit(&it, 4096, 4000, 200);
  EXPECT_EQ(it.chunkIndex, 0u);
  EXPECT_EQ(it.offsetInChunk, 4000u);
  EXPECT_EQ(it.pieceLength, 96u);
  ChunkIteratorNext(&it);
  EXPECT_EQ(it.chunkIndex, 1u);
  EXPECT_EQ(it.offsetInChunk, 0u);
  EXPECT_EQ(it.pieceLength, 104u);
  ChunkIteratorNext(&it);
  EXPECT_FALSE(ChunkIteratorHasMore(&it));

  // A zero length gives an empty first piece and no more pieces.
  ChunkIteratorInit(&it, 512, 1024, 0);
  EXPECT_EQ(it.pieceLength, 0u);
  EXPECT_FALSE(ChunkIteratorHasMore(&it));

  // A piece that exactly fills chunk 2 ends the walk after one step.
  ChunkIteratorInit(&it, 512, 1024, 512);
  EXPECT_EQ(it.pieceLength, 512u);
  EXPECT_EQ(ChunkIteratorPosition(&it), 1024u);
  ChunkIteratorNext(&it);
  EXPECT_FALSE(ChunkIteratorHasMore(&it));

  ChunkIteratorInit(&it, 512, 0, ~0ull);  // open-ended walk
  EXPECT_EQ(it.pieceLength, 512u);
  ChunkIteratorNext(&it);
  // With an all-ones length the walk still has more after the first 512 bytes.
  EXPECT_TRUE(ChunkIteratorHasMore(&it));

  ChunkIterator32 it32;
  // Start 250 in chunks of 100 is chunk 2 at offset 50, so the 100 bytes split into 50 and 50, the
  // second piece starting at 300.
  ChunkIterator32Init(&it32, 100, 250, 100);
  EXPECT_EQ(it32.chunkIndex, 2u);
  EXPECT_EQ(it32.pieceLength, 50u);
  ChunkIterator32Next(&it32);
  EXPECT_EQ(it32.pieceLength, 50u);
  EXPECT_EQ(ChunkIterator32Position(&it32), 300u);
}

TEST(BitMap, LsbAndMsbFirst) {
  // 0x42 holds both 0x02 and 0x40, so index 9 is set whether bits are counted from the low or the
  // high end of byte 1.
  uint8_t bits[2] = {0, 0x42};
  EXPECT_TRUE(TestBit(9, bits));
  EXPECT_TRUE(TestBitMsbFirst(9, bits));
  EXPECT_FALSE(TestBit(8, bits));
  SetBit(9, bits, false);
  // Clearing index 9 LSB-first removes 0x02 and leaves 0x40.
  EXPECT_EQ(bits[1], 0x40);
  SetBit(0, bits, true);
  EXPECT_EQ(bits[0], 1);
}
