// Long snapshot chains through the open road: QCOW children made by qemu-img, 40
// images deep, open and read; a chain of 256 images is refused with its own code,
// and the road offers neither the registry, the bundle nor a raw geometry for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/open_road.h"
#include "image/parent_chain.h"
#include "support/memory.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t kDiskBytes = 256 * 1024;

// Level 0 is the base; level n names level n - 1 as its backing file.
std::string ChainName(int level) {
  char name[32];
  snprintf(name, sizeof name, "chain-%03d.qcow", level);
  return name;
}

std::string ChainFile(int level) { return std::string(MOX_TEST_TMP_DIR) + "/" + ChainName(level); }

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Asked {
  int registry = 0, bundle = 0, geometry = 0;
};
int AskRegistry(void* c, ImageHandle*, const char*, bool* handled) {
  static_cast<Asked*>(c)->registry++;
  *handled = false;
  return 0;
}
int AskBundle(void* c, ImageHandle*, const char*, bool* handled) {
  static_cast<Asked*>(c)->bundle++;
  *handled = false;
  return 0;
}
bool AskGeometry(void* c, uint32_t*, ImageGeometry*) {
  static_cast<Asked*>(c)->geometry++;
  return true;
}

int OpenThroughRoad(const std::string& path, ImageHandle* image, Asked* asked) {
  OpenRoadQuestions questions = {asked, nullptr, AskRegistry, AskBundle, AskGeometry};
  bool wholeDisk = false;
  return OpenImageRoad(image, path.c_str(), &questions, &wholeDisk);
}

TEST(LongParentChain, FortyQemuImagesOpenAnd256AreRefusedWithoutTheRawRoad) {
  if (!Shell("command -v qemu-img && command -v qemu-io")) GTEST_SKIP() << "qemu-utils not installed";
  // The base: a patterned disk; level 20 overwrites 4 KiB of it.
  Bytes disk(kDiskBytes);
  for (uint32_t i = 0; i < kDiskBytes; ++i) disk[i] = uint8_t(i * 7 + (i >> 9));
  std::string raw = std::string(MOX_TEST_TMP_DIR) + "/chain-base.raw";
  ASSERT_TRUE(WriteBytes(raw, disk));
  ASSERT_TRUE(Shell("qemu-img convert -f raw -O qcow '" + raw + "' '" + ChainFile(0) + "'"));
  for (int level = 1; level < 40; ++level)
    ASSERT_TRUE(Shell("cd '" MOX_TEST_TMP_DIR "' && qemu-img create -q -u -f qcow -b " + ChainName(level - 1) +
                    " -F qcow " + ChainName(level) + " " + std::to_string(kDiskBytes)))
        << level;
  ASSERT_TRUE(Shell("qemu-io -c 'write -P 0x5a 4096 4096' '" + ChainFile(20) + "'"));
  for (uint32_t i = 4096; i < 8192; ++i) disk[i] = 0x5a;

  {
    ImageHandle* image = ImageNew();
    ImageInit(image);
    Asked asked;
    ASSERT_EQ(0, OpenThroughRoad(ChainFile(39), image, &asked));
    EXPECT_EQ(IMG_QCOW, image->type);
    Bytes read(kDiskBytes);
    EXPECT_EQ(0, ImageRead(image, 0, kDiskBytes, read.data()));
    EXPECT_TRUE(read == disk);
    ImageClose(image);
    MemFree(image);
  }

  // Levels 40 to 255: copies of qemu-img's level 39 naming the level below
  // (the names are of one length, so only the name bytes change).
  Bytes child = ReadBytes(ChainFile(39));
  ASSERT_GT(child.size(), 48u);
  uint64_t nameOffset = 0;
  for (int i = 8; i < 16; ++i) nameOffset = (nameOffset << 8) | child[size_t(i)];
  const size_t nameLength = ChainName(0).size();
  ASSERT_LE(nameOffset + nameLength, child.size());
  ASSERT_EQ(0, memcmp(&child[nameOffset], ChainName(38).data(), nameLength));
  for (int level = 40; level < 256; ++level) {
    memcpy(&child[nameOffset], ChainName(level - 1).data(), nameLength);
    ASSERT_TRUE(WriteBytes(ChainFile(level), child));
  }
  struct Case {
    int top;
    int rc;
  } cases[] = {{PARENT_CHAIN_MAX_DEPTH - 1, 0}, {PARENT_CHAIN_MAX_DEPTH, ERR_CHAIN_TOO_DEEP}};
  for (const Case& c : cases) {
    ImageHandle* image = ImageNew();
    ImageInit(image);
    Asked asked;
    EXPECT_EQ(c.rc, OpenThroughRoad(ChainFile(c.top), image, &asked)) << c.top + 1 << " images";
    EXPECT_EQ(0, asked.registry + asked.bundle + asked.geometry);
    if (c.rc == 0) {
      uint8_t sector[512];
      EXPECT_EQ(0, ImageRead(image, 4096, sizeof sector, sector));
      EXPECT_EQ(0x5a, sector[0]);
      ImageClose(image);
    } else {
      EXPECT_EQ(IMG_NONE, image->type);
    }
    MemFree(image);
  }
}

}  // namespace
