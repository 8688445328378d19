// Replays every kept fuzz finding (fuzz/regressions/<target>/) and every seed
// (fuzz/corpus/<target>/) through the fuzz targets' walks. Each must end in
// an error code or a clean walk: under the sanitizer build any out-of-bounds
// access, leak or undefined behaviour fails the test.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

#ifndef MOX_FUZZ_DIR
#error "MOX_FUZZ_DIR must name the fuzz/ folder"
#endif

namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(folder + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
  fclose(f);
  return bytes;
}

class FuzzReplay : public ::testing::TestWithParam<size_t> {};

void Replay(const FuzzTarget& target, const char* kind, size_t* count) {
  for (const std::string& path : FilesIn(std::string(MOX_FUZZ_DIR) + "/" + kind + "/" + target.name)) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_EQ(0, target.run(bytes.data(), bytes.size()));
    ++*count;
  }
}

TEST_P(FuzzReplay, RegressionsAndSeedsEndCleanly) {
  const FuzzTarget& target = FUZZ_TARGETS[GetParam()];
  size_t regressions = 0, seeds = 0;
  Replay(target, "regressions", &regressions);
  Replay(target, "corpus", &seeds);
  EXPECT_GT(seeds, 0u) << "no seeds for " << target.name;
  RecordProperty("regressions", int(regressions));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::Range<size_t>(0, FUZZ_TARGET_COUNT),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(FUZZ_TARGETS[info.param].name);
                         });

}  // namespace
