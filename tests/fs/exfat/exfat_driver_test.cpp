// exFAT driver unit tests over small hand-built volumes: boot-sector checks,
// the bitmap search, entry sets, chained and consecutive data, the valid
// data length and damaged chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fs/exfat/exfat_usage.h"
#include "fs/exfat/exfat_volume.h"
#include "support/host_file.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/fs/exfat/exfat_test_image.h"
#include "tests/fs/fat/fat_test_image.h"

namespace {

typedef ExfatTestImage::Entry Entry;

std::string TestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("exfat_") + info->test_suite_name() + "_" + info->name() + ".img";
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

struct Mounted {
  std::unique_ptr<TestImageHandle> image;
  ExfatVolume* volume = nullptr;
  int status = -1;
  explicit Mounted(ExfatTestImage& img) {
    image.reset(new TestImageHandle(img.Write(TestName())));
    volume = ExfatVolumeNew();
    ExfatVolumeInit(volume);
    status = image->handle ? ExfatMount(volume, image->handle, 0, 0) : ERR_OPEN_FAILED;
  }
  ~Mounted() {
    if (status == 0) ExfatUnmount(volume);
    MemFree(volume);
  }
};

std::vector<ExfatDirectoryEntry> List(ExfatVolume* v, uint32_t cluster, uint8_t flags, uint64_t size, int* status) {
  uint64_t count = 0;
  *status = ExfatReadDirectory(v, cluster, flags, size, nullptr, 0, &count);
  std::vector<ExfatDirectoryEntry> out(count);
  if (*status != 0 || count == 0) return out;
  uint64_t filled = 0;
  *status = ExfatReadDirectory(v, cluster, flags, size, out.data(), out.size(), &filled);
  out.resize(filled);
  return out;
}

std::vector<ExfatDirectoryEntry> ListRoot(ExfatVolume* v, int* status) {
  return List(v, ExfatRootCluster(v), 1, 0, status);
}

std::string Units(const std::u16string& s) {
  std::string out;
  for (char16_t u : s) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

std::string Name(const ExfatDirectoryEntry& e) { return std::string(e.name.data, e.name.length); }

int ReadAll(ExfatVolume* v, uint32_t cluster, uint8_t flags, uint64_t size, uint64_t valid, uint32_t piece,
            std::vector<uint8_t>* out) {
  ExfatFile* f = ExfatFileNew();
  ExfatFileInit(v, f);
  int rc = ExfatFileOpen(v, f, cluster, flags, size, valid);
  out->assign(size_t(size), 0xEE);
  for (uint64_t done = 0; rc == 0 && done < size;) {
    uint32_t n = size - done < piece ? uint32_t(size - done) : piece;
    rc = ExfatFileRead(v, f, n, out->data() + done);
    done += n;
  }
  ExfatFileClose(v, f);
  MemFree(f);
  return rc;
}

std::vector<uint8_t> ClusterBytes(ExfatTestImage& img, const std::vector<uint32_t>& clusters, size_t size) {
  std::vector<uint8_t> out;
  for (uint32_t c : clusters) out.insert(out.end(), img.Cluster(c), img.Cluster(c) + 512);
  out.resize(size);
  return out;
}

// --- Boot sector ----------------------------------------------------------------

TEST(ExfatBootSectorCheck, FieldsOneByOne) {
  struct Case {
    const char* what;
    void (*change)(uint8_t*);
    bool accepted;
  };
  const Case cases[] = {
      {"as built", [](uint8_t*) {}, true},
      {"other name", [](uint8_t* b) { std::memcpy(b + 3, "NTFS    ", 8); }, false},
      {"FAT parameter byte", [](uint8_t* b) { b[0x0D] = 8; }, false},
      {"last must-be-zero byte", [](uint8_t* b) { b[63] = 1; }, false},
      {"bytes-per-sector shift 13", [](uint8_t* b) { b[0x6C] = 13; }, true},
      {"bytes-per-sector shift 14", [](uint8_t* b) { b[0x6C] = 14; }, false},
      {"sectors-per-cluster shift 26", [](uint8_t* b) { b[0x6D] = 26; }, false},
      {"shifts 9 and 15", [](uint8_t* b) { b[0x6D] = 15; }, true},
      {"shifts 9 and 16: 32 MiB clusters", [](uint8_t* b) { b[0x6D] = 16; }, true},
      {"shifts 12 and 20: 4 GiB clusters", [](uint8_t* b) { b[0x6C] = 12, b[0x6D] = 20; }, false},
      {"shifts 13 and 25", [](uint8_t* b) { b[0x6C] = 13, b[0x6D] = 25; }, false},
      {"no signature", [](uint8_t* b) { b[511] = 0; }, false},
      {"no clusters", [](uint8_t* b) { WriteLe32(0, b + 0x5C); }, false},
      {"no FAT", [](uint8_t* b) { WriteLe32(0, b + 0x54); }, false},
  };
  for (const Case& c : cases) {
    ExfatTestImage img;
    c.change(img.Boot());
    ExfatBootSector bs;
    ExfatBootSectorToHost(img.Boot(), &bs);
    EXPECT_EQ(c.accepted ? 0 : ERR_BAD_LAYOUT, ExfatCheckBootSector(img.Boot(), &bs)) << c.what;
  }
}

TEST(ExfatMount, MountsAndFindsTheBitmapAfterTheLabel) {
  ExfatTestImage img;
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  EXPECT_EQ(512u, m.volume->boot.clusterSize);
  EXPECT_EQ(ExfatTestImage::kRootCluster, ExfatRootCluster(m.volume));
  EXPECT_EQ(8u, m.volume->bitmapBytes);
  EXPECT_EQ(0x1F, m.volume->bitmap[0]);
  int status;
  EXPECT_TRUE(ListRoot(m.volume, &status).empty());
  EXPECT_EQ(0, status);
}

TEST(ExfatMount, BitmapOnlyInTheRootsFirstCluster) {
  ExfatTestImage img;
  img.rootClusters = {4, 5};
  img.Chain({4, 5});
  img.root.clear();
  for (int i = 0; i < 16; ++i) img.root.push_back(ExfatTestImage::Raw(0x05));  // deleted entries
  img.root.push_back(ExfatTestImage::BitmapEntry(2, 8));
  Mounted m(img);
  EXPECT_EQ(ERR_BAD_LAYOUT, m.status);
  EXPECT_EQ(nullptr, m.volume->boot.fat);
}

TEST(ExfatMount, EndOfDirectoryBeforeTheBitmap) {
  ExfatTestImage img;
  img.root = {ExfatTestImage::LabelEntry(), ExfatTestImage::Raw(0x00), ExfatTestImage::BitmapEntry(2, 8)};
  Mounted m(img);
  EXPECT_EQ(ERR_BAD_LAYOUT, m.status);
}

TEST(ExfatMount, BitmapLongerThanTheVolumeNeeds) {
  ExfatTestImage img;
  img.root[1] = ExfatTestImage::BitmapEntry(2, uint64_t(1) << 40);
  Mounted m(img);
  EXPECT_EQ(ERR_BAD_LAYOUT, m.status);
}

TEST(ExfatMount, FailuresReleaseEverything) {
  ExfatTestImage img;
  Mounted probe(img);
  ASSERT_EQ(0, probe.status);
  ExfatVolume* v = ExfatVolumeNew();
  for (int n = 1; n <= 3; ++n) {  // FAT, cluster buffer, bitmap
    ExfatVolumeInit(v);
    g_memAllocFailAfter = n;
    EXPECT_EQ(ERR_NO_MEMORY, ExfatMount(v, probe.image->handle, 0, 0)) << n;
    g_memAllocFailAfter = 0;
    EXPECT_EQ(nullptr, v->boot.fat);
    EXPECT_EQ(nullptr, v->clusterBuffer);
  }
  for (int n = 1; n <= 4; ++n) {  // boot sector, FAT, root cluster, bitmap
    ExfatVolumeInit(v);
    g_readAtFailAfter = n;
    EXPECT_EQ(ERR_READ_FAILED, ExfatMount(v, probe.image->handle, 0, 0)) << n;
    g_readAtFailAfter = 0;
  }
  MemFree(v);
}

// The test volume grown to `clusters` clusters, laid out as mkfs.exfat lays
// out a volume: FAT #1 stays at sector 2 and grows to cover every cluster
// (`entries` set in it), the heap (clusters 2-61 copied) follows it at
// WideHeapSector, and the volume length ends with the heap. The file is then
// cut or extended (sparse) to `fileBytes`.
uint64_t WideFatBytes(uint32_t clusters) { return (uint64_t(clusters) + 2) * 4; }
uint32_t WideHeapSector(uint32_t clusters) { return 2 + uint32_t((WideFatBytes(clusters) + 511) / 512); }
uint64_t WideVolumeBytes(uint32_t clusters) { return (uint64_t(WideHeapSector(clusters)) + clusters) * 512; }
std::string WideFatVolume(uint32_t clusters, uint64_t fileBytes,
                          const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  ExfatTestImage img;
  const uint32_t heap = WideHeapSector(clusters);
  WriteLe32(uint32_t(WideVolumeBytes(clusters) / 512), img.Boot() + 0x48);
  WriteLe32(heap - 2, img.Boot() + 0x54);
  WriteLe32(heap, img.Boot() + 0x58);
  WriteLe32(clusters, img.Boot() + 0x5C);
  std::string path = img.Write(TestName());
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return "";
  const size_t heapBytes = (ExfatTestImage::kTotalSectors - ExfatTestImage::kHeapSector) * 512;
  const uint64_t oldHeap = uint64_t(ExfatTestImage::kHeapSector) * 512;
  const std::vector<uint8_t> zeros(heapBytes, 0);
  bool ok = fseeko(f, off_t(uint64_t(heap) * 512), SEEK_SET) == 0 &&
            std::fwrite(img.bytes.data() + oldHeap, 1, heapBytes, f) == heapBytes &&
            fseeko(f, off_t(oldHeap), SEEK_SET) == 0 && std::fwrite(zeros.data(), 1, heapBytes, f) == heapBytes;
  for (const auto& e : entries) {
    uint8_t value[4];
    WriteLe32(e.second, value);
    ok = ok && fseeko(f, off_t(2 * 512 + uint64_t(e.first) * 4), SEEK_SET) == 0 && std::fwrite(value, 1, 4, f) == 4;
  }
  ok = std::fclose(f) == 0 && ok;
  return ok && truncate(path.c_str(), off_t(fileBytes)) == 0 ? path : "";
}

// Mounts the volume and checks that its FAT holds cluster count + 2 entries,
// the given ones as written; null (after a failed check) when it does not
// mount. The caller unmounts and frees it.
ExfatVolume* MountWithFat(ImageHandle* image, uint32_t clusters,
                          const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  ExfatVolume* v = ExfatVolumeNew();
  ExfatVolumeInit(v);
  int rc = ExfatMount(v, image, 0, 0);
  EXPECT_EQ(0, rc);
  if (rc != 0) {
    MemFree(v);
    return nullptr;
  }
  EXPECT_EQ(clusters + 2, v->boot.fatEntries);
  for (const auto& e : entries) EXPECT_EQ(e.second, v->boot.fat[e.first]) << "entry " << e.first;
  return v;
}

// A FAT longer than one read piece (16 MiB) is read whole, in pieces: entries
// on both sides of the border and the last one.
TEST(ExfatMount, AFatOfSeveralReadPiecesReadsWhole) {
  const uint32_t clusters = 5000000;
  const uint32_t border = (1u << 24) / 4;
  const std::vector<std::pair<uint32_t, uint32_t>> entries = {
      {border - 1, 0x11111111}, {border, 0x22222222}, {border + 1, 0x33333333}, {clusters + 1, 0x44444444}};
  std::string path = WideFatVolume(clusters, WideVolumeBytes(clusters), entries);
  ASSERT_FALSE(path.empty());
  TestImageHandle image(path);
  ASSERT_NE(nullptr, image.handle);
  ExfatVolume* v = MountWithFat(image.handle, clusters, entries);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(0xFFFFFFFFu, ExfatNextCluster(&v->boot, 4));  // the root's chain, from the first piece
  int status;
  EXPECT_TRUE(ListRoot(v, &status).empty());
  EXPECT_EQ(0, status);
  ExfatUnmount(v);
  MemFree(v);
}

// With 2^30 clusters or more the FAT kept (cluster count + 2 entries) is
// longer than one 32-bit read. On an image that ends before the FAT does the
// volume is refused before any memory is taken. Reading such a FAT whole takes
// over 4 GiB of memory (and the volume, its heap of 512-byte clusters, spans a
// sparse file of 516 GiB), so that part runs on request (MOX_LONG_IMAGE_TESTS):
// an entry past the first 4 GiB reads as written.
TEST(ExfatMount, AFatOfMoreThanTwoToTheThirtyEntries) {
  const uint32_t clusters = (1u << 30) + 14;
  const std::vector<std::pair<uint32_t, uint32_t>> entries = {
      {(1u << 30) - 1, 0x11111111}, {1u << 30, 0x22222222}, {clusters + 1, 0x33333333}};
  {
    std::string path = WideFatVolume(clusters, 2 * 512 + WideFatBytes(clusters) - 512, entries);
    ASSERT_FALSE(path.empty());
    TestImageHandle image(path);
    ASSERT_NE(nullptr, image.handle);
    ExfatVolume* v = ExfatVolumeNew();
    ExfatVolumeInit(v);
    g_memAllocFailAfter = 1;
    EXPECT_EQ(ERR_BAD_LAYOUT, ExfatMount(v, image.handle, 0, 0));
    g_memAllocFailAfter = 0;
    EXPECT_EQ(nullptr, v->boot.fat);
    MemFree(v);
  }
  if (!getenv("MOX_LONG_IMAGE_TESTS")) return;
  std::string path = WideFatVolume(clusters, WideVolumeBytes(clusters), entries);
  ASSERT_FALSE(path.empty());
  TestImageHandle image(path);
  ASSERT_NE(nullptr, image.handle);
  ExfatVolume* v = MountWithFat(image.handle, clusters, entries);
  ASSERT_NE(nullptr, v);
  ExfatUnmount(v);
  MemFree(v);
  unlink(path.c_str());
}

// --- Entry sets ---------------------------------------------------------------------

TEST(ExfatDirectory, NamesAcrossNameEntries) {
  ExfatTestImage img;
  const std::u16string twenty = u"Twenty-unit name.txt";
  auto set = ExfatTestImage::FileSet(twenty, 0x20, 0, 1, 0, 0);
  set[0][0x15] = 100;   // modify 10 ms increment
  set[0][0x16] = 0x96;  // UtcOffset of the create, modify and access stamps
  set[0][0x17] = 0xEC;
  set[0][0x18] = 0x80;
  ExfatTestImage::Append(&img.root, set);
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(u"\u65e5\u672c", 0x10, 6, 3, 512, 512));
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  auto list = ListRoot(m.volume, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(40u, list[0].name.length);
  EXPECT_EQ(Units(twenty), Name(list[0]));
  EXPECT_EQ(reinterpret_cast<const char*>(list[0].nameBytes), list[0].name.data);
  EXPECT_EQ(0x20u, list[0].attributes);
  EXPECT_EQ(0x4F8C5A21u, list[0].createTimestamp);
  EXPECT_EQ(0x50215A21u, list[0].modifyTimestamp);
  EXPECT_EQ(0x50220000u, list[0].accessTimestamp);
  EXPECT_EQ(199, list[0].create10ms);
  EXPECT_EQ(100, list[0].modify10ms);
  EXPECT_EQ(0x96, list[0].createUtcOffset);
  EXPECT_EQ(0xEC, list[0].modifyUtcOffset);
  EXPECT_EQ(0x80, list[0].accessUtcOffset);
  EXPECT_EQ(Units(u"\u65e5\u672c"), Name(list[1]));
  EXPECT_EQ(EXFAT_ATTR_DIRECTORY, list[1].attributes);
  EXPECT_EQ(6u, list[1].firstCluster);
  EXPECT_EQ(3, list[1].streamFlags);
  EXPECT_EQ(512u, list[1].dataLength);
}

TEST(ExfatDirectory, LongestNameStaysInsideTheRecord) {
  ExfatTestImage img;
  img.rootClusters = {4, 5};
  img.Chain({4, 5});
  std::u16string name(255, u'x');
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(name, 0x20, 0, 1, 0, 0));
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  auto list = ListRoot(m.volume, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(510u, list[0].name.length);
}

// Vendor (benign) secondary entries are counted in their set and skipped; the
// directory around them lists normally.
TEST(ExfatDirectory, BenignSecondariesAreSkipped) {
  ExfatTestImage img;
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(u"vendor.bin", 0x20, 0, 1, 0, 0, 0xE0, 1));
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(u"alloc.bin", 0x20, 0, 1, 0, 0, 0xE1, 2));
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(u"after.txt", 0x20, 0, 1, 0, 0));
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  auto list = ListRoot(m.volume, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(Units(u"vendor.bin"), Name(list[0]));
  EXPECT_EQ(Units(u"alloc.bin"), Name(list[1]));
  EXPECT_EQ(Units(u"after.txt"), Name(list[2]));
}

TEST(ExfatDirectory, EntrySetsOutOfOrderFailTheListing) {
  struct Case {
    const char* what;
    std::vector<Entry> (*entries)();
  };
  const Case cases[] = {
      {"stream without file entry",
       [] {
         auto set = ExfatTestImage::FileSet(u"a", 0x20, 0, 1, 0, 0);
         set.erase(set.begin());
         return set;
       }},
      {"name entry beyond the secondary count",
       [] {
         auto set = ExfatTestImage::FileSet(u"abcdefghijklmnopq", 0x20, 0, 1, 0, 0);
         set[0][1] = 2;  // stream and one name: the second name entry is beyond the set
         return set;
       }},
      {"name before stream",
       [] {
         auto set = ExfatTestImage::FileSet(u"a", 0x20, 0, 1, 0, 0);
         std::swap(set[1], set[2]);
         return set;
       }},
      {"end of directory inside a set",
       [] {
         auto set = ExfatTestImage::FileSet(u"abcdefghijklmnopq", 0x20, 0, 1, 0, 0);
         set.pop_back();
         return set;
       }},
      {"file entry inside a set",
       [] {
         auto set = ExfatTestImage::FileSet(u"abcdefghijklmnopq", 0x20, 0, 1, 0, 0);
         set.pop_back();
         auto next = ExfatTestImage::FileSet(u"b", 0x20, 0, 1, 0, 0);
         set.insert(set.end(), next.begin(), next.end());
         return set;
       }},
  };
  for (const Case& c : cases) {
    ExfatTestImage img;
    ExfatTestImage::Append(&img.root, c.entries());
    Mounted m(img);
    ASSERT_EQ(0, m.status) << c.what;
    int status;
    ListRoot(m.volume, &status);
    EXPECT_EQ(ERR_BAD_LAYOUT, status) << c.what;
  }
}

TEST(ExfatDirectory, SetsSpanClustersAndDeletedEntriesAreSkipped) {
  ExfatTestImage img;
  img.rootClusters = {4, 9};
  img.Chain({4, 9});
  for (int i = 0; i < 11; ++i) img.root.push_back(ExfatTestImage::Raw(0x05));
  // Entries 14-17: file, stream, two names, across the cluster boundary.
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(u"spans-the-boundary", 0x20, 0, 1, 0, 0));
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  auto list = ListRoot(m.volume, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(Units(u"spans-the-boundary"), Name(list[0]));
}

TEST(ExfatDirectory, SubdirectoryIsReadForItsDataLength) {
  ExfatTestImage img;
  std::vector<Entry> sub;
  ExfatTestImage::Append(&sub, ExfatTestImage::FileSet(u"inside", 0x20, 0, 1, 0, 0));
  ExfatTestImage::Append(&sub, ExfatTestImage::FileSet(u"beyond", 0x20, 0, 1, 0, 0));
  img.WriteDirectory(sub, {10, 11});
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  // Three entries of 32 bytes: the first set only, read from consecutive clusters.
  auto list = List(m.volume, 10, 3, 96, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(Units(u"inside"), Name(list[0]));
}

TEST(ExfatDirectory, CyclicDirectoryChainIsAnError) {
  ExfatTestImage img;
  img.SetFat(10, 11);
  img.SetFat(11, 10);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  List(m.volume, 10, 1, 0, &status);
  EXPECT_EQ(ERR_BAD_LAYOUT, status);
}

// A consecutive directory without a size ends at the end of the cluster heap.
TEST(ExfatDirectory, ConsecutiveDirectoryWithoutSizeStopsAtTheHeapEnd) {
  ExfatTestImage img;
  for (uint32_t c = 50; c < 62; ++c) std::memset(img.Cluster(c), 0x05, 512);  // deleted entries only
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  auto list = List(m.volume, 50, 3, 0, &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(list.empty());
}

// --- File data ----------------------------------------------------------------------

// Bit 1 of the stream flags (NoFatChain) decides: set, the clusters follow one
// another whatever the FAT says; clear, the FAT chain is followed, even when
// other bits are set or the flags are 0.
TEST(ExfatFile, NoFatChainFlagDecidesHowClustersFollow) {
  ExfatTestImage img;
  for (uint32_t c = 10; c < 20; ++c) img.FillCluster(c);
  img.Chain({10, 15, 16, 12});
  const uint64_t size = 3 * 512 + 17;
  struct Case {
    uint8_t flags;
    std::vector<uint32_t> clusters;
  };
  const Case cases[] = {{3, {10, 11, 12, 13}}, {2, {10, 11, 12, 13}}, {1, {10, 15, 16, 12}}, {0, {10, 15, 16, 12}}};
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  for (const Case& c : cases) {
    for (uint32_t piece : {1u, 100u, 512u, 700u, 4096u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(0, ReadAll(m.volume, 10, c.flags, size, size, piece, &got)) << int(c.flags);
      EXPECT_EQ(ClusterBytes(img, c.clusters, size), got) << int(c.flags) << " " << piece;
    }
  }
}

// Past the valid data length nothing is stored: the bytes read as zeros, and
// a reader stepping over holes names the valid bytes, then steps over the rest
// without reading it.
TEST(ExfatFile, BytesPastTheValidLengthReadAsZeros) {
  ExfatTestImage img;
  for (uint32_t c = 10; c < 14; ++c) img.FillCluster(c);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  struct Case {
    uint64_t size, valid;
  };
  for (const Case& c : {Case{2000, 600}, Case{2000, 0}, Case{2000, 2000}, Case{1024, 512}}) {
    std::vector<uint8_t> expected = ClusterBytes(img, {10, 11, 12, 13}, size_t(c.size));
    for (size_t i = size_t(c.valid); i < expected.size(); ++i) expected[i] = 0;
    for (uint32_t piece : {1u, 300u, 512u, 4096u}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(0, ReadAll(m.volume, 10, 3, c.size, c.valid, piece, &got)) << c.valid;
      EXPECT_EQ(expected, got) << c.size << " " << c.valid << " " << piece;
    }
    uint64_t valid = c.valid < c.size ? c.valid : c.size;
    ExfatFile* f = ExfatFileNew();
    ExfatFileInit(m.volume, f);
    ASSERT_EQ(0, ExfatFileOpen(m.volume, f, 10, 3, c.size, c.valid));
    uint64_t skipped = 1, stored = 1;
    ExfatFileSkipHole(m.volume, f, &skipped, &stored);
    if (valid != 0) {
      EXPECT_EQ(0u, skipped);
      EXPECT_EQ(valid, stored);
      std::vector<uint8_t> got(static_cast<size_t>(valid));
      ASSERT_EQ(0, ExfatFileRead(m.volume, f, uint32_t(valid), got.data()));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
      ExfatFileSkipHole(m.volume, f, &skipped, &stored);
    }
    EXPECT_EQ(c.size - valid, skipped) << c.valid;
    EXPECT_EQ(0u, stored);
    EXPECT_EQ(c.size, f->position);
    ExfatFileClose(m.volume, f);
    MemFree(f);
  }
  // Nothing valid: no cluster is needed at all.
  std::vector<uint8_t> got;
  EXPECT_EQ(0, ReadAll(m.volume, 0, 1, 700, 0, 4096, &got));
  EXPECT_EQ(std::vector<uint8_t>(700, 0), got);
}

// Bytes can be valid only inside the data length, and no data length exceeds
// the cluster heap (60 clusters of 512 bytes here): such sizes are refused at
// open, before any read.
TEST(ExfatFile, SizesTheVolumeCannotHoldAreRefusedAtOpen) {
  ExfatTestImage img;
  for (uint32_t c = 10; c < 14; ++c) img.FillCluster(c);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  const uint64_t heap = uint64_t(ExfatTestImage::kClusterCount) * ExfatTestImage::kSector;
  struct SizeCase {
    const char* what;
    uint64_t size, valid;
    int rc;
  };
  const SizeCase cases[] = {
      {"valid length one byte above the size", 2000, 2001, ERR_BAD_FORMAT},
      {"valid length far above the size", 2000, 5000, ERR_BAD_FORMAT},
      {"the whole heap", heap, 2000, 0},
      {"one byte more than the heap", heap + 1, 2000, ERR_BAD_FORMAT},
      {"2^64 - 2^32, nothing valid", 0xFFFFFFFF00000000ull, 0, ERR_BAD_FORMAT},
  };
  for (const SizeCase& c : cases) {
    ExfatFile* f = ExfatFileNew();
    ExfatFileInit(m.volume, f);
    EXPECT_EQ(c.rc, ExfatFileOpen(m.volume, f, 10, 3, c.size, c.valid)) << c.what;
    if (c.rc == 0) {
      std::vector<uint8_t> head(2000);
      EXPECT_EQ(0, ExfatFileRead(m.volume, f, 2000, head.data())) << c.what;
      EXPECT_EQ(ClusterBytes(img, {10, 11, 12, 13}, 2000), head) << c.what;
    }
    ExfatFileClose(m.volume, f);
    MemFree(f);
  }
}

TEST(ExfatFile, EmptyFile) {
  ExfatTestImage img;
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  ExfatFile* f = ExfatFileNew();
  ExfatFileInit(m.volume, f);
  EXPECT_EQ(0, ExfatFileOpen(m.volume, f, 0, 1, 0, 0));
  uint8_t b;
  EXPECT_EQ(0, ExfatFileRead(m.volume, f, 0, &b));
  EXPECT_EQ(ERR_OUT_OF_RANGE, ExfatFileRead(m.volume, f, 1, &b));
  ExfatFileClose(m.volume, f);
  MemFree(f);
}

TEST(ExfatFile, DamagedChainsAndRunsAreErrors) {
  struct Case {
    const char* what;
    void (*damage)(ExfatTestImage*);
    uint32_t first;
    uint8_t flags;
    uint64_t size;
  };
  const Case cases[] = {
      {"cycle", [](ExfatTestImage* i) { i->SetFat(10, 11), i->SetFat(11, 10); }, 10, 1, 3 * 512},
      {"cycle beyond the size", [](ExfatTestImage* i) { i->SetFat(10, 11), i->SetFat(11, 10); }, 10, 1, 10},
      {"chain shorter than the size", [](ExfatTestImage* i) { i->Chain({10, 11}); }, 10, 1, 2 * 512 + 1},
      {"chain into a free cluster", [](ExfatTestImage* i) { i->SetFat(10, 0); }, 10, 1, 2 * 512},
      {"chain into a bad cluster", [](ExfatTestImage* i) { i->SetFat(10, 0xFFFFFFF7); }, 10, 1, 2 * 512},
      {"chain beyond the heap", [](ExfatTestImage* i) { i->SetFat(10, 500); }, 10, 1, 2 * 512},
      {"run beyond the heap", [](ExfatTestImage*) {}, 60, 3, 3 * 512},
      {"run from cluster 0", [](ExfatTestImage*) {}, 0, 3, 1},
      {"chain from cluster 1", [](ExfatTestImage*) {}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    ExfatTestImage img;
    c.damage(&img);
    Mounted m(img);
    ASSERT_EQ(0, m.status) << c.what;
    std::vector<uint8_t> got;
    EXPECT_EQ(ERR_BAD_LAYOUT, ReadAll(m.volume, c.first, c.flags, c.size, c.size, 4096, &got)) << c.what;
  }
}

// --- Usage map ----------------------------------------------------------------------

TEST(ExfatUsage, BitmapDecidesForTheClusterHeap) {
  ExfatTestImage img;
  img.Cluster(2)[1] = 0x02;  // cluster 11 in use
  TestImageHandle image(img.Write(TestName()));
  ExfatUsageMap* usage = ExfatUsageNew();
  ExfatUsageInit(usage);
  ASSERT_EQ(0, ExfatUsageOpen(usage, image.handle, 0, 0));
  uint8_t bits[3] = {0, 0, 0};
  // Sectors 0-3 before the heap, 4-8 clusters 2-6, 9-12 free, 13 cluster 11, 14-15 free.
  ASSERT_EQ(0, ExfatUsageIsUsed(usage, 0, 16, bits, 4));
  EXPECT_EQ(0xF0, bits[0]);
  EXPECT_EQ(0x1F, bits[1]);
  EXPECT_EQ(0x02, bits[2]);
  // Past the last cluster every sector counts as used.
  uint8_t tail[1] = {0};
  ASSERT_EQ(0, ExfatUsageIsUsed(usage, 62, 4, tail, 0));
  EXPECT_EQ(0x0C, tail[0]);  // sectors 62, 63 are clusters 60, 61 (free); 64, 65 are beyond
  ExfatUsageClose(usage);
  MemFree(usage);
  // A failed open leaves the map empty.
  ExfatTestImage broken;
  broken.root = {ExfatTestImage::LabelEntry()};
  TestImageHandle image2(broken.Write(TestName() + "2"));
  ExfatUsageInit(usage = ExfatUsageNew());
  EXPECT_EQ(ERR_BAD_LAYOUT, ExfatUsageOpen(usage, image2.handle, 0, 0));
  MemFree(usage);
}

}  // namespace
