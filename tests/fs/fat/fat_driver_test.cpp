// FAT driver unit tests over small hand-built volumes: boot-sector checks,
// the FAT type thresholds, chain guards, long names and the reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/fat/dos_date_time.h"
#include "fs/fat/fat_usage.h"
#include "fs/fat/fat_volume.h"
#include "support/host_file.h"
#include "support/test_seams.h"
#include "tests/fs/fat/fat_test_image.h"

namespace {

std::string TestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("fat_") + info->test_suite_name() + "_" + info->name() + ".img";
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

// A mounted test volume, unmounted and freed at the end of the test.
struct Mounted {
  std::unique_ptr<TestImageHandle> image;
  FatVolume* volume = nullptr;
  int status = -1;
  explicit Mounted(const FatTestImage& img) {
    image.reset(new TestImageHandle(img.Write(TestName())));
    volume = FatVolumeNew();
    FatVolumeInit(volume);
    status = image->handle ? FatMount(volume, image->handle, 0, 0) : ERR_OPEN_FAILED;
  }
  ~Mounted() {
    if (status == 0) FatUnmount(volume);
    MemFree(volume);
  }
};

std::vector<FatDirectoryEntry> List(FatVolume* v, uint32_t cluster, int* status) {
  uint64_t count = 0;
  *status = FatReadDirectory(v, cluster, nullptr, 0, &count);
  std::vector<FatDirectoryEntry> out(count);
  if (*status != 0 || count == 0) return out;
  uint64_t filled = 0;
  *status = FatReadDirectory(v, cluster, out.data(), out.size(), &filled);
  out.resize(filled);
  return out;
}

std::string Name(const FatDirectoryEntry& e) { return std::string(e.name.data, e.name.length); }

std::string Units(const std::u16string& s) {
  std::string out;
  for (char16_t u : s) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

// Opens a file on the volume and reads it whole in pieces of `piece` bytes.
int ReadAll(FatVolume* v, uint32_t cluster, uint32_t size, uint32_t piece, std::vector<uint8_t>* out) {
  FatFile* f = FatFileNew();
  FatFileInit(v, f);
  int rc = FatFileOpen(v, f, cluster, size);
  out->assign(size, 0);
  for (uint32_t done = 0; rc == 0 && done < size;) {
    uint32_t n = size - done < piece ? size - done : piece;
    rc = FatFileRead(v, f, n, out->data() + done);
    done += n;
  }
  FatFileClose(v, f);
  MemFree(f);
  return rc;
}

// --- Boot sector ---------------------------------------------------------------

FatBootSector PlausibleBootSector() {
  FatTestImage img;
  FatBootSector bs;
  FatBootSectorToHost(img.Boot(), &bs);
  return bs;
}

TEST(FatBootSectorCheck, FieldsOneByOne) {
  struct Case {
    const char* what;
    void (*change)(FatBootSector*);
    bool plausible;
  };
  const Case cases[] = {
      {"as built", [](FatBootSector*) {}, true},
      {"zero bytes per sector", [](FatBootSector* b) { b->bytesPerSector = 0; }, false},
      {"513 bytes per sector", [](FatBootSector* b) { b->bytesPerSector = 513; }, false},
      {"8192 bytes per sector", [](FatBootSector* b) { b->bytesPerSector = 8192; }, false},
      {"zero sectors per cluster", [](FatBootSector* b) { b->sectorsPerCluster = 0; }, false},
      {"3 sectors per cluster", [](FatBootSector* b) { b->sectorsPerCluster = 3; }, false},
      {"4096 x 16 = 64 KiB clusters",
       [](FatBootSector* b) {
         b->bytesPerSector = 4096;
         b->sectorsPerCluster = 16;
       },
       false},
      {"4096 x 8 = 32 KiB clusters",
       [](FatBootSector* b) {
         b->bytesPerSector = 4096;
         b->sectorsPerCluster = 8;
         b->rootEntries = 128;
       },
       true},
      {"512 x 128 = 64 KiB clusters", [](FatBootSector* b) { b->sectorsPerCluster = 128; }, false},
      {"no reserved sector", [](FatBootSector* b) { b->reservedSectors = 0; }, false},
      {"no FAT", [](FatBootSector* b) { b->fatCount = 0; }, false},
      {"root entries not filling sectors", [](FatBootSector* b) { b->rootEntries = 17; }, false},
      {"no root entries (FAT32)", [](FatBootSector* b) { b->rootEntries = 0; }, true},
      {"media 0xF0", [](FatBootSector* b) { b->media = 0xF0; }, true},
      {"media 0xFF", [](FatBootSector* b) { b->media = 0xFF; }, true},
      {"media 0xF1", [](FatBootSector* b) { b->media = 0xF1; }, false},
      {"media 0xF7", [](FatBootSector* b) { b->media = 0xF7; }, false},
      {"media 0xE0", [](FatBootSector* b) { b->media = 0xE0; }, false},
  };
  for (const Case& c : cases) {
    FatBootSector bs = PlausibleBootSector();
    c.change(&bs);
    EXPECT_EQ(c.plausible, FatCheckBootSector(&bs)) << c.what;
  }
}

// The divisors of the layout are refused before any division: a boot sector
// with zero bytes per sector or zero sectors per cluster neither mounts nor
// is detected.
TEST(FatMountRefuses, ZeroDivisors) {
  for (int field = 0; field < 2; ++field) {
    FatTestImage img;
    if (field == 0)
      WriteLe16(0, img.Boot() + 0x0B);
    else
      img.Boot()[0x0D] = 0;
    Mounted m(img);
    EXPECT_EQ(ERR_BAD_LAYOUT, m.status) << field;
    FatUsageMap* usage = FatUsageNew();
    FatUsageInit(usage);
    EXPECT_EQ(ERR_BAD_LAYOUT, FatUsageOpen(usage, m.image->handle, 0, 0));
    MemFree(usage);
  }
}

TEST(FatMountRefuses, VolumeSmallerThanItsMetadata) {
  FatTestImage img;
  WriteLe16(3, img.Boot() + 0x13);  // boot + 2 FATs + root need 4 sectors
  Mounted m(img);
  EXPECT_EQ(ERR_BAD_LAYOUT, m.status);
}

TEST(FatMountRefuses, FatBeyondTheImage) {
  FatTestImage img;
  WriteLe16(0, img.Boot() + 0x13);
  WriteLe32(0x00FFFFFF, img.Boot() + 0x20);
  WriteLe16(0, img.Boot() + 0x16);
  WriteLe32(0x00100000, img.Boot() + 0x24);  // 512 MiB per FAT in a 32 KiB image
  Mounted m(img);
  EXPECT_EQ(ERR_BAD_LAYOUT, m.status);
}

TEST(FatLayout, TypeFollowsTheClusterCount) {
  struct Case {
    uint32_t clusters;
    int32_t type;
  };
  const Case cases[] = {{4084, FAT_TYPE_12}, {4085, FAT_TYPE_16}, {65524, FAT_TYPE_16}, {65525, FAT_TYPE_32}};
  for (const Case& c : cases) {
    FatBootSector bs = PlausibleBootSector();
    bs.totalSectors16 = 0;
    bs.totalSectors32 = 4 + c.clusters;  // boot, two FATs, root, then one sector per cluster
    FatLayout layout;
    EXPECT_EQ(c.type, FatComputeLayout(&bs, &layout)) << c.clusters;
    EXPECT_EQ(c.clusters, layout.clusterCount);
  }
}

TEST(FatMount, CopiesOfTheFatMustAgree) {
  FatTestImage img;
  img.SetFat(5, 0x123, 1);  // only the second copy
  {
    Mounted m(img);
    EXPECT_EQ(ERR_BAD_LAYOUT, m.status);
    FatUsageMap* usage = FatUsageNew();
    FatUsageInit(usage);
    EXPECT_EQ(ERR_BAD_LAYOUT, FatUsageOpen(usage, m.image->handle, 0, 0));
    MemFree(usage);
  }
  img.Boot()[0x10] = 1;  // one FAT: nothing to compare (the old second copy is data now)
  Mounted one(img);
  EXPECT_EQ(0, one.status);
}

TEST(FatMount, FailuresReleaseEverything) {
  FatTestImage img;
  Mounted probe(img);
  ASSERT_EQ(0, probe.status);
  FatVolume* v = FatVolumeNew();
  for (int n = 1; n <= 3; ++n) {  // table record, FAT bytes, comparison buffer
    FatVolumeInit(v);
    g_memAllocFailAfter = n;
    EXPECT_EQ(ERR_NO_MEMORY, FatMount(v, probe.image->handle, 0, 0)) << n;
    g_memAllocFailAfter = 0;
    EXPECT_EQ(nullptr, v->table);
  }
  for (int n = 1; n <= 3; ++n) {  // boot sector, FAT #1, FAT #2
    FatVolumeInit(v);
    g_readAtFailAfter = n;
    EXPECT_EQ(ERR_READ_FAILED, FatMount(v, probe.image->handle, 0, 0)) << n;
    g_readAtFailAfter = 0;
  }
  MemFree(v);
}

// --- Chains and the reader ------------------------------------------------------------

TEST(FatFile, FragmentedChainReadsInChainOrder) {
  FatTestImage img;
  const std::vector<uint32_t> chain = {2, 3, 4, 9, 10, 6, 12};
  img.Chain(chain);
  std::vector<uint8_t> expected;
  for (uint32_t c : chain) {
    img.FillCluster(c);
    expected.insert(expected.end(), img.Cluster(c), img.Cluster(c) + 512);
  }
  img.FillCluster(5);  // a neighbour that must not be read
  const uint32_t size = 6 * 512 + 100;
  expected.resize(size);
  FatTestImage::ShortEntry(img.RootEntry(0), "DATA    BIN", 0x20, 2, size);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  for (uint32_t piece : {1u, 7u, 100u, 511u, 512u, 513u, 1024u, 4096u, size}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(0, ReadAll(m.volume, 2, size, piece, &got)) << piece;
    EXPECT_EQ(expected, got) << piece;
  }
}

TEST(FatFile, EmptyFileNeedsNoCluster) {
  FatTestImage img;
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  FatFile* f = FatFileNew();
  FatFileInit(m.volume, f);
  EXPECT_EQ(0, FatFileOpen(m.volume, f, 0, 0));
  uint8_t byte = 0;
  EXPECT_EQ(0, FatFileRead(m.volume, f, 0, &byte));
  EXPECT_EQ(ERR_OUT_OF_RANGE, FatFileRead(m.volume, f, 1, &byte));
  FatFileClose(m.volume, f);
  MemFree(f);
}

// A read of exactly one cluster at offset 0 must not look at the next link:
// the chain's end is never followed when the size does not ask for it.
TEST(FatFile, OneClusterFileIgnoresWhatFollows) {
  FatTestImage img;
  img.Chain({7});
  img.FillCluster(7);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  std::vector<uint8_t> got;
  ASSERT_EQ(0, ReadAll(m.volume, 7, 512, 512, &got));
  EXPECT_EQ(std::vector<uint8_t>(img.Cluster(7), img.Cluster(7) + 512), got);
}

// The faults the reader must catch: it never reports other clusters' data as
// the file's contents. A chain that loops is a damaged layout; a size that the
// chain, where it ends, does not hold is a size the volume cannot hold. A
// chain longer than the size is sound: the size ends the file.
TEST(FatFile, DamagedChainsAreErrors) {
  struct Case {
    const char* what;
    void (*damage)(FatTestImage*);
    uint32_t size;
    int rc;
  };
  const Case cases[] = {
      {"cycle 2-3-4-2", [](FatTestImage* i) { i->SetFat(2, 3), i->SetFat(3, 4), i->SetFat(4, 2); }, 3 * 512,
       ERR_BAD_LAYOUT},
      {"cycle longer than needed", [](FatTestImage* i) { i->SetFat(2, 3), i->SetFat(3, 2); }, 100, ERR_BAD_LAYOUT},
      {"self loop", [](FatTestImage* i) { i->SetFat(2, 2); }, 2 * 512, ERR_BAD_LAYOUT},
      {"chain shorter than the size", [](FatTestImage* i) { i->Chain({2, 3}); }, 2 * 512 + 1, ERR_BAD_FORMAT},
      {"size far beyond the volume", [](FatTestImage* i) { i->Chain({2}); }, 0xFFFFFFFF, ERR_BAD_FORMAT},
      {"chain into a free cluster", [](FatTestImage* i) { i->SetFat(2, 3), i->SetFat(3, 0); }, 3 * 512,
       ERR_BAD_FORMAT},
      {"chain into a reserved cluster", [](FatTestImage* i) { i->SetFat(2, 1); }, 2 * 512, ERR_BAD_FORMAT},
      {"chain beyond the volume", [](FatTestImage* i) { i->SetFat(2, 0x800); }, 2 * 512, ERR_BAD_FORMAT},
      {"chain into a bad cluster", [](FatTestImage* i) { i->SetFat(2, 0xFF7); }, 2 * 512, ERR_BAD_FORMAT},
      {"first cluster free", [](FatTestImage*) {}, 1, ERR_BAD_FORMAT},
      {"chain longer than the size (sound)", [](FatTestImage* i) { i->Chain({2, 3, 4}); }, 100, 0},
  };
  for (const Case& c : cases) {
    FatTestImage img;
    c.damage(&img);
    Mounted m(img);
    ASSERT_EQ(0, m.status) << c.what;
    uint32_t first = std::string(c.what) == "first cluster free" ? 0 : 2;
    FatFile* f = FatFileNew();
    FatFileInit(m.volume, f);
    EXPECT_EQ(c.rc, FatFileOpen(m.volume, f, first, c.size)) << c.what;
    FatFileClose(m.volume, f);
    MemFree(f);
  }
}

TEST(FatDirectory, CyclicDirectoryChainIsAnError) {
  FatTestImage img;
  FatTestImage::ShortEntry(img.RootEntry(0), "SUB        ", 0x10, 2, 0);
  img.SetFat(2, 3);
  img.SetFat(3, 2);
  FatTestImage::ShortEntry(img.ClusterEntry(2, 0), "A       TXT", 0x20, 0, 0);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  List(m.volume, 2, &status);
  EXPECT_EQ(ERR_BAD_LAYOUT, status);
}

TEST(FatDirectory, SubdirectoryChainAcrossClusters) {
  FatTestImage img;
  img.Chain({2, 8});
  for (uint32_t i = 0; i < 16; ++i) {
    char name[12];
    std::snprintf(name, sizeof(name), "F%02u     TXT", i);
    FatTestImage::ShortEntry(img.ClusterEntry(2, i), name, 0x20, 0, i);
  }
  FatTestImage::ShortEntry(img.ClusterEntry(8, 0), "LAST    TXT", 0x20, 0, 99);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  auto list = List(m.volume, 2, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(17u, list.size());
  EXPECT_EQ("LAST.TXT", Name(list[16]));
  EXPECT_EQ(99u, list[16].size);
}

// --- Names ------------------------------------------------------------------------

TEST(FatDirectory, ShortNamesLabelsAndMarkers) {
  FatTestImage img;
  FatTestImage::ShortEntry(img.RootEntry(0), "NO NAME    ", 0x08, 0, 0);
  FatTestImage::ShortEntry(img.RootEntry(1), "README  TXT", 0x20, 0, 0);
  FatTestImage::ShortEntry(img.RootEntry(2), "MAKEFILE   ", 0x20, 0, 0);
  FatTestImage::ShortEntry(img.RootEntry(3), "GONE    TXT", 0x20, 0, 0);
  img.RootEntry(3)[0] = 0xE5;
  FatTestImage::ShortEntry(img.RootEntry(4), "\x05" "ABC    TXT", 0x20, 0, 0);
  FatTestImage::ShortEntry(img.RootEntry(5), "DIR        ", 0x10, 0x00012345, 0);
  // Entry 6 is zero: the end, though more follow.
  FatTestImage::ShortEntry(img.RootEntry(7), "AFTER   TXT", 0x20, 0, 0);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  auto list = List(m.volume, FatRootCluster(m.volume), &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(5u, list.size());
  EXPECT_EQ("NO", Name(list[0]));
  EXPECT_EQ(FAT_ATTR_VOLUME_ID, list[0].attributes);
  EXPECT_EQ("README.TXT", Name(list[1]));
  EXPECT_EQ(10u, list[1].name.length);
  EXPECT_EQ("MAKEFILE", Name(list[2]));
  EXPECT_EQ("\xE5" "ABC.TXT", Name(list[3]));  // 0x05 stands for a leading 0xE5
  EXPECT_EQ("DIR", Name(list[4]));
  EXPECT_EQ(0x00012345u, list[4].firstCluster);  // high word taken on FAT12 too
  for (const auto& e : list) {
    EXPECT_EQ(0, e.longName);
    EXPECT_EQ(reinterpret_cast<const char*>(e.nameBytes), e.name.data);
  }
  EXPECT_EQ(0x5A21, list[1].writeTime);
  EXPECT_EQ(2019u, DosDateYear(list[1].writeDate) + 1980);
  EXPECT_EQ(12u, DosDateMonth(list[1].writeDate));
  EXPECT_EQ(12u, DosDateDay(list[1].writeDate));
  EXPECT_EQ(11u, DosTimeHour(list[1].writeTime));
  EXPECT_EQ(17u, DosTimeMinute(list[1].writeTime));
  EXPECT_EQ(1u, DosTimeTwoSecondCount(list[1].writeTime));
}

TEST(FatDirectory, LongNames) {
  FatTestImage img;
  const std::u16string thirteen = u"Thirteen-unit";
  const std::u16string fourteen = u"Fourteen-units";
  // 13 units exactly in one part 0x41, with junk that looks like a part before it.
  FatTestImage::LongNamePart(img.RootEntry(0), 0x02, u"junk");
  FatTestImage::LongNamePart(img.RootEntry(1), 0x41, thirteen);
  FatTestImage::ShortEntry(img.RootEntry(2), "THIRTE~1   ", 0x20, 0, 0);
  // 14 units: parts stored last first.
  FatTestImage::LongNamePart(img.RootEntry(3), 0x42, fourteen.substr(13));
  FatTestImage::LongNamePart(img.RootEntry(4), 0x01, fourteen.substr(0, 13));
  FatTestImage::ShortEntry(img.RootEntry(5), "FOURTE~1   ", 0x20, 0, 0);
  // Parts, then a deleted entry, then the short entry: the 8.3 name.
  FatTestImage::LongNamePart(img.RootEntry(6), 0x41, u"Lost name");
  FatTestImage::ShortEntry(img.RootEntry(7), "DELETED    ", 0x20, 0, 0);
  img.RootEntry(7)[0] = 0xE5;
  FatTestImage::ShortEntry(img.RootEntry(8), "LOSTNA~1   ", 0x20, 0, 0);
  // Non-ASCII units.
  FatTestImage::LongNamePart(img.RootEntry(9), 0x41, u"\u00c4rger \u65e5\u672c");
  FatTestImage::ShortEntry(img.RootEntry(10), "RGER~1     ", 0x20, 0, 0);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  auto list = List(m.volume, 0, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ(1, list[0].longName);
  EXPECT_EQ(Units(thirteen), Name(list[0]));
  EXPECT_EQ(1, list[1].longName);
  EXPECT_EQ(Units(fourteen), Name(list[1]));
  EXPECT_EQ(28u, list[1].name.length);
  EXPECT_EQ(0, list[2].longName);
  EXPECT_EQ("LOSTNA~1", Name(list[2]));
  EXPECT_EQ(Units(u"\u00c4rger \u65e5\u672c"), Name(list[3]));
}

// The longest long name the format allows (20 parts, cut at 255 units on
// disk) fits the record; more parts than that are cut, never overrun.
TEST(FatDirectory, LongestNamesStayInsideTheRecord) {
  FatTestImage img;
  img.Chain({2, 3});  // a two-cluster sub-directory: 32 entries
  const uint32_t parts = 24;
  std::u16string all;
  for (uint32_t p = 0; p < parts; ++p) all += u"ABCDEFGHIJKLM";
  for (uint32_t p = 0; p < parts; ++p) {
    uint32_t number = parts - p;  // stored last part first
    uint8_t ordinal = uint8_t(number | (p == 0 ? 0x40 : 0));
    uint32_t index = p;
    uint8_t* e = index < 16 ? img.ClusterEntry(2, index) : img.ClusterEntry(3, index - 16);
    FatTestImage::LongNamePart(e, ordinal, all.substr((number - 1) * 13, 13));
  }
  FatTestImage::ShortEntry(img.ClusterEntry(3, parts - 16), "ABCDEF~1   ", 0x20, 0, 0);
  Mounted m(img);
  ASSERT_EQ(0, m.status);
  int status;
  auto list = List(m.volume, 2, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(FAT_NAME_BYTES, list[0].name.length);
  EXPECT_EQ(Units(all).substr(0, FAT_NAME_BYTES), Name(list[0]));
}

// --- Tables ------------------------------------------------------------------------

TEST(FatTable, Fat12Packing) {
  uint8_t bytes[6] = {0x23, 0x61, 0x45, 0xFF, 0x8F, 0x00};
  FatTable t{bytes, sizeof(bytes), 0, 100, 512, 4};
  EXPECT_EQ(0x123u, Fat12TableEntry(&t, 0));
  EXPECT_EQ(0x456u, Fat12TableEntry(&t, 1));
  EXPECT_EQ(0xFFFu, Fat12TableEntry(&t, 2));
  EXPECT_EQ(0x008u, Fat12TableEntry(&t, 3));
  EXPECT_EQ(FAT_ENTRY_OUTSIDE, Fat12TableEntry(&t, 4));
}

// Only the low 28 bits of a FAT32 entry link clusters; the top four bits are
// reserved and must not turn a link into an end of chain or a free entry into
// a used one.
TEST(FatTable, Fat32UsesTheLow28Bits) {
  uint8_t bytes[6 * 4] = {};
  WriteLe32(0xF0000003, bytes + 2 * 4);
  WriteLe32(0x1FFFFFFF, bytes + 3 * 4);
  WriteLe32(0xA0000000, bytes + 4 * 4);
  FatTable t{bytes, sizeof(bytes), 0, 4, 512, 6};
  EXPECT_EQ(3u, Fat32TableEntry(&t, 2));
  EXPECT_FALSE(Fat32IsEndOfChain(Fat32TableEntry(&t, 2)));
  EXPECT_TRUE(Fat32IsEndOfChain(Fat32TableEntry(&t, 3)));
  uint32_t length = 0;
  EXPECT_EQ(0, FatTableChainLength(&t, FAT_TYPE_32, 2, &length));
  EXPECT_EQ(2u, length);
  EXPECT_FALSE(Fat32TableIsRangeUsed(&t, 2 * 512, 512));  // cluster 4: only reserved bits set
  EXPECT_TRUE(Fat32TableIsRangeUsed(&t, 0, 512));          // cluster 2
  EXPECT_TRUE(Fat32TableIsRangeUsed(&t, 3 * 512, 513));    // runs past the data area
}

TEST(FatUsage, SectorsOfFreeClustersAreFree) {
  FatTestImage img;
  img.Chain({2, 3});
  img.SetFat(6, 0xFFF);
  TestImageHandle image(img.Write(TestName()));
  FatUsageMap* usage = FatUsageNew();
  FatUsageInit(usage);
  ASSERT_EQ(0, FatUsageOpen(usage, image.handle, 0, 0));
  uint8_t bits[2] = {0, 0};
  // Sectors 0-3 are metadata, 4-5 clusters 2-3, 6-7 free, 8 cluster 6, 9 free.
  ASSERT_EQ(0, FatUsageIsUsed(usage, 0, 10, bits, 3));
  EXPECT_EQ(0x1F << 3 | 0x80, bits[0]);  // bits 3..7: sectors 0..4 used
  EXPECT_EQ(0x01 | 0x08, bits[1]);       // bit 8: sector 5 used; bit 11: sector 8 used
  FatUsageClose(usage);
  MemFree(usage);
}

}  // namespace
