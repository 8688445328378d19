// The "COWD" writers: round trips through the reader and qemu-img, new
// tables and grains at the free sector, children filled from their parent,
// and the refusals that keep a write inside the file's structures.
#include <algorithm>

#include "image/cowd_image.h"
#include "image/write/cowd_write.h"
#include "image/write/grain_map_write.h"
#include "tests/image/cowd_test_util.h"
#include "tests/image_write/write_test_util.h"

namespace {

// A single file (type 7) of 8,192 sectors with 16-sector grains: one grain
// table, which qemu-img reads the same way.
CowdSpec SmallSingle() {
  CowdSpec s;
  s.sectors = 8192;
  s.grainSize = 16;
  s.rootCylinders = 8;
  s.rootHeads = 16;
  s.rootSectorsPerTrack = 63;
  for (uint32_t g : {0u, 3u, 300u}) s.grains[g] = PatternGrain(g + 10, 16);
  return s;
}

// qemu-img opens a "COWD" file only when the bytes at 512 hold "CID" and
// "parentCID" keys (they lie in the unused part of a header without parent).
Bytes QemuReadable(Bytes file) {
  PutText(file, 512, "CID=fffffffe\nparentCID=ffffffff\n");
  return file;
}

// Opens `path` as `type` and enables writing: the record, or null after a
// failed step (reported).
CowdImage* OpenWritable(Image* img, const std::string& path, int32_t type) {
  int rc = ImageOpenAs(img->h, path.c_str(), true, type);
  if (rc != 0) {
    ADD_FAILURE() << path << ": open " << rc;
    return nullptr;
  }
  CowdImage* r = RecordOf<CowdImage>(*img);
  if ((rc = CowdImageWriteEnable(r)) != 0) {
    ADD_FAILURE() << path << ": write enable " << rc;
    return nullptr;
  }
  return r;
}

uint32_t FreeSector(const std::string& path) {
  Bytes b = ReadWholeFile(path);
  return uint32_t(b[28] | b[29] << 8 | b[30] << 16 | uint32_t(b[31]) << 24);
}

}  // namespace

TEST(CowdWrite, SingleFileRoundTrip) {
  std::string path = WriteScratchFile("w-single.dsk", QemuReadable(BuildCowd(SmallSingle())));
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_COWD), 0);
  CowdImage* r = RecordOf<CowdImage>(img);
  Bytes model = DiskContents(img.h);
  uint64_t sizeBefore = FileSizeOf(path);
  // Without making the file writable first, nothing can be written.
  Bytes data = Pattern(1, 5000);
  EXPECT_NE(CowdImageWrite(r, 100, 5000, data.data()), 0);
  EXPECT_EQ(FileSizeOf(path), sizeBefore);
  ASSERT_EQ(CowdImageWriteEnable(r), 0);
  auto write = [&](uint64_t o, uint32_t n, const void* d) { return CowdImageWrite(r, o, n, d); };

  WriteAndModel(write, &model, 100, data);  // held grain 0, in place
  EXPECT_EQ(FileSizeOf(path), sizeBefore);
  Bytes zeros(20000, 0);
  WriteAndModel(write, &model, 10 * 8192, zeros);  // zeros over missing grains: nothing stored
  EXPECT_EQ(FileSizeOf(path), sizeBefore);
  WriteAndModel(write, &model, 5 * 8192 + 7, Pattern(2, 3 * 8192));  // grains 5 to 8, missing
  EXPECT_EQ(FileSizeOf(path), sizeBefore + 4 * 8192);
  WriteAndModel(write, &model, 3 * 8192 - 10, Pattern(3, 8192 + 20));  // held 3 and its neighbours
  WriteAndModel(write, &model, model.size() - 512, Pattern(4, 512));  // the last sector
  EXPECT_EQ(uint64_t(FreeSector(path)) * 512, FileSizeOf(path));

  uint8_t b = 1;
  EXPECT_EQ(CowdImageWrite(r, model.size() - 1, 2, &b), ERR_OUT_OF_RANGE);
  EXPECT_TRUE(DiskContents(img.h) == model);  // the same record, its caches kept in step
  ExpectReopenedEquals(path.c_str(), IMG_COWD, model);
  EXPECT_TRUE(QemuRaw(path) == model) << "qemu-img reads another disk";
}

TEST(CowdWrite, NewTableAtTheFreeSector) {
  // Two tables' worth of 128-sector grains; table 1 does not exist yet.
  CowdSpec s;
  s.sectors = 100000;
  s.rootHeads = 16;
  s.rootSectorsPerTrack = 63;
  s.grains[1] = PatternGrain(20);
  std::string path = WriteScratchFile("w-table.dsk", BuildCowd(s));
  Image img;
  CowdImage* r = OpenWritable(&img, path, IMG_COWD);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->pieces[0].map.directory[1], 0u);
  Bytes model = DiskContents(img.h);
  uint64_t sizeBefore = FileSizeOf(path);
  auto write = [&](uint64_t o, uint32_t n, const void* d) { return CowdImageWrite(r, o, n, d); };
  // Zeros where no table exists change nothing; data add a table and grains.
  WriteAndModel(write, &model, 33u << 20, Bytes(1u << 20, 0));
  EXPECT_EQ(FileSizeOf(path), sizeBefore);
  WriteAndModel(write, &model, (32u << 20) - 3000, Pattern(5, 70000));
  EXPECT_EQ(FileSizeOf(path), sizeBefore + 2048 + 3 * 65536);
  EXPECT_EQ(r->pieces[0].map.directory[1], sizeBefore / 512 + 128);  // after grain 511 of table 0
  EXPECT_EQ(uint64_t(FreeSector(path)) * 512, FileSizeOf(path));
  EXPECT_TRUE(DiskContents(img.h) == model);
  ExpectReopenedEquals(path.c_str(), IMG_COWD, model);
}

TEST(CowdWrite, SetWritesAcrossPieces) {
  // An "ide" set of three pieces (9,000,432 sectors).
  const uint32_t total = 9000432;
  std::vector<CowdSpec> pieces;
  for (uint32_t i = 0; i < 3; ++i) pieces.push_back(IdePiece(total, i, 3));
  pieces[1].grains[0] = PatternGrain(30);
  for (uint32_t i = 0; i < 3; ++i)
    WriteScratchFile(i ? "w-set-0" + std::to_string(i + 1) + ".vmdk" : "w-set.vmdk", BuildCowd(pieces[i]));
  Image img;
  CowdImage* r = OpenWritable(&img, Scratch("w-set.vmdk"), IMG_COWD_SET);
  ASSERT_NE(r, nullptr);
  const uint64_t pieceBytes = 4192256ull * 512;
  Bytes data = Pattern(6, 130000);  // ends inside the held grain 0 of piece 1
  ASSERT_EQ(CowdSetImageWrite(r, pieceBytes - 100000, uint32_t(data.size()), data.data()), 0);
  Bytes tail = Pattern(7, 4096);
  ASSERT_EQ(CowdSetImageWrite(r, uint64_t(total) * 512 - 4096, 4096, tail.data()), 0);
  EXPECT_EQ(CowdSetImageWrite(r, uint64_t(total) * 512 - 4096, 4097, tail.data()), ERR_OUT_OF_RANGE);

  Image again;
  ASSERT_EQ(ImageOpenAs(again.h, Scratch("w-set.vmdk").c_str(), true, IMG_COWD_SET), 0);
  Bytes got(data.size());
  ASSERT_EQ(ImageRead(again.h, pieceBytes - 100000, uint32_t(got.size()), got.data()), 0);
  EXPECT_TRUE(got == data);
  // The rest of the held grain of piece 1 is still there.
  Bytes held(65536);
  ASSERT_EQ(ImageRead(again.h, pieceBytes, 65536, held.data()), 0);
  Bytes expectHeld = pieces[1].grains[0];
  std::copy(data.begin() + 100000, data.end(), expectHeld.begin());
  EXPECT_TRUE(held == expectHeld);
  got.resize(4096);
  ASSERT_EQ(ImageRead(again.h, uint64_t(total) * 512 - 4096, 4096, got.data()), 0);
  EXPECT_TRUE(got == tail);
  EXPECT_EQ(uint64_t(FreeSector(Scratch("w-set-03.vmdk"))) * 512, FileSizeOf(Scratch("w-set-03.vmdk")));
}

TEST(CowdWrite, ChildrenStartNewGrainsFromTheParent) {
  CowdSpec base = SmallSingle();
  base.grainSize = 128;
  base.sectors = 4096;
  base.grains.clear();
  base.grains[0] = PatternGrain(40);
  base.grains[2] = PatternGrain(41);
  std::string basePath = WriteScratchFile("w-cbase.dsk", BuildCowd(base));
  Bytes baseFile = ReadWholeFile(basePath);
  CowdSpec child;
  child.flags = 18;
  child.sectors = 4096;
  child.parent = "w-cbase.dsk";
  child.parentGeneration = 1;
  child.grains[5] = PatternGrain(42);
  std::string path = WriteScratchFile("w-cchild.dsk", BuildCowd(child));
  Image img;
  CowdImage* r = OpenWritable(&img, path, IMG_COWD_CHILD);
  ASSERT_NE(r, nullptr);
  Bytes model = DiskContents(img.h);
  uint64_t sizeBefore = FileSizeOf(path);
  auto write = [&](uint64_t o, uint32_t n, const void* d) { return CowdChildImageWrite(r, o, n, d); };
  WriteAndModel(write, &model, 2 * 65536 + 1000, Pattern(8, 100));  // over the parent's grain 2
  WriteAndModel(write, &model, 1 * 65536, Bytes(4096, 0));           // zeros over the parent's zeros
  EXPECT_EQ(FileSizeOf(path), sizeBefore + 65536);
  WriteAndModel(write, &model, 0, Bytes(512, 0));  // zeros over the parent's data must be stored
  EXPECT_EQ(FileSizeOf(path), sizeBefore + 2 * 65536);
  EXPECT_TRUE(DiskContents(img.h) == model);
  ExpectReopenedEquals(path.c_str(), IMG_COWD_CHILD, model);
  EXPECT_TRUE(ReadWholeFile(basePath) == baseFile) << "the parent was written";

  // A set with a parent: the piece form with the parent and its base.
  CowdSpec setBase = base;
  std::string setBasePath = WriteScratchFile("w-sbase.dsk", BuildCowd(setBase));
  CowdSpec piece = child;
  piece.version = 3;
  piece.parent = "w-sbase.dsk";
  piece.grains.clear();
  WriteScratchFile("w-cset.vmdk", BuildCowd(piece));
  Image set;
  CowdImage* s = OpenWritable(&set, Scratch("w-cset.vmdk"), IMG_COWD_SET_CHILD);
  ASSERT_NE(s, nullptr);
  Bytes setModel = DiskContents(set.h);
  auto setWrite = [&](uint64_t o, uint32_t n, const void* d) { return CowdSetChildImageWrite(s, o, n, d); };
  WriteAndModel(setWrite, &setModel, 65536 - 50, Pattern(9, 100));
  ExpectReopenedEquals(Scratch("w-cset.vmdk").c_str(), IMG_COWD_SET_CHILD, setModel);
}

TEST(CowdWrite, RefusesWritesOutsideTheFile) {
  CowdLayout L;
  Bytes good = BuildCowd(SmallSingle(), &L);
  Bytes data = Pattern(10, 1000);
  struct Case {
    const char* why;
    size_t field;
    uint32_t value;
    uint64_t offset;  // where the write goes
  };
  const Case cases[] = {
      {"held grain beyond the end", size_t(L.tableSectors[0]) * 512 + 3 * 4, 0x00FFFFF0, 3 * 8192},
      {"held grain across the end", size_t(L.tableSectors[0]) * 512 + 3 * 4, uint32_t(good.size() / 512 - 8), 3 * 8192},
      {"free sector inside the file", 28, uint32_t(good.size() / 512 - 1), 9 * 8192},
      {"free sector on the directory", 28, 4, 9 * 8192},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    PutLe32(b, c.field, c.value);
    std::string path = WriteScratchFile("w-bad.dsk", b);
    Image img;
    CowdImage* r = OpenWritable(&img, path, IMG_COWD);
    ASSERT_NE(r, nullptr) << c.why;
    EXPECT_EQ(CowdImageWrite(r, c.offset, uint32_t(data.size()), data.data()), ERR_BAD_FORMAT) << c.why;
    EXPECT_TRUE(ReadWholeFile(path) == b) << c.why << ": the file changed";
  }
}

TEST(CowdWrite, FailuresAreReported) {
  std::string path = Scratch("w-fail.dsk");
  Bytes data = Pattern(11, 3 * 8192);
  // Every host write of a write that adds grains can fail; each failure is
  // reported, and once the hook no longer fires the write succeeds.
  for (int n = 1;; ++n) {
    WriteWholeFile(path, BuildCowd(SmallSingle()));
    Image img;
    CowdImage* r = OpenWritable(&img, path, IMG_COWD);
    ASSERT_NE(r, nullptr);
    int rc = 0;
    bool fired = WithWriteFailure(n, [&] { rc = CowdImageWrite(r, 2 * 8192 + 5, uint32_t(data.size()), data.data()); });
    if (!fired) {
      EXPECT_EQ(rc, 0);
      Bytes got(data.size());
      ASSERT_EQ(ImageRead(img.h, 2 * 8192 + 5, uint32_t(got.size()), got.data()), 0);
      EXPECT_TRUE(got == data);
      EXPECT_GT(n, 4);  // two new grains, each: grain, free sector, table entry
      break;
    }
    EXPECT_TRUE(rc == ERR_APPEND_FAILED || rc == ERR_WRITE_FAILED) << n << ": " << rc;
    ASSERT_LT(n, 50);
  }
  // A failed allocation of the grain buffer, and a failed read of the parent.
  WriteWholeFile(path, BuildCowd(SmallSingle()));
  Image img;
  CowdImage* r = OpenWritable(&img, path, IMG_COWD);
  ASSERT_NE(r, nullptr);
  g_memAllocFailAfter = 1;
  EXPECT_EQ(CowdPieceWrite(&r->pieces[0], 9 * 8192, 100, data.data()), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  Image parent;
  ASSERT_EQ(ImageOpenAs(parent.h, WriteScratchFile("w-fparent.dsk", BuildCowd(SmallSingle())).c_str(), true, IMG_COWD),
            0);
  g_readAtFailAfter = 1;
  EXPECT_EQ(CowdChildPieceWrite(&r->pieces[0], parent.h, 0, 9 * 8192, 100, data.data()), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  EXPECT_EQ(FileSizeOf(path), BuildCowd(SmallSingle()).size());
}
