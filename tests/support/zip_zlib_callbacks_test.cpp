// The zip reader's file callbacks and the zlib allocation callbacks.
#include <gtest/gtest.h>

#include <minizip/unzip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/memory.h"
#include "support/host_file.h"
#include "support/test_seams.h"
#include "support/zip_file_callbacks.h"
#include "support/zlib_alloc.h"

namespace {

// Creates the directory on every call and ignores failure when it already exists. The process id
// in each name keeps concurrent runs apart.
std::string TmpPath(const std::string& name) {
  mkdir(MOX_TEST_TMP_DIR, 0700);
  return std::string(MOX_TEST_TMP_DIR) + "/zipcb-" + std::to_string(getpid()) + "-" + name;
}

// A file of n bytes whose byte i is i mod 251.
std::string MakePatternFile(const std::string& name, size_t n) {
  std::string path = TmpPath(name);
  FILE* f = fopen(path.c_str(), "wb");
  // Byte 1000, for example, is 1000 - 3*251 = 247. A modulus of 251 makes a read from the wrong
  // offset show up as wrong bytes.
  for (size_t i = 0; i < n; ++i) fputc(int(i % 251), f);
  fclose(f);
  return path;
}

voidpf OpenRead(const std::string& path) {
  // Opens for reading an existing file, with no opaque value.
  return ZipFileStreamOpen(nullptr, path.c_str(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
}

}  // namespace

TEST(ZipFileCallbacks, TableHoldsTheSevenCallbacksAndNullOpaque) {
  zlib_filefunc_def table;
  // Fills the table with 0xAB first, so any field ZipFileFuncsFill leaves unset would fail its
  // check.
  memset(&table, 0xAB, sizeof table);
  ZipFileFuncsFill(&table);
  EXPECT_EQ(table.zopen_file, &ZipFileStreamOpen);
  EXPECT_EQ(table.zread_file, &ZipFileStreamRead);
  EXPECT_EQ(table.zwrite_file, &ZipFileStreamWrite);
  EXPECT_EQ(table.ztell_file, &ZipFileStreamTell);
  EXPECT_EQ(table.zseek_file, &ZipFileStreamSeek);
  EXPECT_EQ(table.zclose_file, &ZipFileStreamClose);
  EXPECT_EQ(table.zerror_file, &ZipFileStreamError);
  EXPECT_EQ(table.opaque, nullptr);
}

TEST(ZipFileCallbacks, ReadsAreCutAtTheEndOfTheFile) {
  std::string path = MakePatternFile("1050.bin", 1050);
  voidpf s = OpenRead(path);
  ASSERT_NE(s, nullptr);
  uint8_t buf[100];
  EXPECT_EQ(ZipFileStreamSeek(nullptr, s, 1000, ZLIB_FILEFUNC_SEEK_SET), 0);
  // Asks for 100 bytes at offset 1000; only 50 remain in a 1050-byte file.
  EXPECT_EQ(ZipFileStreamRead(nullptr, s, buf, 100), 50u);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(buf[i], (1000 + i) % 251);
  // The position advances by the bytes actually read.
  EXPECT_EQ(ZipFileStreamTell(nullptr, s), 1050);
  EXPECT_EQ(ZipFileStreamRead(nullptr, s, buf, 100), 0u);
  // A position far beyond the end reads nothing rather than wrapping.
  EXPECT_EQ(ZipFileStreamSeek(nullptr, s, 0xFFFFFFF0u, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(ZipFileStreamRead(nullptr, s, buf, 100), 0u);
  // Neither the short read nor the read at the end counts as an error.
  EXPECT_EQ(ZipFileStreamError(nullptr, s), 0);
  EXPECT_EQ(ZipFileStreamClose(nullptr, s), 0);
  unlink(path.c_str());
}

TEST(ZipFileCallbacks, SeekOrigins) {
  std::string path = MakePatternFile("seek.bin", 3000);
  voidpf s = OpenRead(path);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZipFileStreamSeek(nullptr, s, 0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(ZipFileStreamTell(nullptr, s), 3000);
  // With SEEK_END the offset counts back from the end: 3000 - 100 = 2900.
  EXPECT_EQ(ZipFileStreamSeek(nullptr, s, 100, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(ZipFileStreamTell(nullptr, s), 2900);
  // SEEK_CUR adds to the current position: 2900 + 50 = 2950.
  EXPECT_EQ(ZipFileStreamSeek(nullptr, s, 50, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(ZipFileStreamTell(nullptr, s), 2950);
  uint8_t b;
  EXPECT_EQ(ZipFileStreamRead(nullptr, s, &b, 1), 1u);
  // 2950 - 11*251 = 189.
  EXPECT_EQ(b, 2950 % 251);
  // An unknown origin leaves the position alone.
  EXPECT_EQ(ZipFileStreamSeek(nullptr, s, 7, 3), -1);
  // 2951, because the one-byte read above moved the position.
  EXPECT_EQ(ZipFileStreamTell(nullptr, s), 2951);
  // Counting back past the start of the file is refused, not wrapped.
  EXPECT_EQ(ZipFileStreamSeek(nullptr, s, 3001, ZLIB_FILEFUNC_SEEK_END), -1);
  // The refused seek sets the stream's error state.
  EXPECT_EQ(ZipFileStreamError(nullptr, s), -1);
  EXPECT_EQ(ZipFileStreamTell(nullptr, s), 2951);
  ZipFileStreamClose(nullptr, s);
  unlink(path.c_str());
}

TEST(ZipFileCallbacks, NullStreamsAndModes) {
  uint8_t b = 0;
  // Every callback given a null stream returns 0 bytes or -1.
  EXPECT_EQ(ZipFileStreamRead(nullptr, nullptr, &b, 1), 0u);
  EXPECT_EQ(ZipFileStreamWrite(nullptr, nullptr, &b, 1), 0u);
  EXPECT_EQ(ZipFileStreamTell(nullptr, nullptr), -1);
  EXPECT_EQ(ZipFileStreamSeek(nullptr, nullptr, 0, ZLIB_FILEFUNC_SEEK_SET), -1);
  EXPECT_EQ(ZipFileStreamClose(nullptr, nullptr), -1);
  EXPECT_EQ(ZipFileStreamError(nullptr, nullptr), -1);

  std::string path = MakePatternFile("modes.bin", 10);
  // Read-write filter without "existing" or "create" opens nothing.
  EXPECT_EQ(ZipFileStreamOpen(nullptr, path.c_str(), ZLIB_FILEFUNC_MODE_READWRITEFILTER), nullptr);
  // Plain read mode on a file that does not exist opens nothing.
  EXPECT_EQ(ZipFileStreamOpen(nullptr, TmpPath("missing.bin").c_str(), ZLIB_FILEFUNC_MODE_READ), nullptr);
  // Archives are only read: write and create modes open nothing and change nothing.
  EXPECT_EQ(ZipFileStreamOpen(nullptr, path.c_str(), ZLIB_FILEFUNC_MODE_EXISTING | ZLIB_FILEFUNC_MODE_READWRITEFILTER),
            nullptr);
  std::string created = TmpPath("created.zip");
  EXPECT_EQ(ZipFileStreamOpen(nullptr, created.c_str(), ZLIB_FILEFUNC_MODE_CREATE | ZLIB_FILEFUNC_MODE_WRITE), nullptr);
  // The open attempt did not create the file.
  EXPECT_NE(access(created.c_str(), F_OK), 0);
  voidpf readOnly = OpenRead(path);
  ASSERT_NE(readOnly, nullptr);
  // A write on a read-only stream writes nothing and sets the error state.
  EXPECT_EQ(ZipFileStreamWrite(nullptr, readOnly, &b, 1), 0u);
  EXPECT_EQ(ZipFileStreamError(nullptr, readOnly), -1);
  ZipFileStreamClose(nullptr, readOnly);

  // A failed allocation of the record closes the file and gives null.
  g_memAllocFailAfter = 1;
  // Only the record allocation is failed; the open must give null.
  EXPECT_EQ(OpenRead(path), nullptr);
  g_memAllocFailAfter = 0;
  unlink(path.c_str());
}

TEST(ZipFileCallbacks, FailedReadSetsTheErrorAndTheStreamStaysUsable) {
  std::string path = MakePatternFile("fail.bin", 600);
  voidpf s = OpenRead(path);
  ASSERT_NE(s, nullptr);
  uint8_t buf[16];
  // Makes the next underlying read fail once.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ZipFileStreamRead(nullptr, s, buf, 16), 0u);
  g_readAtFailAfter = 0;
  EXPECT_EQ(ZipFileStreamError(nullptr, s), -1);
  // The failed read left the position at 0, so the next read gets bytes 0 to 15, with buf[15]
  // equal to 15.
  EXPECT_EQ(ZipFileStreamTell(nullptr, s), 0);
  EXPECT_EQ(ZipFileStreamRead(nullptr, s, buf, 16), 16u);
  EXPECT_EQ(buf[15], 15);
  ZipFileStreamClose(nullptr, s);
  unlink(path.c_str());
}

TEST(ZipFileCallbacks, MinizipReadsAnArchiveThroughThem) {
  std::string zip = TmpPath("archive.zip");
  std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "z.writestr('stored.txt', b'hello from a stored member', compress_type=zipfile.ZIP_STORED)\n"
      "z.writestr('dir/deflated.bin', bytes((i*7)%256 for i in range(200000)), compress_type=zipfile.ZIP_DEFLATED)\n"
      "z.close()\n";
  std::string scriptPath = TmpPath("make_zip.py");
  FILE* f = fopen(scriptPath.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs(script.c_str(), f);
  fclose(f);
  // The paths are single-quoted for the shell. A nonzero exit skips the test instead of failing
  // it.
  if (system(("python3 '" + scriptPath + "' '" + zip + "'").c_str()) != 0) GTEST_SKIP() << "python3 not available";

  zlib_filefunc_def table;
  ZipFileFuncsFill(&table);
  // unzOpen2 opens the archive through the table, so every file access goes through the callbacks.
  unzFile z = unzOpen2(zip.c_str(), &table);
  ASSERT_NE(z, nullptr);
  unz_global_info info;
  ASSERT_EQ(unzGetGlobalInfo(z, &info), UNZ_OK);
  EXPECT_EQ(info.number_entry, 2u);

  ASSERT_EQ(unzLocateFile(z, "stored.txt", 1), UNZ_OK);
  ASSERT_EQ(unzOpenCurrentFile(z), UNZ_OK);
  char text[64] = {};
  // 26 is the member's length. The zeroed buffer supplies the terminator EXPECT_STREQ needs.
  EXPECT_EQ(unzReadCurrentFile(z, text, sizeof text), 26);
  EXPECT_STREQ(text, "hello from a stored member");
  EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK);

  ASSERT_EQ(unzLocateFile(z, "dir/deflated.bin", 1), UNZ_OK);
  unz_file_info fileInfo;
  ASSERT_EQ(unzGetCurrentFileInfo(z, &fileInfo, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
  EXPECT_EQ(fileInfo.uncompressed_size, 200000u);
  ASSERT_EQ(unzOpenCurrentFile(z), UNZ_OK);
  // 10 spare bytes keep a read longer than the member inside the buffer, where the count check
  // catches it.
  std::vector<uint8_t> data(200000 + 10);
  size_t got = 0;
  for (;;) {
    // 7001 does not divide 200000, so the last read is short: 28 full reads give 196028 bytes,
    // then 3972 remain.
    int n = unzReadCurrentFile(z, data.data() + got, 7001);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    got += size_t(n);
  }
  ASSERT_EQ(got, 200000u);
  // Same formula the script used for the member.
  for (size_t i = 0; i < got; ++i) ASSERT_EQ(data[i], (i * 7) % 256) << i;
  EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK);
  EXPECT_EQ(unzClose(z), UNZ_OK);

  // A file that is no archive is refused through the same callbacks.
  EXPECT_EQ(unzOpen2(scriptPath.c_str(), &table), nullptr);
  unlink(zip.c_str());
  unlink(scriptPath.c_str());
}

TEST(ZlibAlloc, AllocatesThroughMemAlloc) {
  void* p = ZlibAllocCallback(nullptr, 0, 16);
  // A count of 0 makes the product 0 bytes.
  EXPECT_NE(p, nullptr);  // whatever MemAlloc gives for 0 bytes
  ZlibFreeCallback(nullptr, p);
  p = ZlibAllocCallback(nullptr, 10, 100);
  ASSERT_NE(p, nullptr);
  // 10 * 100 gives a 1000-byte block, written in full.
  memset(p, 1, 1000);
  ZlibFreeCallback(nullptr, p);
  // A product beyond 32 bits is refused, never allocated short.
  EXPECT_EQ(ZlibAllocCallback(nullptr, 0x10000u, 0x10001u), nullptr);
  g_memAllocFailAfter = 1;
  EXPECT_EQ(ZlibAllocCallback(nullptr, 1, 1), nullptr);
  g_memAllocFailAfter = 0;
}

TEST(ZlibAlloc, InflateUsesTheProgramAllocator) {
  std::vector<uint8_t> plain(70000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t((i * 13) ^ (i >> 8));
  // compressBound gives an upper bound; compress then stores the actual packed length in
  // packedLength.
  uLongf packedLength = compressBound(uLong(plain.size()));
  std::vector<uint8_t> packed(packedLength);
  ASSERT_EQ(compress(packed.data(), &packedLength, plain.data(), uLong(plain.size())), Z_OK);

  std::vector<uint8_t> out(plain.size());
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  ZlibStreamUseProgramAlloc(&zs);
  EXPECT_EQ(zs.zalloc, &ZlibAllocCallback);
  EXPECT_EQ(zs.zfree, &ZlibFreeCallback);
  zs.next_in = packed.data();
  zs.avail_in = uInt(packedLength);
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  ASSERT_EQ(inflateInit(&zs), Z_OK);
  // The output buffer holds the whole result, so a single Z_FINISH call must reach the end of the
  // stream.
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(zs.total_out, plain.size());
  EXPECT_EQ(inflateEnd(&zs), Z_OK);
  EXPECT_TRUE(out == plain);

  // The first allocation of the stream failing is zlib's Z_MEM_ERROR.
  memset(&zs, 0, sizeof zs);
  ZlibStreamUseProgramAlloc(&zs);
  g_memAllocFailAfter = 1;
  // inflateInit's first allocation fails, and zlib reports it as Z_MEM_ERROR.
  EXPECT_EQ(inflateInit(&zs), Z_MEM_ERROR);
  g_memAllocFailAfter = 0;
}
