// Raw-based hard-disk and floppy image types: each built from a real FAT disk
// made by mtools plus the header its format describes, read back byte for
// byte, and found both by its file-name extension and by the probe.
#include <map>

#include "image/floppy_geometry.h"
#include "support/test_seams.h"
#include "tests/image/image_test_util.h"

namespace {

struct Built {
  std::string path;  // the image file, made once per process
  Bytes disk;        // what reading the whole virtual disk must give
  ImageGeometry geometry;
};

Bytes HdiHeader(uint32_t dataSize, uint32_t bps, uint32_t spt, uint32_t heads, uint32_t cylinders) {
  Bytes h(4096, 0);
  PutLe32(h, 8, 4096);
  PutLe32(h, 12, dataSize);
  PutLe32(h, 16, bps);
  PutLe32(h, 20, spt);
  PutLe32(h, 24, heads);
  PutLe32(h, 28, cylinders);
  return h;
}

// The first 512 bytes of an NHD header; the data follow at headerSize.
Bytes NhdHeader(uint32_t headerSize, uint32_t cylinders, uint16_t heads, uint16_t spt, uint16_t bps) {
  Bytes h(512, 0);
  PutText(h, 0, "T98HDDIMAGE.R0");
  PutLe32(h, 272, headerSize);
  PutLe32(h, 276, cylinders);
  PutLe16(h, 280, heads);
  PutLe16(h, 282, spt);
  PutLe16(h, 284, bps);
  return h;
}

Bytes Hdd100Header(uint16_t bps, uint8_t spt, uint8_t heads, uint16_t cylinders) {
  Bytes h(220, 0);
  PutText(h, 0, "VHD1.00");
  PutLe16(h, 142, bps);
  h[144] = spt;
  h[145] = heads;
  PutLe16(h, 146, cylinders);
  return h;
}

Bytes NfdHeader(const char* signature, uint32_t size, uint32_t headerSize, uint8_t heads) {
  Bytes h(size, 0);
  PutText(h, 0, signature);
  PutLe32(h, 272, headerSize);
  h[277] = heads;
  return h;
}

Built HeaderPlusDisk(const char* name, const Bytes& header, const Bytes& disk, ImageGeometry g) {
  Built b{Scratch(name), disk, g};
  WriteWholeFile(b.path, Concat(header, disk));
  return b;
}

Built BuildHdi() {
  Bytes disk = MakeFatDisk(64 * 8 * 17, 8, 17);  // 4,456,448 bytes: a hard disk
  return HeaderPlusDisk("src.hdi", HdiHeader(uint32_t(disk.size()), 512, 17, 8, 64), disk, {8704, 8, 17, 512});
}

Built BuildThd() {
  // 64 cylinders of 8 x 33 sectors of 256 bytes; the bytes are a FAT disk.
  Bytes disk = MakeFatDisk(64 * 132, 8, 33);
  Bytes h(256, 0x5A);
  PutLe32(h, 0, 64);
  return HeaderPlusDisk("src.thd", h, disk, {64 * 264, 8, 33, 256});
}

Built BuildNhd() {
  Bytes disk = MakeFatDisk(64 * 8 * 17, 8, 17);
  return HeaderPlusDisk("src.nhd", NhdHeader(512, 64, 8, 17, 512), disk, {8704, 8, 17, 512});
}

Built BuildHdd100() {
  Bytes disk = MakeFatDisk(64 * 8 * 17, 8, 17);
  return HeaderPlusDisk("src.hdd", Hdd100Header(512, 17, 8, 64), disk, {8704, 8, 17, 512});
}

Built BuildRaw66M() {
  // mformat writes only what FAT needs into the sparse file, so this stays
  // small on disk; the file's last 3,670,016 bytes are not part of the disk.
  Built b{Scratch("src66m.img"), Bytes(), {128000, 8, 20, 512}};
  std::string text = Scratch("hello66.txt");
  WriteWholeFile(text, Bytes(100000, 'x'));
  std::string cmd = "rm -f '" + b.path + "' && truncate -s 69206016 '" + b.path + "' && mformat -i '" + b.path +
                    "' -T 128000 -h 8 -s 20 -v MOXTEST :: && mcopy -i '" + b.path + "' '" + text + "' ::BIG.TXT";
  if (!RunShell(cmd)) ADD_FAILURE() << cmd;
  FILE* f = fopen(b.path.c_str(), "r+b");
  if (f) {
    fseek(f, 69206016 - 4096, SEEK_SET);
    Bytes tail(4096, 0xEE);
    fwrite(tail.data(), 1, tail.size(), f);
    fclose(f);
  }
  b.disk = ReadWholeFile(b.path);
  b.disk.resize(65536000);
  return b;
}

Built BuildRawHn() {
  Bytes disk = MakeFatDisk(20480, 64, 32);  // 10 MiB
  return HeaderPlusDisk("src.h3", Bytes(), disk, {20480, 64, 32, 512});
}

Built BuildFdi() {
  Bytes disk = MakeFatDisk(2880, 2, 18);
  return HeaderPlusDisk("src.fdi", HdiHeader(uint32_t(disk.size()), 512, 18, 2, 80), disk, {2880, 2, 18, 512});
}

Built BuildNfdR0() {
  Bytes disk = MakeFatDisk(2880, 2, 18);
  return HeaderPlusDisk("src.nfd", NfdHeader("T98FDDIMAGE.R0", 68112, 68112, 2), disk, {2880, 2, 18, 512});
}

Built BuildNfdR1() {
  Bytes disk = MakeFatDisk(1440, 2, 9);
  return HeaderPlusDisk("src1.nfd", NfdHeader("T98FDDIMAGE.R1", 960, 960, 2), disk, {1440, 2, 9, 512});
}

Built BuildRaw512K() {
  // Only the first 262,144 bytes of the 524,288-byte file are the disk.
  Built b{Scratch("src.rom"), MakeFatDisk(512, 2, 8), {512, 2, 8, 512}};
  WriteWholeFile(b.path, Concat(b.disk, Bytes(262144, 0xA5)));
  return b;
}

struct FormatCase {
  const char* name;
  const char* extension;
  int32_t type;
  bool foundByProbe;
  Built (*build)();
};

const FormatCase kCases[] = {
    {"Hdi", "hdi", IMG_HDI, true, BuildHdi},
    {"Thd", "thd", IMG_THD, true, BuildThd},
    {"Nhd", "nhd", IMG_NHD, true, BuildNhd},
    {"Hdd100", "hdd", IMG_HDD100, true, BuildHdd100},
    {"Raw66M", "img", IMG_RAW_66M, true, BuildRaw66M},
    {"RawHn", "h3", IMG_RAW_HN, false, BuildRawHn},
    {"Fdi", "fdi", IMG_FDI, true, BuildFdi},
    {"NfdR0", "nfd", IMG_NFD_R0, true, BuildNfdR0},
    {"NfdR1", "NFD", IMG_NFD_R1, true, BuildNfdR1},
    {"Raw512K", "rom", IMG_RAW_512K, true, BuildRaw512K},
};

// Each case's image, made on first use in this process.
const Built& Get(const FormatCase& c) {
  static std::map<std::string, Built> made;
  auto it = made.find(c.name);
  if (it == made.end()) it = made.emplace(c.name, c.build()).first;
  return it->second;
}

// Another name for the same file (a hard link), or a sparse copy cut or
// extended by `delta` bytes.
std::string NameAs(const Built& b, const std::string& name) {
  std::string path = Scratch(name);
  unlink(path.c_str());
  EXPECT_EQ(link(b.path.c_str(), path.c_str()), 0) << path;
  return path;
}

std::string ResizedCopy(const Built& b, int64_t delta) {
  std::string path = Scratch("resized.bin");
  EXPECT_TRUE(RunShell("cp --sparse=always '" + b.path + "' '" + path + "'"));
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(truncate(path.c_str(), off_t(st.st_size + delta)), 0);
  return path;
}

class HeaderedFormat : public ::testing::TestWithParam<FormatCase> {};

// Opens by detection; `full` compares the whole disk, otherwise its first
// and last 64 KiB.
void ExpectOpensAs(const std::string& path, int32_t type, const Built& b, bool full = true) {
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0) << path;
  EXPECT_EQ(img.h->type, type);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, b.geometry.totalSectors);
  EXPECT_EQ(g.heads, b.geometry.heads);
  EXPECT_EQ(g.sectorsPerTrack, b.geometry.sectorsPerTrack);
  EXPECT_EQ(g.bytesPerSector, b.geometry.bytesPerSector);
  if (full) {
    ExpectDiskEquals(img.h, b.disk);
    return;
  }
  size_t n = b.disk.size() < 65536 ? b.disk.size() : 65536;
  Bytes got(n);
  ASSERT_EQ(ImageRead(img.h, 0, uint32_t(n), got.data()), 0);
  EXPECT_EQ(0, memcmp(got.data(), b.disk.data(), n));
  ASSERT_EQ(ImageRead(img.h, b.disk.size() - n, uint32_t(n), got.data()), 0);
  EXPECT_EQ(0, memcmp(got.data(), b.disk.data() + b.disk.size() - n, n));
}

TEST_P(HeaderedFormat, ReadsLikeItsSourceDiskByExtension) {
  const FormatCase& c = GetParam();
  const Built& b = Get(c);
  ASSERT_FALSE(b.disk.empty());
  ExpectOpensAs(NameAs(b, std::string("disk.") + c.extension), c.type, b);
}

TEST_P(HeaderedFormat, FoundByProbeUnderAnUnknownExtension) {
  const FormatCase& c = GetParam();
  const Built& b = Get(c);
  std::string path = NameAs(b, "disk.bin");
  if (c.foundByProbe) {
    ExpectOpensAs(path, c.type, b, false);
  } else {
    Image img;
    EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_OUT_OF_RANGE);
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  // Opening as exactly this type works whatever the name.
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, path.c_str(), true, c.type), 0);
  EXPECT_EQ(img.h->type, c.type);
}

// A size one byte off is "not this format" (never a read past the end).
TEST_P(HeaderedFormat, TruncatedOrExtendedFileIsRefused) {
  const FormatCase& c = GetParam();
  const Built& b = Get(c);
  for (int64_t delta : {-1, 1}) {
    std::string path = ResizedCopy(b, delta);
    Image img;
    int rc = ImageOpenAs(img.h, path.c_str(), true, c.type);
    EXPECT_NE(rc, 0) << "delta " << delta;
    EXPECT_NE(rc, ERR_OPEN_FAILED);
    EXPECT_EQ(img.h->type, IMG_NONE);
    EXPECT_EQ(img.h->record, nullptr);
  }
}

TEST_P(HeaderedFormat, MissingFileEndsDetectionWithOpenFailed) {
  const FormatCase& c = GetParam();
  Image img;
  std::string path = Scratch(std::string("missing.") + c.extension);
  EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, c.type), ERR_OPEN_FAILED);
  EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_OPEN_FAILED);
  EXPECT_EQ(img.h->type, IMG_NONE);
}

TEST_P(HeaderedFormat, AllocationFailureLeavesHandleEmpty) {
  const FormatCase& c = GetParam();
  const Built& b = Get(c);
  for (int n = 1; n <= 3; ++n) {
    Image img;
    g_memAllocFailAfter = n;
    int rc = ImageOpenAs(img.h, b.path.c_str(), true, c.type);
    bool hookFired = g_memAllocFailAfter == 0;
    g_memAllocFailAfter = 0;
    if (!hookFired) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, ERR_NO_MEMORY);
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
}

TEST_P(HeaderedFormat, FailedHostReadIsReadFailed) {
  const FormatCase& c = GetParam();
  const Built& b = Get(c);
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, b.path.c_str(), true, c.type), 0);
  uint8_t buf[512];
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 0, sizeof buf, buf), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  EXPECT_EQ(ImageRead(img.h, 0, sizeof buf, buf), 0);
  EXPECT_EQ(0, memcmp(buf, b.disk.data(), sizeof buf));
  // During the open, a failed header read is ERR_READ_FAILED for the headered types.
  Image other;
  g_readAtFailAfter = 1;
  int rc = ImageOpenAs(other.h, b.path.c_str(), true, c.type);
  g_readAtFailAfter = 0;
  bool headerless = c.type == IMG_RAW_66M || c.type == IMG_RAW_HN || c.type == IMG_RAW_512K;
  EXPECT_EQ(rc, headerless ? 0 : ERR_READ_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Types, HeaderedFormat, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// ---- single-format corner cases ----

int OpenAsBytes(const Bytes& file, int32_t type, ImageGeometry* g = nullptr, const char* name = "corner.bin") {
  std::string path = Scratch(name);
  WriteWholeFile(path, file);
  Image img;
  int rc = ImageOpenAs(img.h, path.c_str(), true, type);
  if (rc == 0 && g) *g = img.Geometry();
  return rc;
}

// Data sizes around the floppy/hard-disk limit of 4,121,439 bytes, with
// 128-byte sectors (the closest sane steps): one side is FDI, the other HDI.
TEST(HdiFdiBoundary, DataSizeDecidesBetweenFloppyAndHardDisk) {
  for (uint32_t cylinders : {32198u, 32199u}) {
    uint32_t data = cylinders * 128;
    Bytes file = Concat(HdiHeader(data, 128, 1, 1, cylinders), Bytes(data, 0x11));
    bool floppy = data <= 4121439;
    EXPECT_EQ(OpenAsBytes(file, IMG_FDI), floppy ? 0 : ERR_BAD_FORMAT) << data;
    EXPECT_EQ(OpenAsBytes(file, IMG_HDI), floppy ? ERR_BAD_FORMAT : 0) << data;
    Image img;
    ASSERT_EQ(ImageOpen(img.h, Scratch("corner.bin").c_str(), true), 0);
    EXPECT_EQ(img.h->type, floppy ? IMG_FDI : IMG_HDI);
  }
}

TEST(HdiFdiHeader, InsaneGeometryIsRefused) {
  struct Case {
    uint32_t bps, spt, heads, cylinders;
  } cases[] = {
      {520, 1, 1, 100},    // not a power of two
      {64, 1, 1, 100},     // below 128
      {8192, 1, 1, 100},   // above 4096
      {512, 0, 1, 100},    // no sectors per track
      {512, 1, 0, 100},    // no heads
  };
  for (const Case& c : cases) {
    uint32_t data = c.bps * c.spt * c.heads * c.cylinders;
    Bytes file = Concat(HdiHeader(data, c.bps, c.spt, c.heads, c.cylinders), Bytes(data, 0));
    EXPECT_EQ(OpenAsBytes(file, IMG_FDI), ERR_BAD_FORMAT) << c.bps << " " << c.spt << " " << c.heads;
    EXPECT_EQ(OpenAsBytes(file, IMG_HDI), ERR_BAD_FORMAT);
  }
  // A product that only matches the data size after wrapping in 64 bits.
  Bytes wrap = HdiHeader(0, 512, 0x80000000u, 0x80000000u, 4);
  EXPECT_EQ(OpenAsBytes(wrap, IMG_FDI), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsBytes(wrap, IMG_HDI), ERR_BAD_FORMAT);
}

TEST(HdiFdiHeader, AllZeroHeaderIsRefused) {
  Bytes zeros(4096, 0);
  EXPECT_EQ(OpenAsBytes(zeros, IMG_FDI), ERR_BAD_FORMAT);
  // Header size in place, everything else zero: a disk of nothing.
  Bytes empty(4096, 0);
  PutLe32(empty, 8, 4096);
  EXPECT_EQ(OpenAsBytes(empty, IMG_FDI), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsBytes(empty, IMG_HDI), ERR_BAD_FORMAT);
  Image img;
  EXPECT_EQ(ImageOpen(img.h, Scratch("corner.bin").c_str(), true), ERR_OUT_OF_RANGE);
}

TEST(HdiHeader, ShortFileIsReadFailed) {
  Bytes file(20, 0);
  EXPECT_EQ(OpenAsBytes(file, IMG_HDI), ERR_READ_FAILED);
}

TEST(Thd, ZeroCylindersOpensAsEmptyDisk) {
  ImageGeometry g{};
  Bytes file(256, 0);
  std::string path = Scratch("empty.thd");
  WriteWholeFile(path, file);
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_THD);
  g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 0u);
  uint8_t b;
  EXPECT_EQ(ImageRead(img.h, 0, 1, &b), ERR_OUT_OF_RANGE);
}

TEST(Nhd, SignatureAndGeometryChecks) {
  Bytes data(8 * 17 * 512 * 2, 0x33);
  EXPECT_EQ(OpenAsBytes(Concat(NhdHeader(512, 2, 8, 17, 512), data), IMG_NHD), 0);
  Bytes badSig = Concat(NhdHeader(512, 2, 8, 17, 512), data);
  badSig[13] = '1';  // "T98HDDIMAGE.R1"
  EXPECT_EQ(OpenAsBytes(badSig, IMG_NHD), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsBytes(Concat(NhdHeader(512, 2, 8, 17, 500), Bytes(8 * 17 * 500 * 2, 0)), IMG_NHD),
            ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsBytes(Concat(NhdHeader(512, 2, 0, 17, 512), Bytes()), IMG_NHD), ERR_BAD_FORMAT);
  // A header size beyond the file: no wrap of file size - header size.
  EXPECT_EQ(OpenAsBytes(NhdHeader(0xFFFFFF00u, 0, 8, 17, 512), IMG_NHD), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsBytes(Concat(NhdHeader(600, 2, 8, 17, 512), data), IMG_NHD), ERR_BAD_FORMAT);
  // A header that is shorter than the 512 bytes read.
  EXPECT_EQ(OpenAsBytes(Bytes(300, 0), IMG_NHD), ERR_READ_FAILED);
}

// Creates a sparse file of `size` bytes starting with `head`; false when the
// host file system cannot hold such a file.
bool MakeSparse(const std::string& path, const Bytes& head, uint64_t size) {
  WriteWholeFile(path, head);
  return truncate(path.c_str(), off_t(size)) == 0;
}

// Totals that need more than 32 bits are refused instead of being cut to
// their low 32 bits (which would give a small, wrong disk).
TEST(Nhd, TotalSectorsBeyond32BitsAreRefused) {
  // 16 heads x 64 sectors x (2^22 + 1) cylinders = 2^32 + 1024 sectors of 128 bytes.
  uint32_t cylinders = (1u << 22) + 1;
  Bytes head = NhdHeader(512, cylinders, 16, 64, 128);
  uint64_t size = 512 + (uint64_t(1) << 32 | 1024) * 128;
  std::string path = Scratch("huge.nhd");
  if (!MakeSparse(path, head, size)) GTEST_SKIP() << "no sparse file of " << size << " bytes here";
  Image img;
  EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_NHD), ERR_BAD_FORMAT);
  EXPECT_EQ(img.h->type, IMG_NONE);
  unlink(path.c_str());
}

TEST(RawHn, TotalSectorsBeyond32BitsAreRefused) {
  uint64_t size = ((uint64_t(1) << 32) + 2048) * 512;  // a multiple of 1 MiB
  std::string path = Scratch("huge.h0");
  if (!MakeSparse(path, Bytes(512, 0), size)) GTEST_SKIP() << "no sparse file of " << size << " bytes here";
  Image img;
  EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_RAW_HN), ERR_BAD_FORMAT);
  EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_OUT_OF_RANGE);
  unlink(path.c_str());
}

TEST(RawHn, TenMebibyteFileGeometry) {
  ImageGeometry g{};
  ASSERT_EQ(OpenAsBytes(Bytes(10 * 1048576, 0), IMG_RAW_HN, &g, "disk.h3"), 0);
  EXPECT_EQ(g.totalSectors, 20480u);
  EXPECT_EQ(g.heads, 64u);
  EXPECT_EQ(g.sectorsPerTrack, 32u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_EQ(OpenAsBytes(Bytes(1048576 + 512, 0), IMG_RAW_HN), ERR_BAD_FORMAT);
}

TEST(Raw66M, ExactlySixtySixMebibytesIsThatType) {
  std::string path = Scratch("big.img");
  ASSERT_TRUE(MakeSparse(path, Bytes(512, 0x42), 69206016));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_RAW_66M);
  uint8_t b[2];
  EXPECT_EQ(ImageRead(img.h, 65535999, 1, b), 0);
  EXPECT_EQ(ImageRead(img.h, 65535999, 2, b), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageRead(img.h, 65536000, 1, b), ERR_OUT_OF_RANGE);
  ASSERT_TRUE(MakeSparse(path, Bytes(512, 0x42), 69206016 + 512));
  Image other;
  EXPECT_EQ(ImageOpen(other.h, path.c_str(), true), ERR_OUT_OF_RANGE);
}

TEST(Hdd100, SignatureAndSizeChecks) {
  Bytes data(8 * 17 * 512 * 3, 0x44);
  EXPECT_EQ(OpenAsBytes(Concat(Hdd100Header(512, 17, 8, 3), data), IMG_HDD100), 0);
  Bytes bad = Concat(Hdd100Header(512, 17, 8, 3), data);
  bad[7] = ' ';  // signature without its zero byte
  EXPECT_EQ(OpenAsBytes(bad, IMG_HDD100), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsBytes(Concat(Hdd100Header(300, 17, 8, 3), Bytes(300 * 17 * 8 * 3, 0)), IMG_HDD100),
            ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsBytes(Concat(Hdd100Header(512, 0, 8, 3), data), IMG_HDD100), ERR_BAD_FORMAT);
}

TEST(Nfd, HeaderChecks) {
  Bytes floppy(1474560, 0x21);
  // Header size 0x120: the data follow at byte 288 (the 68,112-byte header
  // read covers part of the data).
  ImageGeometry g{};
  Bytes file = Concat(NfdHeader("T98FDDIMAGE.R0", 288, 288, 2), floppy);
  ASSERT_EQ(OpenAsBytes(file, IMG_NFD_R0, &g), 0);
  EXPECT_EQ(g.totalSectors, 2880u);
  EXPECT_EQ(g.sectorsPerTrack, 18u);
  std::string path = Scratch("corner.bin");
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_NFD_R0), 0);
  uint8_t b[4];
  ASSERT_EQ(ImageRead(img.h, 0, 4, b), 0);
  EXPECT_EQ(b[0], 0x21);

  EXPECT_EQ(OpenAsBytes(Concat(NfdHeader("T98FDDIMAGE.R0", 288, 288, 1), floppy), IMG_NFD_R0), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsBytes(Concat(NfdHeader("T98FDDIMAGE.R1", 960, 960, 1), floppy), IMG_NFD_R1), ERR_BAD_FORMAT);
  // A data size that is no floppy size.
  EXPECT_EQ(OpenAsBytes(Concat(NfdHeader("T98FDDIMAGE.R1", 960, 960, 2), Bytes(1474561, 0)), IMG_NFD_R1),
            ERR_BAD_FORMAT);
  // Header size beyond the file.
  EXPECT_EQ(OpenAsBytes(Concat(NfdHeader("T98FDDIMAGE.R1", 960, 0x7FFFFFFF, 2), floppy), IMG_NFD_R1),
            ERR_BAD_FORMAT);
  // Type 28 reads a 68,112-byte header, type 29 only 960 bytes.
  Bytes shortR0 = NfdHeader("T98FDDIMAGE.R0", 60000, 288, 2);
  EXPECT_EQ(OpenAsBytes(shortR0, IMG_NFD_R0), ERR_READ_FAILED);
  Bytes r1 = Concat(NfdHeader("T98FDDIMAGE.R1", 960, 960, 2), Bytes(655360, 0));
  EXPECT_EQ(OpenAsBytes(r1, IMG_NFD_R1), 0);
  // R0 and R1 signatures are not interchangeable.
  EXPECT_EQ(OpenAsBytes(r1, IMG_NFD_R0), ERR_BAD_FORMAT);
}

TEST(Raw512K, OnlyTheFirstHalfIsTheDisk) {
  Bytes file(524288, 0x77);
  std::string path = Scratch("x.rom");
  WriteWholeFile(path, file);
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_RAW_512K);
  uint8_t b[2];
  EXPECT_EQ(ImageRead(img.h, 262143, 1, b), 0);
  EXPECT_EQ(ImageRead(img.h, 262143, 2, b), ERR_OUT_OF_RANGE);
  EXPECT_EQ(OpenAsBytes(Bytes(524289, 0), IMG_RAW_512K), ERR_BAD_FORMAT);
}

TEST(FloppyGeometry, SixSizesInTableOrder) {
  struct Case {
    uint64_t size;
    ImageGeometry g;
  } cases[] = {
      {655360, {1280, 2, 8, 512}},  {737280, {1440, 2, 9, 512}},   {1228800, {2400, 2, 15, 512}},
      {1261568, {1232, 2, 8, 1024}}, {1474560, {2880, 2, 18, 512}}, {2949120, {5760, 2, 36, 512}},
  };
  for (const Case& c : cases) {
    ImageGeometry g{};
    ASSERT_TRUE(FindFloppyGeometry(c.size, &g)) << c.size;
    EXPECT_EQ(g.totalSectors, c.g.totalSectors);
    EXPECT_EQ(g.heads, c.g.heads);
    EXPECT_EQ(g.sectorsPerTrack, c.g.sectorsPerTrack);
    EXPECT_EQ(g.bytesPerSector, c.g.bytesPerSector);
  }
  ImageGeometry untouched{1, 2, 3, 4};
  EXPECT_FALSE(FindFloppyGeometry(1474561, &untouched));
  EXPECT_FALSE(FindFloppyGeometry(0, &untouched));
  EXPECT_EQ(untouched.totalSectors, 1u);
  EXPECT_EQ(untouched.bytesPerSector, 4u);
}

// A plain FAT floppy has no header: no format claims it (the open road then
// gives it a floppy geometry).
TEST(Detection, HeaderlessFloppyIsNotRecognised) {
  Bytes disk = MakeFatDisk(2880, 2, 18);
  std::string path = Scratch("floppy.img");
  WriteWholeFile(path, disk);
  Image img;
  EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_OUT_OF_RANGE);
  EXPECT_EQ(img.h->type, IMG_NONE);
}

}  // namespace
