// The writers of the older sparse VMDK types: round trips on qemu-img-made
// and byte-built disks, read back through the reader and qemu-img, new
// tables for spans that had none, children filled from their parent, and
// failures on the way.
#include "image/legacy_vmdk_image.h"
#include "image/write/grain_map_write.h"
#include "image/write/legacy_vmdk_write.h"
#include "tests/image/vmdk_test_util.h"
#include "tests/image_write/write_test_util.h"

namespace {

// A fresh folder of the scratch area.
std::string Folder(const std::string& name) {
  // Deletes and recreates the folder so each test starts from an empty directory; a failed shell
  // step only records a failure and the path is still returned.
  std::string dir = Scratch(name);
  EXPECT_TRUE(RunShell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"));
  return dir;
}

// Runs qemu-img inside `dir`, so relative names in `args`, such as a backing file given with -b,
// resolve against that folder.
bool QemuCreate(const std::string& dir, const std::string& args) {
  return RunShell("cd '" + dir + "' && qemu-img create -q -f vmdk " + args);
}

// Device lines appended to the hand-written split descriptor.
const char kDdb[] =
    "ddb.virtualHWVersion = \"4\"\nddb.geometry.cylinders = \"2\"\nddb.geometry.heads = \"16\"\n"
    "ddb.geometry.sectors = \"63\"\nddb.adapterType = \"ide\"\n";

// The writes each round trip makes: in place, across grains and tables,
// zeros over nothing, the last sector of the disk.
template <typename WriteFn>
void TypicalWrites(WriteFn write, Bytes* model) {
  // With 64 KiB grains this lands in grain 0 (bytes 1000 to 3999); the next write touches the same
  // grain and must not add one.
  WriteAndModel(write, model, 1000, Pattern(1, 3000));
  WriteAndModel(write, model, 1000, Pattern(2, 100));  // the same grain again, in place
  // Spans bytes 33,484,432 to 33,624,431, which is grains 510 to 513; with 512 grains per table
  // (32 MiB), it crosses from table 0 into table 1.
  WriteAndModel(write, model, (32u << 20) - 70000, Pattern(3, 140000));
  // 200,000 zero bytes at 5 MiB, where neither this disk nor a parent holds data, so nothing
  // should be stored.
  WriteAndModel(write, model, 5u << 20, Bytes(200000, 0));
  WriteAndModel(write, model, model->size() - 512, Pattern(4, 512));
}

}  // namespace

TEST(LegacyVmdkWrite, MonolithicRoundTripWithQemu) {
  std::string dir = Folder("w-mono");
  ASSERT_TRUE(QemuCreate(dir, "-o subformat=monolithicSparse mono.vmdk 40M"));
  std::string path = dir + "/mono.vmdk";
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_LEGACY_VMDK_MONOLITHIC), 0);
  LegacyVmdkImage* r = RecordOf<LegacyVmdkImage>(img);
  // A freshly created qemu-img disk reads as all zeros, so the model can start zeroed instead of
  // being read back.
  Bytes model(40u << 20, 0);
  uint64_t sizeBefore = FileSizeOf(path);
  ASSERT_EQ(LegacyVmdkImageWriteEnable(r), 0);
  auto write = [&](uint64_t o, uint32_t n, const void* d) { return LegacyVmdkMonolithicImageWrite(r, o, n, d); };
  // Done before any data write: a whole grain of zeros over an absent grain must leave the file
  // size unchanged.
  WriteAndModel(write, &model, 5u << 20, Bytes(65536, 0));
  EXPECT_EQ(FileSizeOf(path), sizeBefore);  // zeros over nothing store nothing
  TypicalWrites(write, &model);
  // Six new 64 KiB grains in all: grain 0, grains 510 to 513 from the crossing write, and the
  // grain holding the last sector.
  EXPECT_EQ(FileSizeOf(path), sizeBefore + 6 * 65536);  // grains 0, 510 to 513 and the last
  uint8_t b = 0;
  // Offset equal to the disk size, so even a single byte lies past the end.
  EXPECT_EQ(write(model.size(), 1, &b), ERR_OUT_OF_RANGE);
  EXPECT_TRUE(DiskContents(img.h) == model);
  ExpectReopenedEquals(path.c_str(), IMG_LEGACY_VMDK_MONOLITHIC, model);
  EXPECT_TRUE(QemuRaw(path) == model) << "qemu-img reads another disk";
  // qemu-img check must also accept the tables and grains the writer added.
  EXPECT_TRUE(RunShell("qemu-img check -q '" + path + "'"));
}

TEST(LegacyVmdkWrite, SplitExtentsGetTablesWhereTheyHadNone) {
  // Two extents; only table 0 of the second exists.
  std::string dir = Folder("w-split");
  SparseExtentSpec a, c;
  a.capacity = 8192;
  a.grains[1] = PatternGrain(50);
  c.capacity = 70000;  // three tables
  c.allTables = false;
  c.grains[2] = PatternGrain(51);
  WriteWholeFile(dir + "/split-s001.vmdk", BuildSparseExtent(a));
  WriteWholeFile(dir + "/split-s002.vmdk", BuildSparseExtent(c));
  std::string descriptor = "version=1\nCID=fffffffe\nparentCID=ffffffff\ncreateType=\"twoGbMaxExtentSparse\"\n"
                           "RW 8192 SPARSE \"split-s001.vmdk\"\nRW 70000 SPARSE \"split-s002.vmdk\"\n" +
                           std::string(kDdb);
  std::string path = dir + "/split.vmdk";
  WriteWholeFile(path, Bytes(descriptor.begin(), descriptor.end()));
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_LEGACY_VMDK_SPLIT), 0);
  LegacyVmdkImage* r = RecordOf<LegacyVmdkImage>(img);
  ASSERT_EQ(r->pieceCount, 2u);
  ASSERT_EQ(r->pieces[1].map.directory[1], 0u);
  Bytes model = DiskContents(img.h);
  ASSERT_EQ(LegacyVmdkImageWriteEnable(r), 0);
  auto write = [&](uint64_t o, uint32_t n, const void* d) { return LegacyVmdkSplitImageWrite(r, o, n, d); };
  uint64_t secondSize = FileSizeOf(dir + "/split-s002.vmdk");
  // Covers the last 3000 bytes of the first extent (its grain 63) and the first 3000 of the
  // second, where only grain 2 was held, so both extents gain a grain.
  WriteAndModel(write, &model, 8192ull * 512 - 3000, Pattern(5, 6000));  // across the extents
  // 33 MiB into the second extent is grain 528, in table 1, which has no directory entry yet.
  WriteAndModel(write, &model, 8192ull * 512 + (33u << 20), Pattern(6, 1000));  // table 1 of the second
  // Two grains (0 and 528) plus 2 × 2048 bytes; a table of 512 four-byte entries takes 2048 bytes.
  EXPECT_EQ(FileSizeOf(dir + "/split-s002.vmdk"), secondSize + 2 * 65536 + 2 * 2048);
  EXPECT_NE(r->pieces[1].map.directory[1], 0u);
  EXPECT_TRUE(DiskContents(img.h) == model);
  ExpectReopenedEquals(path.c_str(), IMG_LEGACY_VMDK_SPLIT, model);
  EXPECT_TRUE(QemuRaw(path) == model) << "qemu-img reads another disk";
}

TEST(LegacyVmdkWrite, ChildrenStartNewGrainsFromTheParent) {
  std::string dir = Folder("w-child");
  ASSERT_TRUE(QemuCreate(dir, "-o subformat=monolithicSparse base.vmdk 40M"));
  // Give the parent some data first (through the writer itself).
  Bytes parentModel(40u << 20, 0);
  {
    Image base;
    ASSERT_EQ(ImageOpenAs(base.h, (dir + "/base.vmdk").c_str(), true, IMG_LEGACY_VMDK_MONOLITHIC), 0);
    LegacyVmdkImage* b = RecordOf<LegacyVmdkImage>(base);
    ASSERT_EQ(LegacyVmdkImageWriteEnable(b), 0);
    auto write = [&](uint64_t o, uint32_t n, const void* d) { return LegacyVmdkMonolithicImageWrite(b, o, n, d); };
    // Grains 0 to 2 of the parent get data.
    WriteAndModel(write, &parentModel, 0, Pattern(7, 3 * 65536));
    // (40 MiB << 20) >> 1 evaluates left to right to 20 MiB, so the parent also holds one grain in
    // the middle of the disk.
    WriteAndModel(write, &parentModel, 40u << 20 >> 1, Pattern(8, 65536));
  }
  // Snapshot of the parent's bytes, compared at the end to show child writes never reach it.
  Bytes parentFile = ReadWholeFile(dir + "/base.vmdk");
  ASSERT_TRUE(QemuCreate(dir, "-b base.vmdk -F vmdk -o subformat=monolithicSparse child.vmdk"));
  std::string path = dir + "/child.vmdk";
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_LEGACY_VMDK_MONOLITHIC_CHILD), 0);
  LegacyVmdkImage* r = RecordOf<LegacyVmdkImage>(img);
  // A child with no grains reads as its parent, so the model starts from the parent's contents.
  Bytes model = parentModel;
  ASSERT_EQ(LegacyVmdkImageWriteEnable(r), 0);
  uint64_t sizeBefore = FileSizeOf(path);
  auto write = [&](uint64_t o, uint32_t n, const void* d) {
    return LegacyVmdkMonolithicChildImageWrite(r, o, n, d);
  };
  // 50 bytes inside the parent's grain 1: the child's new grain must take the other 65,486 bytes
  // from the parent.
  WriteAndModel(write, &model, 65536 + 100, Pattern(9, 50));  // inside the parent's grain 1
  // The parent holds nothing at 10 MiB, so zeros need no child grain.
  WriteAndModel(write, &model, 10u << 20, Bytes(4096, 0));    // zeros over the parent's zeros
  // Only the grain from the first write has been added.
  EXPECT_EQ(FileSizeOf(path), sizeBefore + 65536);
  // The parent's grain 2 holds data, so zeros there must be stored or reads would fall through to
  // the parent's bytes.
  WriteAndModel(write, &model, 2 * 65536, Bytes(512, 0));  // zeros over the parent's data are stored
  EXPECT_EQ(FileSizeOf(path), sizeBefore + 2 * 65536);
  TypicalWrites(write, &model);
  EXPECT_TRUE(DiskContents(img.h) == model);
  ExpectReopenedEquals(path.c_str(), IMG_LEGACY_VMDK_MONOLITHIC_CHILD, model);
  EXPECT_TRUE(QemuRaw(path) == model) << "qemu-img reads another disk";
  EXPECT_TRUE(ReadWholeFile(dir + "/base.vmdk") == parentFile) << "the parent was written";

  // A split child over the same parent: its extent base moves the parent's
  // offsets along.
  SparseExtentSpec e1, e2;
  e1.capacity = 4096;
  // 40 × 2048 − 4096 sectors, so the two extents together match the parent's 40 MiB.
  e2.capacity = 40 * 2048 - 4096;
  WriteWholeFile(dir + "/sc-s001.vmdk", BuildSparseExtent(e1));
  WriteWholeFile(dir + "/sc-s002.vmdk", BuildSparseExtent(e2));
  std::string d = "version=1\nCID=1\nparentCID=2\ncreateType=\"twoGbMaxExtentSparse\"\n"
                  "parentFileNameHint=\"base.vmdk\"\nRW 4096 SPARSE \"sc-s001.vmdk\"\n"
                  "RW " + std::to_string(e2.capacity) + " SPARSE \"sc-s002.vmdk\"\n";
  WriteWholeFile(dir + "/sc.vmdk", Bytes(d.begin(), d.end()));
  Image split;
  ASSERT_EQ(ImageOpenAs(split.h, (dir + "/sc.vmdk").c_str(), true, IMG_LEGACY_VMDK_SPLIT_CHILD), 0);
  LegacyVmdkImage* s = RecordOf<LegacyVmdkImage>(split);
  ASSERT_EQ(LegacyVmdkImageWriteEnable(s), 0);
  Bytes splitModel = parentModel;
  auto splitWrite = [&](uint64_t o, uint32_t n, const void* d) { return LegacyVmdkSplitChildImageWrite(s, o, n, d); };
  WriteAndModel(splitWrite, &splitModel, (20u << 20) + 5, Pattern(10, 10));  // the parent's grain at 20 MiB
  // Five bytes at the end of the first extent and five at the start of the second.
  WriteAndModel(splitWrite, &splitModel, 4096 * 512 - 5, Pattern(11, 10));
  ExpectReopenedEquals((dir + "/sc.vmdk").c_str(), IMG_LEGACY_VMDK_SPLIT_CHILD, splitModel);
}

TEST(LegacyVmdkWrite, FailuresAreReported) {
  std::string dir = Folder("w-fail");
  ASSERT_TRUE(QemuCreate(dir, "-o subformat=monolithicSparse f.vmdk 40M"));
  std::string path = dir + "/f.vmdk";
  Bytes clean = ReadWholeFile(path);
  Bytes data = Pattern(12, 70000);
  // The 70,000 bytes from here cover grains 511 and 512, one in each of tables 0 and 1.
  const uint64_t at = (32u << 20) - 1000;  // grains in two tables
  for (int n = 1;; ++n) {
    // Each run restores the untouched file, so failure n starts from the same state.
    WriteWholeFile(path, clean);
    Image img;
    ASSERT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_LEGACY_VMDK_MONOLITHIC), 0);
    LegacyVmdkImage* r = RecordOf<LegacyVmdkImage>(img);
    ASSERT_EQ(LegacyVmdkImageWriteEnable(r), 0);
    int rc = 0;
    // The n-th host write fails; once n is past every write the call makes, the hook no longer
    // fires.
    bool fired = WithWriteFailure(n, [&] { rc = LegacySparseExtentWrite(&r->pieces[0], at, uint32_t(data.size()), data.data()); });
    if (!fired) {
      EXPECT_EQ(rc, 0);
      // At least six host writes come before the hook stops firing: each of the two grains writes
      // its data and two table entries.
      EXPECT_GT(n, 6);  // two grains, each: the grain and two table entries
      Image again;
      // A new record reads what actually reached the file, not the writer's caches.
      ASSERT_EQ(ImageOpenAs(again.h, path.c_str(), true, IMG_LEGACY_VMDK_MONOLITHIC), 0);
      Bytes got(data.size());
      ASSERT_EQ(ImageRead(again.h, at, uint32_t(got.size()), got.data()), 0);
      EXPECT_TRUE(got == data);
      break;
    }
    EXPECT_TRUE(rc == ERR_APPEND_FAILED || rc == ERR_WRITE_FAILED) << n << ": " << rc;
    // Bounds the loop in case the hook never stops firing.
    ASSERT_LT(n, 50);
  }
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_LEGACY_VMDK_MONOLITHIC), 0);
  LegacyVmdkImage* r = RecordOf<LegacyVmdkImage>(img);
  ASSERT_EQ(LegacyVmdkImageWriteEnable(r), 0);
  // Size taken after the loop's successful write; none of the failing calls below may grow the
  // file.
  uint64_t size = FileSizeOf(path);
  g_memAllocFailAfter = 1;
  // The first allocation, made for the grain buffer, fails before anything is written.
  EXPECT_EQ(LegacySparseExtentWrite(&r->pieces[0], 10u << 20, 10, data.data()), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  // A parent that holds data there, whose read fails.
  ASSERT_TRUE(QemuCreate(dir, "-o subformat=monolithicSparse p.vmdk 40M"));
  Image parent;
  ASSERT_EQ(ImageOpenAs(parent.h, (dir + "/p.vmdk").c_str(), true, IMG_LEGACY_VMDK_MONOLITHIC), 0);
  LegacyVmdkImage* p = RecordOf<LegacyVmdkImage>(parent);
  ASSERT_EQ(LegacyVmdkImageWriteEnable(p), 0);
  // Gives the parent a grain at 10 MiB, so the child write must read it to fill the new grain.
  ASSERT_EQ(LegacyVmdkMonolithicImageWrite(p, 10u << 20, 10, data.data()), 0);
  g_readAtFailAfter = 1;
  // The parent read is the first read and it fails; offset 0 is the base added to the parent's
  // offsets.
  EXPECT_EQ(LegacySparseExtentWriteWithParent(&r->pieces[0], parent.h, 0, 10u << 20, 10, data.data()),
            ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  // 40 MiB is the end of the only extent, so one byte there is out of range.
  EXPECT_EQ(LegacySparseExtentWrite(&r->pieces[0], 40u << 20, 1, data.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(FileSizeOf(path), size);
}
