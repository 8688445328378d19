// VDI images: the tool-made fixtures, built images with extra bytes and zero
// blocks, explicit parent chains and their rules, damaged headers and maps,
// failing allocations and reads.
#include "image/vdi_image.h"
#include "support/test_seams.h"
#include "tests/image/container_test_util.h"

namespace {

// kFree and kZero both mark a block the file does not store; without a parent both read as zeros,
// with one both read the parent's data; any smaller value is a stored block's index.
const uint32_t kFree = 0xFFFFFFFF;
const uint32_t kZero = 0xFFFFFFFE;

struct VdiBuilder {
  uint32_t type = 1;
  uint64_t diskSize = 16 * 4096;
  uint32_t blockSize = 4096;
  uint32_t extra = 0;
  uint32_t heads = 0, sectorsPerTrack = 0;
  uint8_t seed = 1;
  std::vector<uint32_t> map;  // per disk block: a stored index, kFree or kZero

  // One more than the highest stored index: {3, kFree, 0, kZero, 1, 2, …, 4, …, 5} gives 6.
  uint32_t Stored() const {
    uint32_t n = 0;
    for (uint32_t e : map)
      if (e < kZero && e + 1 > n) n = e + 1;
    return n;
  }
  // The byte depends on seed, block and offset, with i >> 8 shifting it every 256 bytes, wrapping
  // modulo 256, so data from the wrong block or file shows up.
  uint8_t Byte(uint32_t stored, uint32_t i) const { return uint8_t(seed + stored * 29 + i * 3 + (i >> 8)); }

  // Writes a 512-byte header, the map after it padded to a 512-byte boundary, then each stored
  // block in index order; 16 entries take 64 bytes, so data starts at 1024.
  Bytes Build(const std::function<void(Bytes& header)>& tweak = nullptr) const {
    Bytes header(512, 0);
    PutText(header, 0, "<<< test VDI image >>>");
    PutLe32(header, 64, 0xBEDA107F);
    PutLe32(header, 68, 0x00010001);
    PutLe32(header, 72, 400);
    PutLe32(header, 76, type);
    uint32_t mapBytes = uint32_t(map.size()) * 4;
    uint32_t dataOffset = 512 + ((mapBytes + 511) / 512) * 512;
    PutLe32(header, 340, 512);
    PutLe32(header, 344, dataOffset);
    PutLe32(header, 352, heads);
    PutLe32(header, 356, sectorsPerTrack);
    PutLe32(header, 360, 512);
    PutLe64(header, 368, diskSize);
    PutLe32(header, 376, blockSize);
    PutLe32(header, 380, extra);
    PutLe32(header, 384, uint32_t(map.size()));
    PutLe32(header, 388, Stored());
    // The tweak runs after the header is filled but before the map and blocks are laid out, so a
    // damaged field never moves the data.
    if (tweak) tweak(header);
    Bytes file(header);
    file.resize(dataOffset, 0);
    for (size_t i = 0; i < map.size(); ++i) PutLe32(file, 512 + 4 * i, map[i]);
    for (uint32_t k = 0; k < Stored(); ++k) {
      // Each block is preceded by extra bytes of 0xEE, which a reader has to skip.
      Bytes block(extra + blockSize, 0xEE);
      for (uint32_t i = 0; i < blockSize; ++i) block[extra + i] = Byte(k, i);
      file.insert(file.end(), block.begin(), block.end());
    }
    return file;
  }

  Bytes Expected(const Bytes& parent = Bytes()) const {
    // Rounded up to whole sectors: a diskSize of 1,000 gives 1,024 bytes, the last 24 still taken
    // from block 0.
    Bytes disk(((diskSize + 511) / 512) * 512, 0);
    for (uint64_t pos = 0; pos < disk.size(); ++pos) {
      uint32_t e = map[pos / blockSize];
      if (e < kZero)
        disk[pos] = Byte(e, uint32_t(pos % blockSize));
      else if (!parent.empty())
        disk[pos] = parent[pos];
    }
    return disk;
  }
};

// Parents go nearest first, the root last; an empty list passes a null array with a count of 0.
int OpenChain(ImageHandle* h, const std::string& path, const std::vector<std::string>& parents) {
  std::vector<const char*> list;
  for (const std::string& p : parents) list.push_back(p.c_str());
  return ImageOpenVdiChain(h, path.c_str(), true, uint32_t(list.size()), list.empty() ? nullptr : list.data());
}

// ---- fixtures ----

TEST(VdiFixture, WholeDiskMatchesTheManifest) {
  for (const char* name : {"vdi-dynamic", "vdi-static"}) {
    VirtualDisk want;
    ASSERT_TRUE(LoadVirtualDisk(name, &want));
    std::string path = ContainerFixture(std::string(name) + ".vdi");
    ASSERT_FALSE(path.empty());
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0) << name;
    EXPECT_EQ(img.h->type, IMG_VDI);
    ImageGeometry g = img.Geometry();
    EXPECT_EQ(g.totalSectors, want.sectors);
    EXPECT_EQ(g.heads, 16u);  // stored as 0
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    EXPECT_EQ(g.bytesPerSector, 512u);
    EXPECT_EQ(HashWholeDisk(img.h), want.sha256) << name;
    // The same file through the chain entry point with no parents.
    Image chained;
    ASSERT_EQ(OpenChain(chained.h, path, {}), 0);
    uint8_t a[600], b[600];
    // 600 bytes from 1,048,000 cross the 1 MiB offset (1,048,576), where both entry points must
    // agree.
    ASSERT_EQ(ImageRead(img.h, 1048000, sizeof a, a), 0);
    ASSERT_EQ(ImageRead(chained.h, 1048000, sizeof b, b), 0);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
  }
}

// ---- single images ----

TEST(VdiImage, ExtraBytesZeroBlocksAndGeometry) {
  VdiBuilder v;
  v.extra = 4096;
  v.heads = 4;
  v.sectorsPerTrack = 9;
  // Stored indexes 0 to 5 sit out of order among free and zero entries, so the map, not file
  // order, decides where data lies.
  v.map = {3, kFree, 0, kZero, 1, 2, kFree, kFree, 4, kZero, kFree, kFree, kFree, kFree, kFree, 5};
  Image img;
  ASSERT_EQ(ImageOpen(img.h, WriteScratchFile("extra.vdi", v.Build()).c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_VDI);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.heads, 4u);
  EXPECT_EQ(g.sectorsPerTrack, 9u);
  ExpectDiskEquals(img.h, v.Expected());

  // A disk of 1,000 bytes has 2 sectors, the second read from the block whole.
  VdiBuilder small;
  small.diskSize = 1000;
  small.map = {0};
  Image s;
  ASSERT_EQ(ImageOpenAs(s.h, WriteScratchFile("small.vdi", small.Build()).c_str(), true, IMG_VDI), 0);
  EXPECT_EQ(s.Geometry().totalSectors, 2u);
  ExpectDiskEquals(s.h, small.Expected());
}

TEST(VdiImage, DamagedHeadersAndMapsAreNotThisFormat) {
  VdiBuilder v;
  // Three stored blocks, 0 to 2, so 3 × 4096 data bytes follow offset 1024.
  v.map = {0, 1, kFree, 2, kZero, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree};
  struct Case {
    const char* name;
    std::function<void(Bytes&)> tweak;
  } cases[] = {
      {"signature", [](Bytes& h) { PutLe32(h, 64, 0xBEDA1070); }},
      {"version", [](Bytes& h) { PutLe32(h, 68, 0x00010000); }},
      {"header size", [](Bytes& h) { PutLe32(h, 72, 392); }},
      {"undo image", [](Bytes& h) { PutLe32(h, 76, 3); }},
      {"differencing alone", [](Bytes& h) { PutLe32(h, 76, 4); }},
      {"map inside the header", [](Bytes& h) { PutLe32(h, 340, 471); }},
      {"map over the data", [](Bytes& h) { PutLe32(h, 344, 512 + 60); }},
      {"map size wraps in 32 bits", [](Bytes& h) { PutLe32(h, 384, 0x40000000); }},
      {"block size 0", [](Bytes& h) { PutLe32(h, 376, 0); }},
      {"too few blocks for the disk", [](Bytes& h) { PutLe64(h, 368, 17 * 4096); }},
      {"disk beyond 2^32 sectors", [](Bytes& h) { PutLe64(h, 368, uint64_t(1) << 42); }},
      {"stored count too large", [](Bytes& h) { PutLe32(h, 388, 4); }},
      {"stride x count wraps", [](Bytes& h) {
         PutLe32(h, 380, 0xFFFFFFFF);
         PutLe32(h, 388, 0xFFFFFFFF);
       }},
      {"entry beyond the stored blocks", [](Bytes& h) { PutLe32(h, 388, 2); }},
  };
  for (const Case& c : cases) {
    // For example a data offset of 572 lies inside the map at 512..575, 0x40000000 entries × 4
    // bytes wraps to 0, 17 blocks of disk exceed 16 entries, 2^42 bytes is 2^33 sectors, and a
    // stored count of 4 exceeds the 3 blocks written.
    Bytes file = v.Build(c.tweak);
    // Dropping the last block makes the size match a stored count of 2, so only the map entry
    // naming block 2 is wrong.
    if (std::string(c.name) == "entry beyond the stored blocks") file.resize(file.size() - 4096);
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("bad.vdi", file).c_str(), true, IMG_VDI), ERR_BAD_FORMAT) << c.name;
    // A refused open leaves the handle's type at IMG_NONE.
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  // One byte more or less than the stored blocks, and truncated headers.
  Bytes file = v.Build();
  for (Bytes f : {Concat(file, Bytes(1, 0)), Bytes(file.begin(), file.end() - 1), Bytes(file.begin(), file.begin() + 471),
                  Bytes(file.begin(), file.begin() + 600), Bytes()}) {
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("cut.vdi", f).c_str(), true, IMG_VDI), ERR_BAD_FORMAT) << f.size();
  }
}

// ---- parent chains ----

struct Chain {
  VdiBuilder root, mid, child;
  std::string rootPath, midPath, childPath;
  Bytes expected;
  // The root is a fixed image storing all 16 blocks; mid and child are differencing images storing
  // a few, and the child's blocks carry 512 extra bytes each.
  explicit Chain(const std::string& prefix) {
    root.type = 2;
    root.seed = 10;
    for (uint32_t i = 0; i < 16; ++i) root.map.push_back(i);
    mid.type = 4;
    mid.seed = 20;
    mid.map = {kFree, 0, kFree, kZero, 1, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, 2, kFree};
    child.type = 4;
    child.seed = 30;
    child.extra = 512;
    child.map = {kZero, kFree, 0, kFree, kFree, kFree, 1, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kZero};
    rootPath = WriteScratchFile(prefix + "-root.vdi", root.Build());
    midPath = WriteScratchFile(prefix + "-mid.vdi", mid.Build());
    childPath = WriteScratchFile(prefix + "-child.vdi", child.Build());
    // Expected is layered from the root up, so each block comes from the nearest file storing it.
    expected = child.Expected(mid.Expected(root.Expected()));
  }
};

TEST(VdiChain, BlocksComeFromTheNearestParentHoldingThem) {
  Chain c("chain");
  Image img;
  ASSERT_EQ(OpenChain(img.h, c.childPath, {c.midPath, c.rootPath}), 0);
  EXPECT_EQ(img.h->type, IMG_VDI);
  // For example block 1 comes from mid's stored block 0, block 2 from the child's block 0 and
  // block 5 from the root.
  ExpectDiskEquals(img.h, c.expected);
  // A zero block of a child with a parent reads the parent's data.
  Bytes first(4096);
  ASSERT_EQ(ImageRead(img.h, 0, 4096, first.data()), 0);
  // The child marks block 0 kZero, mid leaves it free, and the root's data shows through.
  EXPECT_FALSE(IsAllZero(first.data(), 4096));
}

TEST(VdiChain, TypeRulesAndMissingFiles) {
  Chain c("rules");
  VdiBuilder normal;
  normal.map = std::vector<uint32_t>(16, kFree);
  // The normal image stores one block, at map entry 5.
  normal.map[5] = 0;
  std::string normalPath = WriteScratchFile("rules-normal.vdi", normal.Build());
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> parents;
    int rc;
  } cases[] = {
      {"differencing alone", c.childPath, {}, ERR_BAD_FORMAT},
      {"fixed with parents", c.rootPath, {c.rootPath}, ERR_BAD_FORMAT},
      {"differencing root", c.childPath, {c.midPath}, ERR_BAD_FORMAT},
      {"fixed intermediate", c.childPath, {c.rootPath, c.rootPath}, ERR_BAD_FORMAT},
      {"normal child and root", normalPath, {normalPath + ".none"}, ERR_OPEN_FAILED},
      {"missing parent", c.childPath, {c.midPath, Scratch("nowhere.vdi")}, ERR_OPEN_FAILED},
      {"normal over fixed", normalPath, {c.rootPath}, 0},
      {"normal intermediate", c.childPath, {normalPath, c.rootPath}, 0},
      {"a directory as parent", c.childPath, {ScratchDir()}, ERR_OPEN_FAILED},
  };
  for (const Case& k : cases) {
    Image img;
    EXPECT_EQ(OpenChain(img.h, k.path, k.parents), k.rc) << k.name;
    // The type is IMG_VDI only on success.
    EXPECT_EQ(img.h->type, k.rc == 0 ? int32_t(IMG_VDI) : int32_t(IMG_NONE)) << k.name;
  }
  Image img;
  // A count of 1 with no array, or with a null entry, is out of range rather than an open failure.
  EXPECT_EQ(ImageOpenVdiChain(img.h, c.childPath.c_str(), true, 1, nullptr), ERR_OUT_OF_RANGE);
  const char* nullEntry[] = {nullptr};
  EXPECT_EQ(ImageOpenVdiChain(img.h, c.childPath.c_str(), true, 1, nullEntry), ERR_OUT_OF_RANGE);
}

TEST(VdiChain, AFileTwiceOnAChainOrAChainTooDeepIsRefused) {
  Chain c("loop");
  Image self, twice, longer;
  // The child as its own parent, and the middle file twice.
  EXPECT_EQ(OpenChain(self.h, c.childPath, {c.childPath, c.rootPath}), ERR_BAD_FORMAT);
  EXPECT_EQ(OpenChain(twice.h, c.childPath, {c.midPath, c.midPath, c.rootPath}), ERR_BAD_FORMAT);
  // A hard link is the same file under another name.
  std::string link = Scratch("loop-mid-link.vdi");
  unlink(link.c_str());
  ASSERT_EQ(::link(c.midPath.c_str(), link.c_str()), 0);
  // A hard link is refused like a repeated path, so repeats are found by the file, not its name.
  EXPECT_EQ(OpenChain(longer.h, c.childPath, {c.midPath, link, c.rootPath}), ERR_BAD_FORMAT);

  // 255 files (the limit) open; 256 do not.
  std::vector<std::string> parents;
  for (int i = 0; i < 255; ++i) {
    VdiBuilder d;
    d.type = 4;
    d.seed = uint8_t(40 + i);
    d.map = std::vector<uint32_t>(16, kFree);
    // Each deep file stores one block, at i % 16, with its own seed.
    d.map[i % 16] = 0;
    parents.push_back(WriteScratchFile("deep" + std::to_string(i) + ".vdi", d.Build()));
  }
  std::string top = parents.front();
  // rest leaves out the top file and the last deep file.
  std::vector<std::string> rest(parents.begin() + 1, parents.end() - 1);
  rest.push_back(c.rootPath);  // 1 + 253 + root = 255 files
  Image ok, deep;
  EXPECT_EQ(OpenChain(ok.h, top, rest), 0);
  rest.insert(rest.end() - 1, parents.back());  // 256 files
  // The 256-file chain fails with its own code and leaves no image open.
  EXPECT_EQ(OpenChain(deep.h, top, rest), ERR_CHAIN_TOO_DEEP);
  EXPECT_EQ(deep.h->type, IMG_NONE);
}

TEST(VdiChain, FailingAllocationsAndReadsAreReported) {
  Chain c("fail");
  SweepAllocationFailures([&](ImageHandle* h) {
    int rc = OpenChain(h, c.childPath, {c.midPath, c.rootPath});
    // Each count that still lets the chain open must read the whole expected disk.
    if (rc == 0) {
      EXPECT_EQ(ReadWholeDisk(h), c.expected);
    }
    return rc;
  });
  SweepReadFailures([&](ImageHandle* h) {
    int rc = OpenChain(h, c.childPath, {c.midPath, c.rootPath});
    if (rc != 0) return rc;
    int failure = 0;
    Bytes got = ReadWholeDisk(h, &failure);
    // After a failed read the seam is disarmed and a second full read must match, so a VDI read
    // failure does not stick; the code goes back to the sweep.
    if (failure) {
      g_readAtFailAfter = 0;
      EXPECT_EQ(ReadWholeDisk(h), c.expected);
      return failure;
    }
    EXPECT_EQ(got, c.expected);
    return 0;
  });
}

}  // namespace
