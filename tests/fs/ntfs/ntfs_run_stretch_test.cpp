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

TEST(NtfsRunStretch, AdjacentRunsAreOneImageReadAndPiecesStillLineUp) {
  const uint32_t kCluster = 1024;
  std::vector<uint8_t> disk(64 * kCluster);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i * 7 + i / 1024);
  std::string path = std::string(MOX_TEST_TMP_DIR) + "/ntfs-run-stretch.img";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(disk.data(), 1, disk.size(), f), disk.size());
  fclose(f);
  ImageHandle* image = ImageNew();
  ASSERT_NE(image, nullptr);
  ImageInit(image);
  ASSERT_EQ(ImageOpenRaw(image, path.c_str(), true, 0, ImageGeometry{uint32_t(disk.size() / 512), 1, 1, 512}), 0);
  NtfsVolume volume = {};
  volume.image = image;
  volume.sectorsPerCluster = kCluster / 512;
  volume.clusterSize = kCluster;
  volume.totalClusters = 64;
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
  ImageClose(image);
  MemFree(image);
}
