// VMDK descriptors that name one extent file more than once, and sparse
// extents whose directories name one grain table many times.
#include <unistd.h>

#include "image/vmdk_image.h"
#include "tests/image/container_test_util.h"
#include "tests/image/vmdk_shared_extent.h"
#include "tests/image/vmdk_test_util.h"

namespace {

std::string PutText(const std::string& name, const std::string& text) {
  return WriteScratchFile(name, Bytes(text.begin(), text.end()));
}

int OpenVmdk(const std::string& path, Image* img) { return OpenAsVmdk(img->h, path.c_str(), true, nullptr); }

std::string Descriptor(const std::string& createType, const std::vector<std::string>& extentLines) {
  std::string d = "version=1\nCID=1\nparentCID=ffffffff\ncreateType=\"" + createType + "\"\n";
  for (const std::string& l : extentLines) d += l + "\n";
  return d + "ddb.virtualHWVersion=4\nddb.adapterType=lsilogic\n";
}

// Replaces a link at `name` in the scratch folder.
void Link(const std::string& target, const std::string& name, bool hard) {
  std::string path = Scratch(name);
  unlink(path.c_str());
  ASSERT_EQ(hard ? link(Scratch(target).c_str(), path.c_str()) : symlink(target.c_str(), path.c_str()), 0) << name;
}

}  // namespace

// Every line of these descriptors names one small extent file: the open
// stops at the second line, after a handful of host reads (every line used
// to read thousands of tables and take a table cache of its own).
TEST(VmdkSharedExtent, CraftedSetsAreRefusedAtTheSecondLine) {
  for (const VmdkSharedExtentShape& s : {VMDK_SHARED_64, VMDK_SHARED_1000}) {
    WriteScratchFile(s.extentName, VmdkSharedExtentFile(s));
    std::string path = PutText(s.descriptorName, VmdkSharedExtentDescriptor(s));
    Image img;
    int rc = 0;
    EXPECT_LT(CountReads([&] { rc = OpenVmdk(path, &img); }), 100) << s.descriptorName;
    EXPECT_EQ(rc, ERR_BAD_FORMAT) << s.descriptorName;
    EXPECT_EQ(img.h->type, IMG_NONE);
    EXPECT_LT(CountReads([&] { rc = ImageOpen(img.h, path.c_str(), true); }), 1000) << s.descriptorName;
    EXPECT_NE(rc, 0) << s.descriptorName;
  }
}

// One line over the same files opens: its directories name one table, read
// once at open and held in the one cache slot the extent needs.
TEST(VmdkSharedExtent, EachDistinctTableIsReadOnceAtOpen) {
  for (VmdkSharedExtentShape s : {VMDK_SHARED_64, VMDK_SHARED_1000}) {
    s.extentLines = 1;
    WriteScratchFile(s.extentName, VmdkSharedExtentFile(s));
    std::string path = PutText(s.descriptorName, VmdkSharedExtentDescriptor(s));
    Image img;
    int rc = -1;
    EXPECT_LT(CountReads([&] { rc = OpenVmdk(path, &img); }), 20) << s.descriptorName;
    ASSERT_EQ(rc, 0) << s.descriptorName;
    EXPECT_EQ(img.Geometry().totalSectors, s.directoryEntries * 512);
    EXPECT_EQ(static_cast<VmdkImage*>(img.h->record)->sparseExtents[0].map.cacheSlots, 1u);
    // Table 0 is cached; the span of another table loads the shared one.
    const uint64_t span = 512 * 512;
    Bytes buf(4096, 0xFF);
    EXPECT_EQ(CountReads([&] { ASSERT_EQ(ImageRead(img.h, 100, 4096, buf.data()), 0); }), 0);
    EXPECT_EQ(CountReads([&] { ASSERT_EQ(ImageRead(img.h, 7 * span, 4096, buf.data()), 0); }), 1);
    EXPECT_EQ(CountReads([&] { ASSERT_EQ(ImageRead(img.h, 7 * span + 8192, 4096, buf.data()), 0); }), 0);
    EXPECT_TRUE(IsAllZero(buf.data(), uint32_t(buf.size())));
  }
  // Every allocation of the open fails once in turn: the open fails cleanly.
  VmdkSharedExtentShape s = VMDK_SHARED_1000;
  s.extentLines = 1;
  std::string path = PutText(s.descriptorName, VmdkSharedExtentDescriptor(s));
  SweepAllocationFailures([&](ImageHandle* h) { return OpenAsVmdk(h, path.c_str(), true, nullptr); });
}

// A descriptor may not name one file for two extents, by any name, nor
// name itself: sparse and flat layouts alike, and paths given to the open.
TEST(VmdkSharedExtent, ExtentFileNamedTwiceIsRefused) {
  SparseExtentSpec e;
  e.capacity = 1024;
  e.grains[1] = PatternGrain(70);
  WriteScratchFile("twice.vmdk", BuildSparseExtent(e));
  WriteScratchFile("other.vmdk", BuildSparseExtent(e));
  WriteScratchFile("twice.img", PatternGrain(71, 64));
  WriteScratchFile("other.img", PatternGrain(71, 64));
  Link("twice.vmdk", "hard.vmdk", true);
  Link("twice.vmdk", "soft.vmdk", false);
  Link("twice.img", "hard.img", true);
  const std::string sparse = "twoGbMaxExtentSparse";
  struct Case {
    const char* why;
    std::string createType;
    std::vector<std::string> lines;
    int expected;
  };
  const Case cases[] = {
      {"two sparse files", sparse, {"RW 1024 SPARSE \"twice.vmdk\"", "RW 1024 SPARSE \"other.vmdk\""}, 0},
      {"one sparse name twice", sparse, {"RW 1024 SPARSE \"twice.vmdk\"", "RW 1024 SPARSE \"twice.vmdk\""}, ERR_BAD_FORMAT},
      {"a hard link", sparse, {"RW 1024 SPARSE \"twice.vmdk\"", "RW 1024 SPARSE \"hard.vmdk\""}, ERR_BAD_FORMAT},
      {"a symbolic link", sparse, {"RW 1024 SPARSE \"soft.vmdk\"", "RW 1024 SPARSE \"twice.vmdk\""}, ERR_BAD_FORMAT},
      {"apart", sparse,
       {"RW 1024 SPARSE \"twice.vmdk\"", "RW 1024 SPARSE \"other.vmdk\"", "RW 1024 SPARSE \"hard.vmdk\""},
       ERR_BAD_FORMAT},
      {"two flat files", "twoGbMaxExtentFlat", {"RW 64 FLAT \"twice.img\" 0", "RW 64 FLAT \"other.img\" 0"}, 0},
      {"one flat file in two halves", "vmfs", {"RW 32 FLAT \"twice.img\" 0", "RW 32 FLAT \"twice.img\" 32"},
       ERR_BAD_FORMAT},
      {"a flat hard link", "twoGbMaxExtentFlat", {"RW 64 FLAT \"hard.img\" 0", "RW 64 VMFS \"twice.img\" 0"},
       ERR_BAD_FORMAT},
      {"the descriptor itself", "vmfs", {"RW 64 FLAT \"twice.img\" 0", "RW 0 FLAT \"self.vmdk\" 0"}, ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    std::string path = PutText("self.vmdk", Descriptor(c.createType, c.lines));
    Image img;
    EXPECT_EQ(OpenVmdk(path, &img), c.expected) << c.why;
    EXPECT_EQ(img.h->type, c.expected == 0 ? IMG_VMDK : IMG_NONE) << c.why;
  }

  // Paths given to the open are held to the same rule; the single extent of
  // a monolithic disk may be given as the file that holds the descriptor.
  std::string path = PutText("given.vmdk", Descriptor(sparse, {"RW 1024 SPARSE \"a.vmdk\"", "RW 1024 SPARSE \"b.vmdk\""}));
  std::string p1 = Scratch("twice.vmdk"), p2 = Scratch("hard.vmdk");
  TextView paths[2] = {MakeTextView(p1.data(), uint32_t(p1.size())), MakeTextView(p2.data(), uint32_t(p2.size()))};
  VmdkImage* r = VmdkImageNew();
  ASSERT_TRUE(r);
  VmdkImageInit(r);
  EXPECT_EQ(VmdkImageOpenWithExtentPaths(r, path.c_str(), true, paths, nullptr), ERR_BAD_FORMAT);
  SparseExtentSpec m;
  m.descriptor = MonolithicDescriptor(m.capacity, "mono-own.vmdk");
  m.grains[2] = PatternGrain(72);
  std::string mono = WriteScratchFile("mono-own.vmdk", BuildSparseExtent(m));
  TextView own = MakeTextView(mono.data(), uint32_t(mono.size()));
  ASSERT_EQ(VmdkImageOpenWithExtentPaths(r, mono.c_str(), true, &own, nullptr), 0);
  Bytes disk(size_t(m.capacity) * 512);
  ASSERT_EQ(VmdkImageRead(r, 0, uint32_t(disk.size()), disk.data()), 0);
  EXPECT_TRUE(disk == ExpectedSparseDisk(m));
  VmdkImageClose(r);
  MemFree(r);
}

// Directory entries that share tables, in both directories: every table
// must still equal the one its copy names, through any chain of sharing.
TEST(VmdkSharedExtent, SharedTablesAreCheckedAgainstTheirCopies) {
  // Two tables (T0 holding grain 0, T1 empty) and their copies R0 and R1.
  SparseExtentSpec s;
  s.grainSectors = 8;
  s.capacity = 2 * 4096;
  s.descriptor = MonolithicDescriptor(s.capacity, "shared.vmdk");
  s.grains[0] = PatternGrain(73, 8);
  SparseExtentLayout L;
  const Bytes good = BuildSparseExtent(s, &L);
  const uint32_t T0 = L.tableSectors[0], T1 = L.tableSectors[1];
  const uint32_t R0 = L.redundantTableSectors[0], R1 = L.redundantTableSectors[1];
  struct Case {
    const char* why;
    uint32_t main[2], copy[2];
    int expected;
    int tableReads;  // host reads of tables at open
  };
  const Case cases[] = {
      {"as built", {T0, T1}, {R0, R1}, 0, 4},
      {"one table for both entries", {T0, T0}, {R0, R0}, 0, 2},
      {"copies that are the tables", {T0, T1}, {T0, T1}, 0, 2},
      {"copies named crosswise", {T0, R0}, {R0, T0}, 0, 2},
      {"tables and copies swapped", {R0, T1}, {T0, R1}, 0, 4},
      {"one copy for two tables", {T0, T1}, {R0, R0}, ERR_BAD_FORMAT, -1},
      {"a chain whose last differs", {T0, R0}, {R0, T1}, ERR_BAD_FORMAT, -1},
      {"a copy that is the other table", {T0, T1}, {T1, R1}, ERR_BAD_FORMAT, -1},
  };
  int baseline = -1;
  for (const Case& c : cases) {
    Bytes b = good;
    for (uint32_t t = 0; t < 2; ++t) {
      PutLe32(b, size_t(L.directorySector) * 512 + t * 4, c.main[t]);
      PutLe32(b, size_t(L.redundantDirectorySector) * 512 + t * 4, c.copy[t]);
    }
    std::string path = WriteScratchFile("shared.vmdk", b);
    Image img;
    int rc = -1;
    int reads = CountReads([&] { rc = OpenVmdk(path, &img); });
    EXPECT_EQ(rc, c.expected) << c.why;
    if (c.tableReads < 0) continue;
    if (baseline < 0) baseline = reads - c.tableReads;
    EXPECT_EQ(reads - baseline, c.tableReads) << c.why;
  }
}
