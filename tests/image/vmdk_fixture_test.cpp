// VMDK images made by qemu-img and bximage: opened by detection, the whole
// virtual disk read in odd-sized pieces and compared with the manifests.
#include <cstdlib>

#include "image/vmdk_image.h"
#include "support/test_seams.h"
#include "tests/image/vmdk_test_util.h"

namespace {

struct VmdkFixture {
  const char* name;
  const char* image;
  std::vector<std::string> files;
};

const VmdkFixture kFixtures[] = {
    {"vmdk-sparse", "vmdk-sparse.vmdk", {"vmdk-sparse.vmdk"}},
    {"vmdk-bochs", "vmdk-bochs.vmdk", {"vmdk-bochs.vmdk"}},
    {"vmdk-stream", "vmdk-stream.vmdk", {"vmdk-stream.vmdk"}},
    {"vmdk-flat", "vmdk-flat.vmdk", {"vmdk-flat.vmdk", "vmdk-flat-flat.vmdk"}},
    {"vmdk-2gbflat", "vmdk-2gbflat.vmdk", {"vmdk-2gbflat.vmdk", "vmdk-2gbflat-f001.vmdk"}},
    {"vmdk-child", "vmdk-child.vmdk", {"vmdk-child.vmdk", "vmdk-sparse.vmdk"}},
};

std::string FolderOf(const VmdkFixture& f) { return FixtureFolder(f.name, f.files); }

// The raw disk inside most of the fixtures: the flat extent of vmdk-flat,
// checked once against its manifest. Disks with the same hash are compared
// with it byte by byte, which is much quicker than hashing each.
const Bytes& BaseDisk(std::string* sha) {
  static Bytes disk;
  static std::string baseSha;
  if (disk.empty()) {
    uint64_t bytes;
    if (!ManifestVirtualDisk("containers/vmdk-flat", &bytes, &baseSha)) return disk;
    disk = ReadWholeFile(FixtureFolder("vmdk-flat", {"vmdk-flat.vmdk", "vmdk-flat-flat.vmdk"}) + "/vmdk-flat-flat.vmdk");
    if (disk.size() != bytes || Sha256Hex(disk.data(), disk.size()) != baseSha) disk.clear();
  }
  *sha = baseSha;
  return disk;
}

}  // namespace

class VmdkFixtureTest : public ::testing::TestWithParam<VmdkFixture> {};

TEST_P(VmdkFixtureTest, WholeDiskMatchesTheManifest) {
  const VmdkFixture& f = GetParam();
  uint64_t bytes;
  std::string sha;
  ASSERT_TRUE(ManifestVirtualDisk(std::string("containers/") + f.name, &bytes, &sha));
  std::string dir = FolderOf(f);
  ASSERT_FALSE(dir.empty());
  Image img;
  ASSERT_EQ(ImageOpen(img.h, (dir + "/" + f.image).c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_VMDK);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 65520u);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  ASSERT_EQ(DiskBytes(g), bytes);
  std::string baseSha;
  const Bytes& base = BaseDisk(&baseSha);
  ASSERT_FALSE(base.empty()) << "the raw disk of vmdk-flat does not match its manifest";
  if (sha == baseSha) {
    ExpectDiskEquals(img.h, base);
  } else {
    std::string got;
    ASSERT_EQ(HashDisk(img.h, bytes, &got), 0);
    EXPECT_EQ(got, sha);
  }
  uint8_t b[2];
  EXPECT_EQ(ImageRead(img.h, bytes - 1, 1, b), 0);
  EXPECT_EQ(ImageRead(img.h, bytes - 1, 2, b), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageRead(img.h, bytes, 0, b), 0);
  EXPECT_EQ(ImageRead(img.h, UINT64_MAX, 1, b), ERR_OUT_OF_RANGE);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VmdkFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<VmdkFixture>& i) {
                           std::string n = i.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// Three sparse extents of 2, 2 and 1 GiB; the base disk fills the first
// 32 MiB and the rest reads as zeros.
TEST(VmdkFixtures, TwoGbSparseSetOfThreeExtents) {
  uint64_t bytes, baseBytes;
  std::string sha, baseSha;
  ASSERT_TRUE(ManifestVirtualDisk("containers/vmdk-2gbsparse", &bytes, &sha));
  ASSERT_TRUE(ManifestVirtualDisk("containers/vmdk-sparse", &baseBytes, &baseSha));
  std::string dir = FixtureFolder("vmdk-2gbsparse", {"vmdk-2gbsparse.vmdk", "vmdk-2gbsparse-s001.vmdk",
                                                     "vmdk-2gbsparse-s002.vmdk", "vmdk-2gbsparse-s003.vmdk"});
  Image img;
  ASSERT_EQ(ImageOpen(img.h, (dir + "/vmdk-2gbsparse.vmdk").c_str(), true), 0);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 10485760u);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  ASSERT_EQ(DiskBytes(g), bytes);

  std::string got, flatSha;
  const Bytes& base = BaseDisk(&flatSha);
  ASSERT_EQ(flatSha, baseSha);
  ASSERT_EQ(base.size(), baseBytes);
  Bytes buf(64u << 20), zeros(buf.size(), 0);
  ASSERT_EQ(ImageRead(img.h, 0, uint32_t(baseBytes), buf.data()), 0);
  EXPECT_EQ(memcmp(buf.data(), base.data(), base.size()), 0);
  // The rest, across both extent boundaries, is zeros.
  for (uint64_t pos = baseBytes; pos < bytes;) {
    uint32_t n = uint32_t(std::min<uint64_t>(buf.size() - 5, bytes - pos));
    buf[0] = 1;
    ASSERT_EQ(ImageRead(img.h, pos, n, buf.data()), 0) << pos;
    ASSERT_EQ(memcmp(buf.data(), zeros.data(), n), 0) << pos;
    pos += n;
  }
  // A read that spans the end of the first extent into the second.
  uint64_t boundary = 4194304ull * 512;
  ASSERT_EQ(ImageRead(img.h, boundary - 700, 1400, buf.data()), 0);
  // Hashing all 5 GiB takes a while; done on request.
  if (getenv("MOX_LONG_IMAGE_TESTS")) {
    ASSERT_EQ(HashDisk(img.h, bytes, &got, 0), 0);
    EXPECT_EQ(got, sha);
  }
}

TEST(VmdkFixtures, ChildWithoutItsParent) {
  std::string dir = FixtureFolder("vmdk-child-alone", {"vmdk-child.vmdk"});
  std::string path = dir + "/vmdk-child.vmdk";
  {
    Image img;
    EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_OPEN_FAILED);
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  // Dropping a missing parent: the disk opens with only the child's grains.
  Image img;
  ASSERT_EQ(ImageOpenDetect(img.h, path.c_str(), true, VMDK_PARENT_OPTIONAL), 0);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 65520u);
  EXPECT_EQ(g.heads, 0u);
  EXPECT_EQ(g.sectorsPerTrack, 0u);
  EXPECT_EQ(static_cast<VmdkImage*>(img.h->record)->parentMissing, 1);
  Bytes sector(512, 0xEE);
  ASSERT_EQ(ImageRead(img.h, 0, 512, sector.data()), 0);  // the MBR is the parent's
  EXPECT_TRUE(IsAllZero(sector.data(), 512));
  // Ignoring parents altogether refuses a base disk.
  std::string base = FixtureFolder("vmdk-sparse", {"vmdk-sparse.vmdk"}) + "/vmdk-sparse.vmdk";
  VmdkImage* r = VmdkImageNew();
  VmdkImageInit(r);
  EXPECT_EQ(VmdkImageOpenWithPolicy(r, base.c_str(), true, VMDK_PARENT_IGNORED, nullptr), ERR_BAD_FORMAT);
  EXPECT_EQ(VmdkImageOpenWithPolicy(r, path.c_str(), true, VMDK_PARENT_IGNORED, nullptr), 0);
  VmdkImageClose(r);
  MemFree(r);
}

TEST(VmdkFixtures, RefusedImages) {
  // qemu's child descriptor keeps base-disk geometry keys.
  std::string dir = FixtureFolder("vmdk-child-qemu", {"vmdk-child-qemu.vmdk", "vmdk-sparse.vmdk"});
  std::string childQemu = dir + "/vmdk-child-qemu.vmdk";
  Image a;
  EXPECT_EQ(OpenAsVmdk(a.h, childQemu.c_str(), true, nullptr), ERR_READ_FAILED);
  EXPECT_NE(ImageOpen(a.h, childQemu.c_str(), true), 0);
  EXPECT_EQ(a.h->type, IMG_NONE);

  // Extent access RDONLY; with that mended the header's directory offset of
  // all ones still fails.
  std::string sdir = FixtureFolder("vmdk-vmdkstream", {"vmdk-vmdkstream.vmdk"}, "containers/refused");
  std::string stream = sdir + "/vmdk-vmdkstream.vmdk";
  EXPECT_EQ(OpenAsVmdk(a.h, stream.c_str(), true, nullptr), ERR_READ_FAILED);
  EXPECT_NE(ImageOpen(a.h, stream.c_str(), true), 0);
  Bytes bytes = ReadWholeFile(stream);
  std::string text(bytes.begin(), bytes.begin() + 4096);
  size_t at = text.find("RDONLY ");
  ASSERT_NE(at, std::string::npos);
  memcpy(bytes.data() + at, "RW     ", 7);
  std::string patched = Scratch("vmdkstream-rw.vmdk");
  WriteWholeFile(patched, bytes);
  EXPECT_EQ(OpenAsVmdk(a.h, patched.c_str(), true, nullptr), ERR_READ_FAILED);
  EXPECT_EQ(a.h->type, IMG_NONE);
}

// Sequential reads fetch each grain table once and merge neighbouring
// grains into one transfer.
TEST(VmdkFixtures, TablesAreHeldAndGrainsMerged) {
  std::string dir = FixtureFolder("vmdk-sparse", {"vmdk-sparse.vmdk"});
  Image img;
  ASSERT_EQ(ImageOpen(img.h, (dir + "/vmdk-sparse.vmdk").c_str(), true), 0);
  Bytes buf(1u << 20);
  int first = CountReads([&] { ASSERT_EQ(ImageRead(img.h, 0, 512, buf.data()), 0); });
  EXPECT_EQ(first, 1);
  int again = CountReads([&] { ASSERT_EQ(ImageRead(img.h, 20u << 20, 4096, buf.data()), 0); });
  EXPECT_LE(again, 1);
  // 1 MiB is 16 grains: far fewer transfers than grains when they lie in order.
  int run = CountReads([&] { ASSERT_EQ(ImageRead(img.h, 1u << 20, 1u << 20, buf.data()), 0); });
  EXPECT_LT(run, 16);
}

TEST(VmdkFixtures, CompressedGrainIsInflatedOnce) {
  std::string dir = FixtureFolder("vmdk-stream", {"vmdk-stream.vmdk"});
  Image img;
  ASSERT_EQ(ImageOpen(img.h, (dir + "/vmdk-stream.vmdk").c_str(), true), 0);
  Bytes a(512), b(512);
  ASSERT_EQ(ImageRead(img.h, 0, 512, a.data()), 0);
  EXPECT_EQ(a[510], 0x55);
  EXPECT_EQ(a[511], 0xAA);
  EXPECT_EQ(CountReads([&] { ASSERT_EQ(ImageRead(img.h, 512, 512, b.data()), 0); }), 0);
  // A failing allocation inside zlib fails that read only: the grain reads
  // on the next try, and the grain read before is still held.
  Image other;
  ASSERT_EQ(ImageOpen(other.h, (dir + "/vmdk-stream.vmdk").c_str(), true), 0);
  Bytes want(512);
  ASSERT_EQ(ImageRead(other.h, 1u << 20, 512, want.data()), 0);
  g_memAllocFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 1u << 20, 512, b.data()), ERR_READ_FAILED);
  g_memAllocFailAfter = 0;
  ASSERT_EQ(ImageRead(img.h, 1u << 20, 512, b.data()), 0);
  EXPECT_EQ(b, want);
  Bytes c(512);
  EXPECT_EQ(CountReads([&] { ASSERT_EQ(ImageRead(img.h, 0, 512, c.data()), 0); }), 0);
  EXPECT_EQ(c[510], 0x55);
}
