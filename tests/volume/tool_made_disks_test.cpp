// Partition tables written by sfdisk (MBR, extended chains) and sgdisk (GPT), made at
// test time in the scratch folder. sfdisk's own dump of the table is the expectation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/common/fixture.h"
#include "tests/volume/volume_test_disk.h"
#include "volume/partition_map.h"
#include "volume/volume_list.h"

namespace {

const char kToolPath[] = "PATH=\"$PATH:/usr/sbin:/sbin\" ";

bool HaveTool(const char* tool) {
  return std::system((std::string(kToolPath) + "command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string RunCapture(const std::string& command) {
  std::string out;
  FILE* p = popen((kToolPath + command).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? out : std::string();
}

// An empty (sparse) disk file of `sectors` sectors in the scratch folder.
std::string EmptyDisk(uint32_t sectors) {
  std::string path = std::string(MOX_TEST_TMP_DIR) + "/" + TestFileName(".img");
  std::remove(path.c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  bool ok = ftruncate(fileno(f), off_t(sectors) * 512) == 0;
  ok = std::fclose(f) == 0 && ok;
  return ok ? path : "";
}

// The partitions of sfdisk's dump, extended containers left out.
std::vector<Row> SfdiskRows(const std::string& path) {
  std::vector<Row> rows;
  std::istringstream in(RunCapture("sfdisk -d '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    unsigned long start, size;
    unsigned type;
    size_t at = line.find(": start=");
    if (at == std::string::npos) continue;
    if (std::sscanf(line.c_str() + at, ": start= %lu, size= %lu, type=%x", &start, &size, &type) != 3) continue;
    if (type == 0x05 || type == 0x0F || type == 0x85) continue;
    rows.push_back({uint8_t(type), uint32_t(start), uint32_t(size)});
  }
  return rows;
}

std::vector<Row> ReadRows(ImageHandle* image, int* rc) {
  uint32_t n = 0;
  *rc = ReadPartitionTable(image, 0, 256, &n, nullptr);
  std::vector<PartitionEntry> rows(n + 1);
  uint32_t filled = 0;
  if (*rc == 0) *rc = ReadPartitionTable(image, 0, 256, &filled, rows.data());
  EXPECT_EQ(n, filled);
  std::vector<Row> out;
  for (uint32_t i = 0; i < filled; ++i) out.push_back({rows[i].type, rows[i].start, rows[i].count});
  return out;
}

void ExpectListCoversDisk(ImageHandle* image, uint32_t sectors, const std::vector<Row>& rows) {
  VolumeList list;
  VolumeListInit(&list);
  ASSERT_EQ(0, VolumeListBuild(&list, image));
  uint64_t end = 0;
  size_t matched = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    EXPECT_EQ(end, list.entries[i].start);
    end += list.entries[i].count;
    for (const Row& r : rows)
      if (r.start == list.entries[i].start && r.count == list.entries[i].count) ++matched;
  }
  EXPECT_EQ(sectors, end);
  EXPECT_EQ(rows.size(), matched);
  VolumeListDestroy(&list);
}

// Writes an sfdisk script to the disk at `path`; true when sfdisk accepts it.
bool RunSfdisk(const std::string& path, const std::string& script) {
  std::string scriptPath = path + ".sfdisk";
  FILE* f = std::fopen(scriptPath.c_str(), "w");
  if (!f) return false;
  std::fputs(script.c_str(), f);
  std::fclose(f);
  return std::system((kToolPath + std::string("sfdisk --no-reread --no-tell-kernel -q '") + path + "' < '" +
                      scriptPath + "' >/dev/null 2>&1").c_str()) == 0;
}

bool CopyFile(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  bool ok = in && out;
  char buf[65536];
  size_t n;
  while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
  if (in) std::fclose(in);
  if (out) ok = std::fclose(out) == 0 && ok;
  return ok;
}

class SfdiskDisk : public ::testing::TestWithParam<const char*> {};

// Two primaries and an extended partition (of each extended type) holding four logical
// partitions, the last of type 0x8E without a physical volume (a plain row).
TEST_P(SfdiskDisk, PrimariesAndLogicalPartitions) {
  if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk (package fdisk) is not installed";
  const uint32_t sectors = 50000;
  std::string path = EmptyDisk(sectors);
  ASSERT_FALSE(path.empty());
  std::string script = std::string("label: dos\nunit: sectors\n\n") +
                       "start=2048, size=4096, type=6\n"
                       "start=6144, size=2048, type=83\n"
                       "start=8192, size=40960, type=" + GetParam() + "\n"
                       "start=10240, size=4096, type=7\n"
                       "start=16384, size=4096, type=c\n"
                       "start=22528, size=8192, type=83\n"
                       "start=32768, size=2048, type=8e\n";
  ASSERT_TRUE(RunSfdisk(path, script));
  std::vector<Row> expected = SfdiskRows(path);
  ASSERT_EQ(6u, expected.size());

  OpenImage image;
  ASSERT_EQ(0, image.Open(path, sectors));
  int rc;
  std::vector<Row> rows = ReadRows(image.get(), &rc);
  ASSERT_EQ(0, rc);
  // In table order: the primaries, then the chain.
  EXPECT_EQ(expected, rows);
  ExpectListCoversDisk(image.get(), sectors, expected);
}

INSTANTIATE_TEST_SUITE_P(ExtendedTypes, SfdiskDisk, ::testing::Values("5", "f", "85"));

// The physical volume of the `lvm` fixture (made by lvm2's tools, in a primary
// partition of type 0x8E at 2048) moved into a logical partition: sfdisk rewrites the
// table as an extended partition at 1024 whose EBR names a logical partition of type
// 0x8E at 2048. The logical volumes are the fixture's, found through the chain.
TEST(SfdiskLvm, PhysicalVolumeInALogicalPartition) {
  if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk (package fdisk) is not installed";
  Manifest manifest;
  ASSERT_TRUE(LoadManifest("fs/lvm", &manifest));
  std::string fixture = FixtureImagePath("fs/lvm");
  ASSERT_FALSE(fixture.empty());
  std::string path = std::string(MOX_TEST_TMP_DIR) + "/" + TestFileName(".img");
  ASSERT_TRUE(CopyFile(fixture, path));
  uint32_t sectors = uint32_t(FileSectors(path));
  ASSERT_TRUE(RunSfdisk(path, "label: dos\nunit: sectors\n\nstart=1024, size=" + std::to_string(sectors - 1024) +
                                  ", type=5\nstart=2048, size=" + std::to_string(sectors - 2048) + ", type=8e\n"));
  ASSERT_EQ((std::vector<Row>{{0x8E, 2048, sectors - 2048}}), SfdiskRows(path));

  OpenImage image;
  ASSERT_EQ(0, image.Open(path, sectors));
  int rc;
  std::vector<Row> rows = ReadRows(image.get(), &rc);
  ASSERT_EQ(0, rc);
  std::vector<Row> expected;
  for (const ManifestVolume& v : manifest.volumes) expected.push_back({0, v.start, v.count});
  ASSERT_EQ(2u, expected.size());
  EXPECT_EQ(expected, rows);
  ExpectListCoversDisk(image.get(), sectors, expected);

  VolumeList list;
  VolumeListInit(&list);
  ASSERT_EQ(0, VolumeListBuild(&list, image.get()));
  std::vector<int32_t> kinds;
  for (uint32_t i = 0; i < list.count; ++i)
    if (list.entries[i].kind != FS_NONE) kinds.push_back(list.entries[i].kind);
  EXPECT_EQ((std::vector<int32_t>{FS_EXT2, FS_FAT}), kinds);
  VolumeListDestroy(&list);
}

TEST(SgdiskDisk, GptPartitionsBehindTheProtectiveMbr) {
  if (!HaveTool("sgdisk")) GTEST_SKIP() << "sgdisk (package gdisk) is not installed";
  const uint32_t sectors = 30000;
  std::string path = EmptyDisk(sectors);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(0, std::system((kToolPath + std::string("sgdisk -o -n 1:2048:4095 -t 1:8300 -n 2:4096:8191 -t 2:0700 "
                                                    "-n 3:10240:20479 -t 3:8e00 -c 3:third '") +
                            path + "' >/dev/null 2>&1").c_str()));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, sectors));
  int rc;
  std::vector<Row> rows = ReadRows(image.get(), &rc);
  ASSERT_EQ(0, rc);
  std::vector<Row> expected = {{0, 2048, 2048}, {0, 4096, 4096}, {0, 10240, 10240}};
  EXPECT_EQ(expected, rows);
  ExpectListCoversDisk(image.get(), sectors, expected);
}

}  // namespace
