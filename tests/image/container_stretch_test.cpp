// Consecutive allocated grains, blocks and clusters of a sparse container are
// read together: reading the whole disk in 1 MiB pieces takes a handful of host
// reads per MiB (stretches, plus the odd grain table, L2 table or bitmap), not
// one per grain or cluster.
#include <gtest/gtest.h>

#include "support/host_file.h"
#include "tests/image/container_test_util.h"

TEST(ContainerStretches, MebibytePiecesTakeFewHostReads) {
  const char* names[] = {"qcow-plain.qcow", "vdi-dynamic.vdi", "vhd-dynamic.vhd", "vmdk-sparse.vmdk"};
  for (const char* name : names) {
    std::string path = ContainerFixture(name);
    ASSERT_FALSE(path.empty()) << name;
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0) << name;
    uint64_t size = DiskBytes(img.Geometry());
    Bytes buffer(1u << 20);
    uint64_t before = g_readAtCalls;
    for (uint64_t pos = 0; pos < size; pos += buffer.size()) {
      uint32_t n = size - pos < buffer.size() ? uint32_t(size - pos) : uint32_t(buffer.size());
      ASSERT_EQ(ImageRead(img.h, pos, n, buffer.data()), 0) << name << " at " << pos;
    }
    uint64_t mebibytes = (size + buffer.size() - 1) / buffer.size();
    EXPECT_LE(g_readAtCalls - before, 3 * mebibytes) << name << ": " << mebibytes << " MiB";
  }
}
