// Runs that continue each other on disk are read as one stretch: one image read
// for the lot, with holes read as zeros and the cursor left where a sequential
// reader expects it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_seams.h"
#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "image/error_code.h"
#include "image/image.h"
#include "support/host_file.h"
#include "support/memory.h"

namespace {
const uint32_t kCluster = 1024;

// A volume of 64 clusters of 1 KiB whose bytes differ everywhere.
class NtfsRunStretch : public ::testing::Test {
 protected:
  void SetUp() override {
    disk.resize(64 * kCluster);
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i * 7 + i / 1024);
    std::string path = std::string(MOX_TEST_TMP_DIR) + "/ntfs-run-stretch.img";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(disk.data(), 1, disk.size(), f), disk.size());
    fclose(f);
    image = ImageNew();
    ASSERT_NE(image, nullptr);
    ImageInit(image);
    ASSERT_EQ(ImageOpenRaw(image, path.c_str(), true, 0, ImageGeometry{uint32_t(disk.size() / 512), 1, 1, 512}), 0);
    volume.image = image;
    volume.sectorsPerCluster = kCluster / 512;
    volume.clusterSize = kCluster;
    volume.totalClusters = 64;
  }
  void TearDown() override {
    if (!image) return;
    ImageClose(image);
    MemFree(image);
  }
  std::vector<uint8_t> disk;
  ImageHandle* image = nullptr;
  NtfsVolume volume = {};
};
}  // namespace

TEST_F(NtfsRunStretch, AdjacentRunsAreOneImageReadAndPiecesStillLineUp) {
  // Clusters 2-3 and 4-6 continue each other (an empty run between them changes
  // nothing); then a hole, then 10 and 11-12.
  const NtfsRun runs[] = {{2, 2}, {4, 0}, {4, 3}, {NTFS_SPARSE_LCN, 1}, {10, 1}, {11, 2}};
  const uint32_t runCount = sizeof runs / sizeof runs[0];
  std::vector<uint8_t> expected;
  for (const NtfsRun& r : runs)
    for (uint32_t c = 0; c < r.clusterCount; ++c)
      for (uint32_t b = 0; b < kCluster; ++b)
        expected.push_back(r.lcn == NTFS_SPARSE_LCN ? 0 : disk[(r.lcn + c) * kCluster + b]);

  std::vector<uint8_t> whole(expected.size());
  uint64_t before = g_readAtCalls;
  ASSERT_EQ(NtfsRunsReadAt(&volume, runs, runCount, 0, uint32_t(whole.size()), whole.data()), 0);
  EXPECT_EQ(g_readAtCalls - before, 2u);  // clusters 2-6, clusters 10-12
  EXPECT_EQ(whole, expected);

  // Sequential pieces of odd sizes through one cursor give the same bytes.
  for (uint32_t piece : {1u, 700u, 1500u, 3000u}) {
    NtfsRunCursor cursor;
    ASSERT_EQ(NtfsRunsSeek(&volume, runs, runCount, 0, &cursor), 0);
    std::vector<uint8_t> got(expected.size());
    for (size_t at = 0; at < got.size(); at += piece) {
      uint32_t n = got.size() - at < piece ? uint32_t(got.size() - at) : piece;
      ASSERT_EQ(NtfsRunsRead(&volume, runs, runCount, &cursor, n, got.data() + at), 0) << piece << " at " << at;
    }
    EXPECT_EQ(got, expected) << piece;
    uint8_t extra;
    EXPECT_EQ(NtfsRunsRead(&volume, runs, runCount, &cursor, 1, &extra), ERR_OUT_OF_RANGE);
  }
}

// A file read by stretches: sparse runs and the bytes past the initialized
// size are stepped over without reading; the data that follows reads from its
// own clusters, the cursor having moved over the skipped runs.
TEST_F(NtfsRunStretch, SkipHoleStepsOverSparseRunsAndTheUninitializedTail) {
  // Stored 2-3, sparse 2, an empty run, sparse 1, stored 10 and 20-21; the
  // file ends 500 bytes into its last cluster and is initialized up to 100
  // bytes into the one before.
  NtfsRun runs[] = {{2, 2}, {NTFS_SPARSE_LCN, 2}, {7, 0}, {NTFS_SPARSE_LCN, 1}, {10, 1}, {20, 2}};
  NtfsFile file = {};
  file.runs = runs;
  file.runCount = sizeof runs / sizeof runs[0];
  file.size = 7 * kCluster + 500;
  file.initializedSize = 6 * kCluster + 100;
  const uint8_t* at[] = {&disk[2 * kCluster], &disk[10 * kCluster], &disk[20 * kCluster]};
  struct Step {
    uint64_t skipped, stored;
    const uint8_t* bytes;
  } steps[] = {{0, 2 * kCluster, at[0]}, {3 * kCluster, kCluster + 100, at[1]}, {kCluster + 400, 0, nullptr}};
  uint64_t before = g_readAtCalls;
  for (const Step& step : steps) {
    uint64_t skipped = 0, stored = 0;
    NtfsFileSkipHole(&volume, &file, &skipped, &stored);
    EXPECT_EQ(skipped, step.skipped);
    ASSERT_EQ(stored, step.stored);
    std::vector<uint8_t> got(static_cast<size_t>(stored));
    ASSERT_EQ(NtfsFileRead(&volume, &file, uint32_t(stored), got.data()), 0);
    // Cluster 10 and then 20: the stored runs follow each other in the file only.
    for (size_t i = 0; i < got.size(); ++i) {
      const uint8_t* want = i < kCluster || step.bytes != at[1] ? step.bytes + i : at[2] + i - kCluster;
      ASSERT_EQ(got[i], *want) << i;
    }
  }
  EXPECT_EQ(file.position, file.size);
  EXPECT_EQ(g_readAtCalls - before, 3u);  // clusters 2-3, cluster 10, cluster 20

  // Runs that end before the initialized size: past them the rest is named
  // as data, and the read reports the missing clusters.
  NtfsFile cut = {};
  cut.runs = runs;
  cut.runCount = 1;
  cut.size = cut.initializedSize = 5 * kCluster;
  uint64_t skipped = 0, stored = 0;
  std::vector<uint8_t> buffer(5 * kCluster);
  NtfsFileSkipHole(&volume, &cut, &skipped, &stored);
  ASSERT_EQ(stored, 2u * kCluster);
  ASSERT_EQ(NtfsFileRead(&volume, &cut, 2 * kCluster, buffer.data()), 0);
  NtfsFileSkipHole(&volume, &cut, &skipped, &stored);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(stored, 3u * kCluster);
  EXPECT_EQ(NtfsFileRead(&volume, &cut, 3 * kCluster, buffer.data()), ERR_OUT_OF_RANGE);

  // Resident data holds no hole.
  uint8_t text[] = "resident";
  NtfsFile resident = {};
  resident.resident = 1;
  resident.bytes = text;
  resident.byteCount = resident.size = 8;
  NtfsFileSkipHole(&volume, &resident, &skipped, &stored);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(stored, 8u);
}
