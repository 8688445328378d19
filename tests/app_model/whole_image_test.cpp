// File systems that fill their image with no partition map (a partition copied out
// with dd, possibly wrapped in a container): opened as one volume at sector 0
// through the open road and the mount, the way the main window and the walker do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/open_road.h"
#include "app/volume_mount.h"
#include "support/memory.h"
#include "tests/common/fixture.h"

namespace {

std::string Scratch(const std::string& name) { return std::string(MOX_TEST_TMP_DIR) + "/whole_" + name; }

// Copies sectors [start, start + count) of the fixture's disk into a file of its own.
std::string CutVolume(const std::string& fixture, uint32_t start, uint32_t count, const std::string& name) {
  std::string disk = FixtureImagePath(fixture);
  if (disk.empty()) return "";
  std::string out = Scratch(name);
  FILE* in = fopen(disk.c_str(), "rb");
  FILE* to = fopen(out.c_str(), "wb");
  bool ok = in && to && fseeko(in, off_t(start) * 512, SEEK_SET) == 0;
  std::vector<char> sector(512);
  for (uint32_t i = 0; ok && i < count; ++i)
    ok = fread(sector.data(), 1, 512, in) == 512 && fwrite(sector.data(), 1, 512, to) == 512;
  if (in) fclose(in);
  if (to && fclose(to) != 0) ok = false;
  return ok ? out : "";
}

// The raw-geometry question answered with the dialog's defaults.
bool TakeDefaults(void*, uint32_t*, ImageGeometry*) { return true; }

struct Opened {
  ImageHandle* image = nullptr;
  VolumeList* list = nullptr;
  std::vector<MountedRoot> roots;
  int openResult = 0;
  int failureText = 0;

  explicit Opened(const std::string& path) {
    image = ImageNew();
    ImageInit(image);
    OpenRoadQuestions questions = {nullptr, nullptr, nullptr, nullptr, TakeDefaults};
    bool wholeDisk = true;
    openResult = OpenImageRoad(image, path.c_str(), &questions, &wholeDisk);
    EXPECT_FALSE(wholeDisk);
    if (openResult == 0) list = MountVolumes(image, wholeDisk, &roots, &failureText);
  }
  ~Opened() {
    for (const MountedRoot& r : roots) {
      r.root->Unmount();
      delete r.root;
    }
    if (list) FreeVolumeList(list);
    if (openResult == 0) ImageClose(image);
    MemFree(image);
  }
  uint32_t TotalSectors() {
    ImageGeometry g = {0, 0, 0, 0};
    ImageGetGeometry(image, &g);
    return g.totalSectors;
  }
};

// The names of the manifest's top-level entries of volume n.
std::set<std::string> TopLevelNames(const Manifest& manifest, int volume) {
  std::set<std::string> names;
  for (const ManifestItem& item : manifest.items)
    if (item.volume == volume) names.insert(item.path.substr(0, item.path.find('/')));
  return names;
}

// One volume at sector 0 over the whole image, mounted under its name, whose root
// lists what the manifest's volume holds at the top.
void ExpectOneVolume(Opened* o, int32_t kind, const char* format, const std::set<std::string>& top) {
  ASSERT_NE(nullptr, o->list) << "text " << o->failureText;
  uint32_t total = o->TotalSectors();
  ASSERT_EQ(1u, o->list->count);
  EXPECT_EQ(kind, o->list->entries[0].kind);
  EXPECT_EQ(0u, o->list->entries[0].start);
  EXPECT_EQ(total, o->list->entries[0].count);
  ASSERT_EQ(1u, o->roots.size());
  CMoxDirectory* root = o->roots[0].root;
  EXPECT_EQ(std::string(format) + "(0[" + std::to_string(total) + "])", root->GetName().text());
  ASSERT_EQ(0, root->Load());
  std::set<std::string> listed;
  CMoxEntryArray* entries = root->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i)
    if ((*entries)[i]->IsVisible()) listed.insert((*entries)[i]->GetName().text());
  for (const std::string& name : top) EXPECT_EQ(1u, listed.count(name)) << name;
}

struct CutCase {
  const char* fixture;
  int volume;
  int32_t kind;
  const char* format;  // of the tree's volume name
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.fixture << " volume " << c.volume; }

class CutPartitionTest : public ::testing::TestWithParam<CutCase> {};

// NTFS, FAT and exFAT boot sectors end in 0x55 0xAA, so they read as an MBR whose
// entries are boot code; ext2, XFS and HFS+ images have no MBR signature at all.
TEST_P(CutPartitionTest, OpensAsOneVolumeAtSectorZero) {
  const CutCase& c = GetParam();
  Manifest manifest;
  ASSERT_TRUE(LoadManifest(c.fixture, &manifest));
  const ManifestVolume& v = manifest.volumes.at(size_t(c.volume));
  std::string name = std::string(c.fixture).substr(std::string(c.fixture).find('/') + 1);
  std::string path = CutVolume(c.fixture, v.start, v.count, name + "-" + std::to_string(c.volume) + ".img");
  ASSERT_FALSE(path.empty());
  Opened o(path);
  ASSERT_EQ(0, o.openResult);
  EXPECT_EQ(v.count, o.TotalSectors());
  ExpectOneVolume(&o, c.kind, c.format, TopLevelNames(manifest, c.volume));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CutPartitionTest,
                         ::testing::Values(CutCase{"fs/mbr-extended", 0, FS_FAT, "FAT"},
                                           CutCase{"fs/mbr-extended", 1, FS_EXT2, "EXT2"},
                                           CutCase{"fs/mbr-extended", 2, FS_NTFS, "NTFS"},
                                           CutCase{"fs/mbr-extended", 3, FS_EXFAT, "exFAT"},
                                           CutCase{"fs/mbr-extended", 4, FS_FAT, "FAT"},
                                           CutCase{"fs/gap-sparse", 2, FS_XFS, "XFS"},
                                           CutCase{"hfs/hfsplus-xorriso", 0, FS_HFS, "HFS"}));

bool HaveQemuImg() { return std::system("command -v qemu-img >/dev/null 2>&1") == 0; }

// The container formats that qemu-img writes, each around the same cut NTFS volume;
// the volume spans the container's whole disk (VHD rounds it up to its CHS size).
TEST(WholeImageContainers, EachContainerOpensACutVolumeAsOne) {
  if (!HaveQemuImg()) GTEST_SKIP() << "qemu-img not installed";
  Manifest manifest;
  ASSERT_TRUE(LoadManifest("fs/mbr-extended", &manifest));
  const ManifestVolume& v = manifest.volumes.at(2);
  std::string raw = CutVolume("fs/mbr-extended", v.start, v.count, "ntfs-for-containers.img");
  ASSERT_FALSE(raw.empty());
  const char* formats[][2] = {{"vmdk", "vmdk"}, {"vpc", "vhd"}, {"vdi", "vdi"}, {"qcow", "qcow"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f[0]);
    std::string out = Scratch(std::string("ntfs.") + f[1]);
    std::remove(out.c_str());
    std::string command = std::string("qemu-img convert -q -f raw -O ") + f[0] + " '" + raw + "' '" + out + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    Opened o(out);
    ASSERT_EQ(0, o.openResult);
    ExpectOneVolume(&o, FS_NTFS, "NTFS", TopLevelNames(manifest, 2));
  }
}

// When the whole image holds nothing recognised either, the messages stay: the
// XFS V5 fixture's disk (an MBR whose partition the XFS reader refuses) reports
// that no volume was found, its partition cut out (no MBR signature) the scan failure.
TEST(WholeImageNothingFound, TheMapsOwnMessageStands) {
  // The manifest lists no volume; the partition is the MBR's first entry.
  std::string disk = FixtureImagePath("fs/refuse-xfs-v5");
  ASSERT_FALSE(disk.empty());
  uint8_t mbr[512] = {};
  FILE* f = fopen(disk.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(512u, fread(mbr, 1, 512, f));
  fclose(f);
  uint32_t start, count;
  memcpy(&start, mbr + 446 + 8, 4);
  memcpy(&count, mbr + 446 + 12, 4);
  std::string cut = CutVolume("fs/refuse-xfs-v5", start, count, "xfs-v5.img");
  ASSERT_FALSE(cut.empty());
  const std::pair<std::string, int> cases[] = {{disk, MOUNT_FAILED_NO_VOLUME}, {cut, MOUNT_FAILED_SCAN}};
  for (const auto& c : cases) {
    Opened o(c.first);
    ASSERT_EQ(0, o.openResult);
    EXPECT_EQ(nullptr, o.list);
    EXPECT_EQ(c.second, o.failureText) << c.first;
  }
}

}  // namespace
