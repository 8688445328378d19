// Small volumes made by mkntfs and ntfs-3g (tests/data/fs/ntfs, see
// make_images.sh): 64 KiB clusters with 4 KiB index records, 512-byte clusters,
// named streams, DOS name pairs, sparse, compressed and fragmented files; and
// copies of them with single fields damaged or changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_attr_value.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "fs/ntfs/ntfs_usage.h"
#include "image/image.h"
#include "support/byte_order.h"
#include "support/bit_map.h"
#include "support/host_file.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/common/fixture.h"
#include "tests/common/expected_file.h"
#include "tests/fs/ntfs/ntfs_test_util.h"

namespace {

// Decompresses the xz-packed image into the temporary directory once and reuses it after that. The
// output goes to a ".part" name and is renamed only on success, so an interrupted run leaves no
// half-written file for the probe above to accept. An empty path means failure, and callers assert
// against it.
std::string DataImage(const std::string& name) {
  std::string dst = std::string(MOX_TEST_TMP_DIR) + "/ntfs_" + name + ".img";
  std::ifstream probe(dst);
  if (probe.good()) return dst;
  std::string tmp = dst + ".part";
  std::string cmd = "xz -dc '" + std::string(MOX_TEST_DATA_DIR) + "/fs/ntfs/" + name + ".img.xz' > '" + tmp + "'";
  if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), dst.c_str()) != 0) return "";
  return dst;
}

// The copy's name depends only on the tag. Loops that reuse one tag ("allocated", "reparse",
// "long_run") therefore truncate and rewrite the same file, and each case starts from an unchanged
// copy of the image.
std::string CopyFile(const std::string& src, const std::string& tag) {
  std::string dst = std::string(MOX_TEST_TMP_DIR) + "/ntfs_patched_" + tag + ".img";
  std::ifstream in(src, std::ios::binary);
  std::ofstream out(dst, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return dst;
}

// Opening with both in and out writes the bytes in place and keeps the rest of the file and its
// length. The bytes of a multi-byte value go out in host order.
void Patch(const std::string& path, uint64_t offset, const void* bytes, size_t n) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(offset));
  f.write(static_cast<const char*>(bytes), std::streamsize(n));
}

// Opens a raw image over every sector of the file and mounts NTFS at sector 0. If the raw open
// fails, rc stays -1 and volume stays null, so the destructor only closes and frees the image.
struct Mounted {
  ImageHandle* image = nullptr;
  NtfsVolume* volume = nullptr;
  int rc = -1;
  explicit Mounted(const std::string& path) {
    image = ImageNew();
    ImageInit(image);
    ImageGeometry g{uint32_t(FileSectors(path)), 16, 63, 512};
    if (ImageOpenRaw(image, path.c_str(), true, 0, g) != 0) return;
    volume = NtfsVolumeNew();
    NtfsVolumeInit(volume);
    rc = NtfsMount(volume, image, 0, g.totalSectors);
  }
  ~Mounted() {
    if (volume) {
      NtfsUnmount(volume);
      MemFree(volume);
    }
    ImageClose(image);
    MemFree(image);
  }
};

// Lists a directory in two calls. The first passes no buffer and learns the entry count, which
// sizes the vector. The second fills it, and the number filled must equal that count.
int ListAll(NtfsVolume* v, uint32_t record, std::vector<NtfsDirectoryEntry>* out) {
  uint64_t count = 7;
  int rc = NtfsReadDirectory(v, record, 0, nullptr, 0, &count);
  if (rc != 0) return rc;
  out->assign(count, NtfsDirectoryEntry());
  uint64_t filled = 0;
  rc = NtfsReadDirectory(v, record, 0, out->data(), out->size(), &filled);
  if (rc == 0) {
    EXPECT_EQ(filled, count);
  }
  return rc;
}

// A nameSpace of -1 matches any namespace. The pointer it returns points into `list` and is valid
// only while that vector lives.
const NtfsDirectoryEntry* Find(const std::vector<NtfsDirectoryEntry>& list, const std::string& name, int nameSpace = -1) {
  for (const auto& e : list)
    if (NtfsTestNameUtf8(e) == name && (nameSpace < 0 || e.nameSpace == nameSpace)) return &e;
  return nullptr;
}

// Gives only the low 32 bits of the record number. On a miss it records a test failure and returns
// 0, which is $MFT's record, so the test goes on with that record.
uint32_t RecordOf(NtfsVolume* v, uint32_t dir, const std::string& name) {
  std::vector<NtfsDirectoryEntry> list;
  EXPECT_EQ(ListAll(v, dir, &list), 0);
  const NtfsDirectoryEntry* e = Find(list, name);
  EXPECT_NE(e, nullptr) << name;
  return e ? e->recordLow : 0;
}

// Opens and reads a whole file; the result code of the first failing call.
int ReadFileBytes(NtfsVolume* v, uint32_t record, std::string* out, uint32_t piece = 4096) {
  // The output is cleared first. After a failure it holds only the pieces read before the failing
  // call, and it is empty when the open itself fails.
  out->clear();
  NtfsFile* f = NtfsFileNew();
  if (!f) return ERR_NO_MEMORY;
  NtfsFileInit(v, f);
  int rc = NtfsFileOpen(v, f, record, 0);
  if (rc == 0) {
    uint64_t size = NtfsFileSize(f);
    std::vector<char> buf(piece);
    while (rc == 0 && out->size() < size) {
      // The last piece is shortened to what is left; for example, 200000 bytes in pieces of 3001
      // make 66 full reads and one of 1934.
      uint32_t n = size - out->size() < piece ? uint32_t(size - out->size()) : piece;
      rc = NtfsFileRead(v, f, n, buf.data());
      if (rc == 0) out->append(buf.data(), n);
    }
  }
  // Close and free run on every path, including when the open failed.
  NtfsFileClose(v, f);
  MemFree(f);
  return rc;
}

// Image byte offset of byte `offset` of the data described by `runs`.
uint64_t ImageOffset(const NtfsVolume* v, const NtfsRun* runs, uint32_t count, uint64_t offset) {
  // The seek yields the run and the byte offset inside it. The run's LCN times sectors per
  // cluster, plus the volume's start sector, gives a sector, scaled by 512 bytes. For example,
  // start 0, LCN 3, 128 sectors per cluster and offset 10 give 3*128*512+10 = 196618. A sparse run
  // has no image position, hence the check.
  NtfsRunCursor c;
  EXPECT_EQ(NtfsRunsSeek(v, runs, count, offset, &c), 0);
  EXPECT_NE(runs[c.runIndex].lcn, NTFS_SPARSE_LCN);
  return (uint64_t(v->startSector) + uint64_t(runs[c.runIndex].lcn) * v->sectorsPerCluster) * 512 + c.offsetInRun;
}

// Image offset of a field of the first attribute of `type` (unnamed when
// `unnamed`) in MFT record `record`.
uint64_t AttrFieldOffset(NtfsVolume* v, uint32_t record, uint32_t type, uint32_t field, bool unnamed = true) {
  // Walks the attributes of a record read through the volume, so positions within the record match
  // the image.
  std::vector<uint8_t> rec(v->mftRecordSize);
  EXPECT_EQ(NtfsReadMftRecord(v, record, rec.data()), 0);
  NtfsAttrWalk walk;
  NtfsAttrWalkBegin(&walk, rec.data(), v->mftRecordSize);
  NtfsAttr attr;
  while (NtfsAttrWalkNext(&walk, &attr) == 1) {
    if (attr.type != type || (unnamed && attr.nameLength != 0)) continue;
    uint32_t inRecord = uint32_t(attr.header - rec.data()) + field;
    // The last two bytes of each 512-byte sector of a record hold the update-sequence value on
    // disk, so a patch that starts there would not reach the field as the reader sees it.
    EXPECT_NE(inRecord % 512, 510u) << "field under a fixup";
    // The record's own image position comes from the $MFT runs at record * record size; the
    // field's place within the record is added to it.
    return ImageOffset(v, v->mftRuns, v->mftRunCount, uint64_t(record) * v->mftRecordSize) + inRecord;
  }
  ADD_FAILURE() << "attribute not found";
  return 0;
}

// ---- the 64 KiB-cluster volume -------------------------------------------------------

class Ntfs64k : public ::testing::Test {
 protected:
  // Every test that patches bytes works on a copy; path_ itself is only mounted or read.
  void SetUp() override {
    path_ = DataImage("ntfs-64k");
    ASSERT_FALSE(path_.empty());
  }
  std::string path_;
};

// With 64 KiB clusters and 4 KiB index records, an index VCN counts 512-byte blocks instead of
// clusters.
TEST_F(Ntfs64k, MountsWithIndexRecordsSmallerThanAClusters) {
  Mounted m(path_);
  ASSERT_EQ(m.rc, 0);
  EXPECT_EQ(m.volume->clusterSize, 65536u);
  EXPECT_EQ(m.volume->mftRecordSize, 1024u);
  EXPECT_EQ(m.volume->indexRecordSize, 4096u);
  EXPECT_EQ(m.volume->indexVcnSize, 512u);
}

TEST_F(Ntfs64k, ListsADirectoryOfManyIndexRecords) {
  Mounted m(path_);
  ASSERT_EQ(m.rc, 0);
  uint32_t many = RecordOf(m.volume, NTFS_ROOT_RECORD, "Many");
  std::vector<NtfsDirectoryEntry> list;
  ASSERT_EQ(ListAll(m.volume, many, &list), 0);
  std::map<std::string, int> seen;
  for (const auto& e : list) {
    if (NtfsTestVisible(e)) ++seen[NtfsTestNameUtf8(e)];
  }
  // Counting names in a map also catches repeats: a name seen twice would show a count of 2 below.
  ASSERT_EQ(seen.size(), 150u);
  char name[80];
  for (int i = 0; i < 150; ++i) {
    std::snprintf(name, sizeof(name), "Entry with a fairly long name number %03d.txt", i);
    EXPECT_EQ(seen[name], 1) << name;
  }
  // An index walk lists keys in collation order.
  std::string previous;
  // The check runs over every entry, hidden ones included. Strict less-than on the UTF-8 bytes
  // also fails on any name listed twice.
  for (const auto& e : list) {
    std::string n = NtfsTestNameUtf8(e);
    EXPECT_LT(previous, n);
    previous = n;
  }
}

TEST_F(Ntfs64k, ListsBothNamesOfADosPair) {
  Mounted m(path_);
  ASSERT_EQ(m.rc, 0);
  std::vector<NtfsDirectoryEntry> root;
  ASSERT_EQ(ListAll(m.volume, NTFS_ROOT_RECORD, &root), 0);
  const NtfsDirectoryEntry* longName = Find(root, "LongFileName.text");
  const NtfsDirectoryEntry* dosName = Find(root, "LONGFI~1.TXT");
  ASSERT_NE(longName, nullptr);
  ASSERT_NE(dosName, nullptr);
  EXPECT_EQ(longName->nameSpace, 1);
  EXPECT_EQ(dosName->nameSpace, 2);
  // Both names of a DOS pair point at one MFT record. Only the namespace-1 (long) name passes
  // NtfsTestVisible, while namespace 2 is filtered out.
  EXPECT_EQ(longName->recordLow, dosName->recordLow);
  EXPECT_TRUE(NtfsTestVisible(*longName));
  EXPECT_FALSE(NtfsTestVisible(*dosName));
  // Metafiles are listed too (records below 15).
  const NtfsDirectoryEntry* mft = Find(root, "$MFT");
  ASSERT_NE(mft, nullptr);
  EXPECT_EQ(mft->recordLow, 0u);
}

TEST_F(Ntfs64k, ReadsOnlyTheUnnamedStream) {
  Mounted m(path_);
  ASSERT_EQ(m.rc, 0);
  std::string bytes;
  // Resident unnamed data beside a non-resident named stream of 70000 bytes.
  ASSERT_EQ(ReadFileBytes(m.volume, RecordOf(m.volume, NTFS_ROOT_RECORD, "Streams.txt"), &bytes), 0);
  EXPECT_EQ(bytes, "main stream bytes\n");
}

TEST_F(Ntfs64k, ReadsResidentNonResidentAndSparseData) {
  Mounted m(path_);
  ASSERT_EQ(m.rc, 0);
  std::string bytes;
  ASSERT_EQ(ReadFileBytes(m.volume, RecordOf(m.volume, NTFS_ROOT_RECORD, "Resident.txt"), &bytes), 0);
  EXPECT_EQ(bytes, "tiny resident text\n");
  // Odd piece sizes cross cluster and run borders.
  ASSERT_EQ(ReadFileBytes(m.volume, RecordOf(m.volume, NTFS_ROOT_RECORD, "Big.bin"), &bytes, 3001), 0);
  EXPECT_TRUE(bytes == NtfsTestPattern(200000, "big")) << "contents differ";
  ASSERT_EQ(ReadFileBytes(m.volume, RecordOf(m.volume, NTFS_ROOT_RECORD, "Sparse.dat"), &bytes, 5000), 0);
  // 196608 bytes of zeros are three 64 KiB clusters of hole between the two stored clusters; reads
  // of 5000 bytes cross both edges of the hole.
  std::string expect = NtfsTestPattern(65536, "s1") + std::string(196608, '\0') + NtfsTestPattern(65536, "s2");
  EXPECT_TRUE(bytes == expect) << "contents differ";
}

TEST_F(Ntfs64k, ListingTimesAreRawFiletimes) {
  Mounted m(path_);
  ASSERT_EQ(m.rc, 0);
  std::vector<NtfsDirectoryEntry> root;
  ASSERT_EQ(ListAll(m.volume, NTFS_ROOT_RECORD, &root), 0);
  const NtfsDirectoryEntry* e = Find(root, "Resident.txt");
  ASSERT_NE(e, nullptr);
  // touch -d '2021-03-04 05:06:08' UTC
  EXPECT_EQ(e->modificationTime, (1614834368ull + 11644473600ull) * 10000000ull);
  EXPECT_EQ(NtfsTimeToUnix(e->modificationTime), 1614834368);
}

// Used clusters by the usage map against what ntfsinfo reported when the
// images were made (volume size minus free clusters).
void CheckUsage(const std::string& path, uint32_t expectUsed, uint32_t clusters) {
  ImageHandle* h = ImageNew();
  ImageInit(h);
  ImageGeometry g{uint32_t(FileSectors(path)), 16, 63, 512};
  ASSERT_EQ(ImageOpenRaw(h, path.c_str(), true, 0, g), 0);
  NtfsUsageMap* map = NtfsUsageNew();
  NtfsUsageInit(map);
  ASSERT_EQ(NtfsUsageOpen(map, h, 0, g.totalSectors), 0);
  uint32_t spc = map->sectorsPerCluster;
  ASSERT_EQ(map->totalClusters, clusters);
  // One bit per sector, rounded up to whole bytes, plus one spare byte.
  std::vector<uint8_t> bits((g.totalSectors + 7) / 8 + 1, 0);
  ASSERT_EQ(NtfsUsageIsUsed(map, 0, g.totalSectors, bits.data(), 0), 0);
  uint32_t used = 0;
  // Each cluster is counted once, by the bit of its first sector.
  for (uint32_t c = 0; c < clusters; ++c) used += TestBit(c * spc, bits.data());
  EXPECT_EQ(used, expectUsed);
  // Every sector of a cluster has its cluster's bit; past the last cluster all is used.
  for (uint32_t s = 0; s < clusters * spc; ++s) ASSERT_EQ(TestBit(s, bits.data()), TestBit(s / spc * spc, bits.data()));
  for (uint32_t s = clusters * spc; s < g.totalSectors; ++s) EXPECT_TRUE(TestBit(s, bits.data()));
  // Written at the first bit asked for, other bits untouched.
  uint8_t one[2] = {0xFF, 0x00};
  ASSERT_EQ(NtfsUsageIsUsed(map, 0, 1, one, 9), 0);
  EXPECT_EQ(one[0], 0xFF);
  EXPECT_EQ(one[1], 0x02);
  NtfsUsageClose(map);
  // Closing releases the bitmap and sets the pointer to null.
  EXPECT_EQ(map->bitmap, nullptr);
  MemFree(map);
  ImageClose(h);
  MemFree(h);
}

// 127 clusters with 68 free leave 59 used.
TEST_F(Ntfs64k, UsageMapMatchesTheClusterBitmap) { CheckUsage(path_, 127 - 68, 127); }

// ---- the 512-byte-cluster volume --------------------------------------------------------

TEST(Ntfs512, IndexRecordsOfSeveralClustersAndFragmentedFiles) {
  std::string path = DataImage("ntfs-512");
  ASSERT_FALSE(path.empty());
  Mounted m(path);
  ASSERT_EQ(m.rc, 0);
  // With 512-byte clusters, one 4 KiB index record spans eight clusters, and an index VCN is one
  // cluster.
  EXPECT_EQ(m.volume->clusterSize, 512u);
  EXPECT_EQ(m.volume->indexRecordSize, 4096u);
  EXPECT_EQ(m.volume->indexVcnSize, 512u);
  std::string bytes;
  ASSERT_EQ(ReadFileBytes(m.volume, RecordOf(m.volume, NTFS_ROOT_RECORD, "Plain.bin"), &bytes), 0);
  EXPECT_TRUE(bytes == NtfsTestPattern(3000, "plain")) << "contents differ";
  uint32_t frag = RecordOf(m.volume, NTFS_ROOT_RECORD, "Fragmented.bin");
  NtfsAttrValue data;
  ASSERT_EQ(NtfsCollectData(m.volume, frag, &data), 0);
  // At least ten runs, so the 700-byte reads below cross many run edges. The expected data is 140
  // blocks of 1536 bytes, each with its own tag: 215040 bytes.
  EXPECT_GE(data.runCount, 10u);
  NtfsAttrValueFree(&data);
  ASSERT_EQ(ReadFileBytes(m.volume, frag, &bytes, 700), 0);
  std::string expect;
  for (int i = 0; i < 140; ++i) expect += NtfsTestPattern(1536, "frag" + std::to_string(i));
  EXPECT_TRUE(bytes == expect) << "contents differ";
}

TEST(Ntfs512, CompressedDataIsAnErrorNotRawClusters) {
  std::string path = DataImage("ntfs-512");
  ASSERT_FALSE(path.empty());
  Mounted m(path);
  ASSERT_EQ(m.rc, 0);
  uint32_t packed = RecordOf(m.volume, NTFS_ROOT_RECORD, "Packed");
  uint32_t file = RecordOf(m.volume, packed, "Compressible.txt");
  std::string bytes;
  // Both read paths must refuse the compressed stream with ERR_UNSUPPORTED instead of giving its
  // clusters' raw bytes.
  EXPECT_EQ(ReadFileBytes(m.volume, file, &bytes), ERR_UNSUPPORTED);
  EXPECT_EQ(NtfsTestRead(m.volume, file, 0), ERR_UNSUPPORTED);
}

TEST(Ntfs512, UsageMapMatchesTheClusterBitmap) {
  std::string path = DataImage("ntfs-512");
  ASSERT_FALSE(path.empty());
  // 8191 clusters with 4010 free leave 4181 used.
  CheckUsage(path, 8191 - 4010, 8191);
}

// ---- changed copies ----------------------------------------------------------------------

TEST_F(Ntfs64k, EncryptedDataIsAnError) {
  // The first mount, in its own scope, only finds the record and the field offset, and is closed
  // before the copy is patched. The record number stays valid because patching a field does not
  // move the record.
  std::string copy = CopyFile(path_, "encrypted");
  uint64_t at;
  uint32_t big;
  {
    Mounted m(copy);
    ASSERT_EQ(m.rc, 0);
    big = RecordOf(m.volume, NTFS_ROOT_RECORD, "Big.bin");
    at = AttrFieldOffset(m.volume, big, NTFS_AT_DATA, 0x0C);
  }
  // Header offset 0x0C of the data attribute takes a flags value holding only the encrypted flag.
  uint16_t flags = NTFS_ATTR_ENCRYPTED;
  Patch(copy, at, &flags, 2);
  Mounted m(copy);
  ASSERT_EQ(m.rc, 0);
  std::string bytes;
  EXPECT_EQ(ReadFileBytes(m.volume, big, &bytes), ERR_UNSUPPORTED);
}

TEST_F(Ntfs64k, BytesPastTheInitializedSizeReadAsZeros) {
  std::string copy = CopyFile(path_, "initsize");
  uint64_t at;
  uint32_t big;
  {
    Mounted m(copy);
    ASSERT_EQ(m.rc, 0);
    big = RecordOf(m.volume, NTFS_ROOT_RECORD, "Big.bin");
    at = AttrFieldOffset(m.volume, big, NTFS_AT_DATA, 0x38);
  }
  // The initialized size (offset 0x38) is cut to 100001 while the real size stays at 200000, so
  // the last 99999 bytes must read as zeros.
  uint64_t initialized = 100001;
  Patch(copy, at, &initialized, 8);
  Mounted m(copy);
  ASSERT_EQ(m.rc, 0);
  std::string bytes;
  ASSERT_EQ(ReadFileBytes(m.volume, big, &bytes, 4096), 0);
  EXPECT_TRUE(bytes == NtfsTestPattern(100001, "big") + std::string(200000 - 100001, '\0')) << "contents differ";
  // An initialized size above the real size is damage.
  initialized = 200001;
  Patch(copy, at, &initialized, 8);
  Mounted m2(copy);
  ASSERT_EQ(m2.rc, 0);
  EXPECT_EQ(ReadFileBytes(m2.volume, big, &bytes), ERR_DECODE_FAILED);
}

TEST_F(Ntfs64k, SizeComesFromTheDataNotTheIndexCopy) {
  std::string copy = CopyFile(path_, "realsize");
  uint64_t at;
  uint32_t big;
  {
    Mounted m(copy);
    ASSERT_EQ(m.rc, 0);
    big = RecordOf(m.volume, NTFS_ROOT_RECORD, "Big.bin");
    at = AttrFieldOffset(m.volume, big, NTFS_AT_DATA, 0x30);
  }
  // The real size (offset 0x30) and the initialized size after it both drop to 150000, but the
  // directory index keeps its copy of the old size.
  uint64_t real = 150000;
  Patch(copy, at, &real, 8);
  Patch(copy, at + 8, &real, 8);  // initialized size follows the real size
  Mounted m(copy);
  ASSERT_EQ(m.rc, 0);
  std::vector<NtfsDirectoryEntry> root;
  ASSERT_EQ(ListAll(m.volume, NTFS_ROOT_RECORD, &root), 0);
  EXPECT_EQ(Find(root, "Big.bin")->size, 200000u);  // the index still says 200000
  std::string bytes;
  ASSERT_EQ(ReadFileBytes(m.volume, big, &bytes), 0);
  EXPECT_TRUE(bytes == NtfsTestPattern(150000, "big")) << "contents differ";
}

// A non-resident real size lies within the allocated size and the clusters
// the runs map; past them the bytes have no place on the volume and the open
// refuses the size before any read. Big.bin holds 200000 bytes in four
// clusters of 64 KiB.
TEST_F(Ntfs64k, RealSizePastTheAllocatedClustersIsRefusedAtOpen) {
  const uint64_t allocated = 4 * 65536;
  struct SizeCase {
    const char* what;
    uint64_t allocated, real;
    int rc;
  };
  // Four clusters allocated and the real size equal to that opens. One byte more, or a huge size,
  // is refused. In the last case the real size fits the enlarged allocated size, yet still exceeds
  // the four clusters the runs map.
  const SizeCase cases[] = {
      {"the allocated size", allocated, allocated, 0},
      {"one byte past it", allocated, allocated + 1, ERR_BAD_FORMAT},
      {"2^64 - 2^32", allocated, 0xFFFFFFFF00000000ull, ERR_BAD_FORMAT},
      {"allocated beyond the runs", allocated + 65536, allocated + 1, ERR_BAD_FORMAT},
  };
  uint32_t big;
  uint64_t at;  // the allocated size; the real size follows it
  {
    Mounted m(path_);
    ASSERT_EQ(m.rc, 0);
    big = RecordOf(m.volume, NTFS_ROOT_RECORD, "Big.bin");
    at = AttrFieldOffset(m.volume, big, NTFS_AT_DATA, 0x28);
  }
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string copy = CopyFile(path_, "allocated");
    Patch(copy, at, &c.allocated, 8);
    Patch(copy, at + 8, &c.real, 8);
    Mounted m(copy);
    ASSERT_EQ(m.rc, 0);
    NtfsFile* f = NtfsFileNew();
    NtfsFileInit(m.volume, f);
    EXPECT_EQ(NtfsFileOpen(m.volume, f, big, 0), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(NtfsFileSize(f), c.real);
    } else {
      // A refused open leaves no runs attached; the close below still runs.
      EXPECT_EQ(f->runs, nullptr);
    }
    NtfsFileClose(m.volume, f);
    MemFree(f);
  }
}

TEST_F(Ntfs64k, DamagedMftRecordFailsToOpen) {
  std::string copy = CopyFile(path_, "badfixup");
  uint64_t recordAt;
  uint32_t big;
  {
    Mounted m(copy);
    ASSERT_EQ(m.rc, 0);
    big = RecordOf(m.volume, NTFS_ROOT_RECORD, "Big.bin");
    // The offset assumes 1024-byte records, as this volume's mount test shows.
    recordAt = ImageOffset(m.volume, m.volume->mftRuns, m.volume->mftRunCount, uint64_t(big) * 1024);
  }
  const uint8_t torn[2] = {0x12, 0x34};
  // Offsets 1022-1023 are the last two bytes of the record's second sector. Values there that
  // differ from the update sequence number make the fixup check fail.
  Patch(copy, recordAt + 1022, torn, 2);  // end of the record's second sector
  Mounted m(copy);
  // Only Big.bin's record is torn, so the mount itself still succeeds.
  ASSERT_EQ(m.rc, 0);
  std::string bytes;
  EXPECT_EQ(ReadFileBytes(m.volume, big, &bytes), ERR_DECODE_FAILED);
  EXPECT_EQ(NtfsTestRead(m.volume, big, 0), ERR_DECODE_FAILED);
  // The directory that lists it is intact.
  std::vector<NtfsDirectoryEntry> root;
  EXPECT_EQ(ListAll(m.volume, NTFS_ROOT_RECORD, &root), 0);
}

// Image offset of index record `n` of directory `dir`.
uint64_t IndexRecordOffset(NtfsVolume* v, uint32_t dir, uint32_t n) {
  std::vector<uint8_t> rec(v->mftRecordSize);
  EXPECT_EQ(NtfsReadMftRecord(v, dir, rec.data()), 0);
  NtfsAttrValue alloc;
  EXPECT_EQ(NtfsCollectAttribute(v, rec.data(), dir, NTFS_AT_INDEX_ALLOCATION, NTFS_I30_NAME, 4, &alloc), 0);
  EXPECT_TRUE(alloc.found);
  uint64_t at = ImageOffset(v, alloc.runs, alloc.runCount, uint64_t(n) * v->indexRecordSize);
  NtfsAttrValueFree(&alloc);
  return at;
}

TEST_F(Ntfs64k, DamagedIndexRecordsFailTheListing) {
  uint32_t many;
  uint64_t indexAt;
  {
    Mounted m(path_);
    ASSERT_EQ(m.rc, 0);
    many = RecordOf(m.volume, NTFS_ROOT_RECORD, "Many");
    indexAt = IndexRecordOffset(m.volume, many, 1);
  }
  // The intact record is read from the unpatched image to find where its first entry lies. The
  // entries offset at 0x18 counts from the index header, which starts at 0x18.
  std::vector<uint8_t> indx(4096);
  {
    FileHandle f;
    ASSERT_TRUE(FileOpen(path_.c_str(), true, &f));
    ASSERT_TRUE(ReadAt(f, indexAt, 4096, indx.data()));
    FileClose(f);
  }
  ASSERT_EQ(std::memcmp(indx.data(), "INDX", 4), 0);
  uint32_t firstEntry = 0x18 + ReadLe32(&indx[0x18]);
  struct Case {
    const char* what;
    uint32_t at;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"torn sector (bad fixup)", 2046, {0x55, 0xAA}},
      {"entry past its buffer", firstEntry + 8, {0x00, 0x20}},
      {"end of entries past the record", 0x18 + 4, {0x00, 0x00, 0x01, 0x00}},
      {"wrong magic", 0, {'X'}},
      {"record claims another VCN", 0x10, {0x77}},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case gets its own tag and so its own copy.
    std::string copy = CopyFile(path_, "indx" + std::to_string(i++));
    Patch(copy, indexAt + c.at, c.bytes.data(), c.bytes.size());
    Mounted m(copy);
    ASSERT_EQ(m.rc, 0);
    std::vector<NtfsDirectoryEntry> list;
    // The count starts non-zero; only the error code is checked here.
    uint64_t count = 5;
    EXPECT_EQ(NtfsReadDirectory(m.volume, many, 0, nullptr, 0, &count), ERR_DECODE_FAILED) << c.what;
  }
}

TEST_F(Ntfs64k, SubNodeLoopsEnd) {
  // Point a sub-node entry of an inner index record back at that record.
  uint32_t many;
  std::vector<uint64_t> offsets;
  {
    Mounted m(path_);
    ASSERT_EQ(m.rc, 0);
    many = RecordOf(m.volume, NTFS_ROOT_RECORD, "Many");
    // Image offsets of the first 13 index records are collected while the volume is mounted.
    for (uint32_t k = 0; k < 13; ++k) offsets.push_back(IndexRecordOffset(m.volume, many, k));
  }
  std::string copy = CopyFile(path_, "loop");
  bool patched = false;
  for (uint64_t at : offsets) {
    std::vector<uint8_t> indx(4096);
    FileHandle f;
    ASSERT_TRUE(FileOpen(copy.c_str(), true, &f));
    ASSERT_TRUE(ReadAt(f, at, 4096, indx.data()));
    FileClose(f);
    // Fixups are applied only to this in-memory copy so the entries can be parsed. Records whose
    // fixups fail are skipped.
    if (!NtfsApplyFixups(indx.data(), 4096, ReadLe16(&indx[4]), ReadLe16(&indx[6]))) continue;
    uint64_t ownVcn = ReadLe64(&indx[0x10]);
    uint32_t pos = 0x18 + ReadLe32(&indx[0x18]);
    uint32_t end = 0x18 + ReadLe32(&indx[0x1C]);
    // Each entry keeps its length at +8 and its flags at +0x0C. Flag 1 marks a sub-node, whose VCN
    // is the entry's last 8 bytes. Flag 2 marks the last entry. A zero length also stops the walk,
    // which would otherwise never advance.
    while (!patched && pos + 0x10 <= end) {
      uint32_t len = ReadLe16(&indx[pos + 8]);
      uint8_t flags = indx[pos + 0x0C];
      uint32_t vcnAt = pos + len - 8;
      // vcnAt % 512 < 503 keeps all 8 bytes at or below offset 509 of their sector, clear of the
      // update-sequence bytes at 510-511, so the patch reads back as written.
      if ((flags & 1) && vcnAt % 512 < 503) {
        Patch(copy, at + vcnAt, &ownVcn, 8);
        patched = true;
      }
      if ((flags & 2) || len == 0) break;
      pos += len;
    }
    if (patched) break;
  }
  ASSERT_TRUE(patched) << "no inner index record";
  Mounted m(copy);
  ASSERT_EQ(m.rc, 0);
  uint64_t count = 0;
  // The listing must end with an error, not keep walking a record that points at itself.
  EXPECT_EQ(NtfsReadDirectory(m.volume, many, 0, nullptr, 0, &count), ERR_DECODE_FAILED);
}

TEST_F(Ntfs64k, AllocationAndReadFailuresAreReported) {
  // Every allocation and every host read of a mount, a listing and a file read
  // in turn fails once; each must give an error code (or succeed when the
  // failing call was not needed), never a crash.
  for (int which = 0; which < 2; ++which) {
    // The failure seams are armed after the raw open, so only the calls made by mount, listing and
    // reading are counted.
    for (int n = 1; n < 400; ++n) {
      ImageHandle* h = ImageNew();
      ASSERT_NE(h, nullptr);
      ImageInit(h);
      ImageGeometry g{uint32_t(FileSectors(path_)), 16, 63, 512};
      ASSERT_EQ(ImageOpenRaw(h, path_.c_str(), true, 0, g), 0);
      if (which == 0)
        g_memAllocFailAfter = n;
      else
        g_readAtFailAfter = n;
      NtfsVolume v;
      // The mount runs on a stack volume without NtfsVolumeInit, and NtfsUnmount below is called
      // whatever the result.
      int rc = NtfsMount(&v, h, 0, 0);
      std::string bytes;
      std::vector<NtfsDirectoryEntry> list;
      if (rc == 0) rc = ListAll(&v, NTFS_ROOT_RECORD, &list);
      if (rc == 0) {
        const NtfsDirectoryEntry* many = Find(list, "Many");
        ASSERT_NE(many, nullptr);
        std::vector<NtfsDirectoryEntry> sub;
        rc = ListAll(&v, many->recordLow, &sub);
      }
      if (rc == 0) rc = ReadFileBytes(&v, Find(list, "Sparse.dat")->recordLow, &bytes, 65536);
      // The seam counter reaching 0 shows that the injected failure fired. Both counters are reset
      // before cleanup so the cleanup calls cannot fail.
      bool failed = (which == 0 ? g_memAllocFailAfter : g_readAtFailAfter) == 0;
      g_memAllocFailAfter = 0;
      g_readAtFailAfter = 0;
      if (failed) {
        EXPECT_TRUE(rc == ERR_NO_MEMORY || rc == ERR_READ_FAILED) << which << " " << n << " rc " << rc;
      } else {
        EXPECT_EQ(rc, 0);
      }
      NtfsUnmount(&v);
      ImageClose(h);
      MemFree(h);
      // A run in which nothing failed means the whole sequence needs fewer than n such calls, so
      // larger n would add nothing. The ASSERT_LT below stops the loop if that run never comes.
      if (!failed) {
        // Mount, listings and reads need a good number of each.
        EXPECT_GT(n, 10) << which;
        break;
      }
      ASSERT_LT(n, 399) << "did not get through";
    }
  }
}

TEST_F(Ntfs64k, TruncatedImageGivesErrors) {
  std::string copy = CopyFile(path_, "truncated");
  // Keep the boot sector and $MFT's start, drop the rest.
  uint64_t mftAt;
  {
    Mounted m(copy);
    ASSERT_EQ(m.rc, 0);
    mftAt = ImageOffset(m.volume, m.volume->mftRuns, m.volume->mftRunCount, 0);
  }
  // The file is cut 8 KiB past the start of $MFT, which keeps records 0-7 at 1024 bytes each.
  ASSERT_EQ(truncate(copy.c_str(), off_t(mftAt + 8 * 1024)), 0);
  Mounted m(copy);
  ASSERT_EQ(m.rc, 0);  // records 0 to 7 are still there
  std::vector<NtfsDirectoryEntry> list;
  // The root's index data lies past the new end of the file, so the listing fails with
  // ERR_OUT_OF_RANGE.
  EXPECT_EQ(ListAll(m.volume, NTFS_ROOT_RECORD, &list), ERR_OUT_OF_RANGE);
  ImageHandle* h = ImageNew();
  ImageInit(h);
  ImageGeometry g{uint32_t(FileSectors(copy)), 16, 63, 512};
  ASSERT_EQ(ImageOpenRaw(h, copy.c_str(), true, 0, g), 0);
  NtfsUsageMap map;
  EXPECT_NE(NtfsUsageOpen(&map, h, 0, 0), 0);
  // A failed usage open leaves no bitmap allocated.
  EXPECT_EQ(map.bitmap, nullptr);
  ImageClose(h);
  MemFree(h);
}

// ---- reparse points (ntfs-reparse, made through ntfs-3g) ----------------------------------

TEST(NtfsReparse, FilesKeptElsewhereAreRefusedButListed) {
  std::string path = DataImage("ntfs-reparse");
  ASSERT_FALSE(path.empty());
  Mounted m(path);
  ASSERT_EQ(m.rc, 0);
  std::vector<NtfsDirectoryEntry> root;
  ASSERT_EQ(ListAll(m.volume, NTFS_ROOT_RECORD, &root), 0);
  const ExpectedFile cases[] = {
      {"Wof.dll", 100000, ERR_UNSUPPORTED, ""},
      {"Dedup.bin", 50000, ERR_UNSUPPORTED, ""},
      {"Cloud.docx", 30000, ERR_UNSUPPORTED, ""},
      {"Hsm.dat", 20000, ERR_UNSUPPORTED, ""},
      // Name surrogates read as before: their own (here empty) data.
      {"Symlink.txt", 0, 0, ""},
      {"LinkWithData.txt", 1000, 0, NtfsTestPattern(1000, "surrogate")},
      {"Plain.txt", 3000, 0, NtfsTestPattern(3000, "plain")},
  };
  for (const ExpectedFile& c : cases) {
    const NtfsDirectoryEntry* e = Find(root, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->size, c.size) << c.name;
    std::string bytes;
    // Failing reads must leave `bytes` empty; ReadFileBytes clears it first and appends only after
    // successful reads.
    EXPECT_EQ(ReadFileBytes(m.volume, e->recordLow, &bytes), c.rc) << c.name;
    EXPECT_TRUE(bytes == c.content) << c.name;
    EXPECT_EQ(NtfsTestRead(m.volume, e->recordLow, 0), c.rc) << c.name;
  }
  // A junction is a directory as before: it lists its own (empty) index.
  std::vector<NtfsDirectoryEntry> junction;
  EXPECT_EQ(ListAll(m.volume, RecordOf(m.volume, NTFS_ROOT_RECORD, "Junction"), &junction), 0);
  EXPECT_TRUE(junction.empty());
}

// Image offset of byte `at` of the resident $REPARSE_POINT value of `record`.
uint64_t ReparseValueOffset(NtfsVolume* v, uint32_t record, uint32_t at) {
  std::vector<uint8_t> rec(v->mftRecordSize);
  EXPECT_EQ(NtfsReadMftRecord(v, record, rec.data()), 0);
  NtfsAttrWalk walk;
  NtfsAttrWalkBegin(&walk, rec.data(), v->mftRecordSize);
  NtfsAttr attr;
  while (NtfsAttrWalkNext(&walk, &attr) == 1)
    if (attr.type == NTFS_AT_REPARSE_POINT && !attr.nonResident)
      return AttrFieldOffset(v, record, NTFS_AT_REPARSE_POINT, uint32_t(attr.value - attr.header) + at);
  ADD_FAILURE() << "no resident reparse point";
  return 0;
}

TEST(NtfsReparse, DamagedReparseValuesFailTheOpen) {
  std::string path = DataImage("ntfs-reparse");
  ASSERT_FALSE(path.empty());
  struct Case {
    const char* what;
    const char* file;
    // Value byte 4 is patched in the first two cases. Header offset 0x10 is patched in the last
    // two, which set it to 6 and to 0.
    uint32_t field;  // byte of the value, or 0x100 + byte of the attribute header
    uint32_t bytes;
    uint32_t value;
  } cases[] = {
      {"WOF data length past the value", "Wof.dll", 4, 2, 0xFFFF},
      {"link data length past the value", "Symlink.txt", 4, 2, 0x1000},
      {"value shorter than its header", "Dedup.bin", 0x100 + 0x10, 4, 6},
      {"empty value", "Cloud.docx", 0x100 + 0x10, 4, 0},
  };
  for (const Case& c : cases) {
    std::string copy = CopyFile(path, "reparse");
    uint64_t at;
    uint32_t file;
    {
      Mounted m(copy);
      ASSERT_EQ(m.rc, 0);
      file = RecordOf(m.volume, NTFS_ROOT_RECORD, c.file);
      at = c.field >= 0x100 ? AttrFieldOffset(m.volume, file, NTFS_AT_REPARSE_POINT, c.field - 0x100)
                            : ReparseValueOffset(m.volume, file, c.field);
    }
    // Writes the first `bytes` bytes of the 32-bit value; on a little-endian host those are its
    // low bytes.
    Patch(copy, at, &c.value, c.bytes);
    Mounted m(copy);
    ASSERT_EQ(m.rc, 0);
    std::string bytes;
    EXPECT_EQ(ReadFileBytes(m.volume, file, &bytes), ERR_DECODE_FAILED) << c.what;
    EXPECT_TRUE(bytes.empty()) << c.what;
  }
}

// ---- the volume with a hole of 2^31 clusters ------------------------------------------
// 4 KiB clusters. Sparse.dat: 4 KiB of "head" lines, a hole of 2^31 clusters
// (its run length written in five bytes), 4 KiB of "tail" lines; Tail.txt
// after it.
const uint64_t LONG_RUN_HOLE = uint64_t(1) << 43;

// LONG_RUN_HOLE is 2^31 clusters of 4096 bytes, i.e. 2^43 bytes. The file's size adds its two
// stored clusters, 8192 bytes.
TEST(NtfsLongRun, AHoleOfTwoToTheThirtyFirstClustersReadsWhole) {
  std::string path = DataImage("ntfs-long-run");
  ASSERT_FALSE(path.empty());
  Mounted m(path);
  ASSERT_EQ(m.rc, 0);
  ASSERT_EQ(m.volume->clusterSize, 4096u);
  std::vector<NtfsDirectoryEntry> root;
  ASSERT_EQ(ListAll(m.volume, NTFS_ROOT_RECORD, &root), 0);
  const NtfsDirectoryEntry* big = Find(root, "Sparse.dat");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->size, LONG_RUN_HOLE + 8192);

  NtfsFile* f = NtfsFileNew();
  ASSERT_NE(f, nullptr);
  NtfsFileInit(m.volume, f);
  ASSERT_EQ(NtfsFileOpen(m.volume, f, big->recordLow, big->recordHigh), 0);
  ASSERT_EQ(f->runCount, 3u);
  EXPECT_EQ(f->runs[1].lcn, NTFS_SPARSE_LCN);
  EXPECT_EQ(f->runs[1].clusterCount, 0x80000000u);
  EXPECT_EQ(NtfsFileSize(f), LONG_RUN_HOLE + 8192);
  std::string buf(4096, 'x');
  ASSERT_EQ(NtfsFileRead(m.volume, f, 4096, &buf[0]), 0);
  EXPECT_TRUE(buf == NtfsTestPattern(4096, "head")) << "first cluster differs";
  // The first bytes of the hole read as zeros; the rest is passed over.
  ASSERT_EQ(NtfsFileRead(m.volume, f, 100, &buf[0]), 0);
  EXPECT_EQ(buf.substr(0, 100), std::string(100, '\0'));
  uint64_t skipped = 0, stored = 0;
  NtfsFileSkipHole(m.volume, f, &skipped, &stored);
  EXPECT_EQ(skipped, LONG_RUN_HOLE - 100);
  EXPECT_EQ(stored, 4096u);
  ASSERT_EQ(NtfsFileRead(m.volume, f, 4096, &buf[0]), 0);
  EXPECT_TRUE(buf == NtfsTestPattern(4096, "tail")) << "last cluster differs";
  EXPECT_EQ(NtfsFileRead(m.volume, f, 1, &buf[0]), ERR_OUT_OF_RANGE);
  NtfsFileClose(m.volume, f);
  MemFree(f);

  std::string bytes;
  ASSERT_EQ(ReadFileBytes(m.volume, RecordOf(m.volume, NTFS_ROOT_RECORD, "Tail.txt"), &bytes), 0);
  EXPECT_TRUE(bytes == NtfsTestPattern(3000, "next")) << "Tail.txt differs";
}

// Tail.txt's one run (21 01 69 08: a cluster at LCN 0x869) rewritten with a
// five-byte offset field: read where it lands inside the volume, refused where
// it lands outside it or past what a 32-bit LCN holds.
TEST(NtfsLongRun, FiveByteOffsetsReadOnlyInsideTheVolume) {
  std::string path = DataImage("ntfs-long-run");
  ASSERT_FALSE(path.empty());
  struct Case {
    const char* what;
    uint8_t pairs[8];
    int rc;
  } cases[] = {
      {"LCN 0x869", {0x51, 0x01, 0x69, 0x08, 0x00, 0x00, 0x00, 0x00}, 0},
      {"LCN 0x10000, past the volume's 16383 clusters", {0x51, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
       ERR_DECODE_FAILED},
      {"LCN 0x100000869", {0x51, 0x01, 0x69, 0x08, 0x00, 0x00, 0x01, 0x00}, ERR_DECODE_FAILED},
      {"LCN below 0", {0x51, 0x01, 0x69, 0xF8, 0xFF, 0xFF, 0xFF, 0x00}, ERR_DECODE_FAILED},
  };
  for (const Case& c : cases) {
    std::string copy = CopyFile(path, "long_run");
    uint64_t at;
    uint32_t file;
    {
      Mounted m(copy);
      ASSERT_EQ(m.rc, 0);
      ASSERT_EQ(m.volume->totalClusters, 16383u);
      file = RecordOf(m.volume, NTFS_ROOT_RECORD, "Tail.txt");
      uint16_t pairsOffset = 0;
      std::ifstream in(copy, std::ios::binary);
      // The mapping-pairs offset at header offset 0x20 is read straight from the image and must be
      // 0x40, so the 8-byte patch replaces the run list from its first byte.
      in.seekg(std::streamoff(AttrFieldOffset(m.volume, file, NTFS_AT_DATA, 0x20)));
      in.read(reinterpret_cast<char*>(&pairsOffset), 2);
      ASSERT_EQ(pairsOffset, 0x40);
      at = AttrFieldOffset(m.volume, file, NTFS_AT_DATA, pairsOffset);
    }
    Patch(copy, at, c.pairs, sizeof(c.pairs));
    Mounted m(copy);
    ASSERT_EQ(m.rc, 0);
    std::string bytes;
    EXPECT_EQ(ReadFileBytes(m.volume, file, &bytes), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_TRUE(bytes == NtfsTestPattern(3000, "next")) << c.what;
    }
  }
}

TEST(NtfsVolume, ListingOrReadingWithoutAMountFails) {
  // The volume is initialized but never mounted. Listing and opening record 5 must both fail with
  // ERR_OUT_OF_RANGE, and the listing sets the count to 0. The file is still closed after its
  // failed open.
  NtfsVolume v;
  NtfsVolumeInit(&v);
  uint64_t count = 3;
  EXPECT_EQ(NtfsReadDirectory(&v, 5, 0, nullptr, 0, &count), ERR_OUT_OF_RANGE);
  EXPECT_EQ(count, 0u);
  NtfsFile f;
  EXPECT_EQ(NtfsFileOpen(&v, &f, 5, 0), ERR_OUT_OF_RANGE);
  NtfsFileClose(&v, &f);
}
}  // namespace
