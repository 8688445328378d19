// VMDK images built byte by byte: sparse and compressed extents, flat
// extent sets, children and parent chains, and damaged or hostile forms of
// each.
#include <sys/stat.h>

#include <functional>

#include "image/vmdk_image.h"
#include "support/test_seams.h"
#include "tests/image/vmdk_test_util.h"

namespace {

// Writes the text's characters as the file's bytes, with no terminating NUL, and returns the
// scratch path, so descriptors can be written as string literals.
std::string PutText(const std::string& name, const std::string& text) {
  return WriteScratchFile(name, Bytes(text.begin(), text.end()));
}

// Calls OpenAsVmdk on the image's handle instead of going through ImageOpen, so cases can compare
// against the exact code the VMDK opener returns.
int OpenVmdk(const std::string& path, Image* img) { return OpenAsVmdk(img->h, path.c_str(), true, nullptr); }

// A 2048-sector disk (one grain table of 16 grains) holding grains 0, 3 and 15.
SparseExtentSpec SmallSpec(bool compressed, const std::string& name = "small.vmdk") {
  // Grains here are 2048 / 16 = 128 sectors, or 64 KiB, which is why later reads put grain g at
  // byte g * 65536. Grain 15 covers sectors 1920 to 2047, the end of the disk.
  SparseExtentSpec s;
  s.capacity = 2048;
  s.compressed = compressed;
  // Compressed extents are built as version 3 with a streamOptimized descriptor. Plain ones keep
  // the spec's default version and use monolithicSparse.
  if (compressed) s.version = 3;
  s.descriptor = MonolithicDescriptor(s.capacity, name, "", compressed ? "streamOptimized" : "monolithicSparse");
  s.grains[0] = PatternGrain(1);
  s.grains[3] = PatternGrain(2);
  s.grains[15] = PatternGrain(3);
  return s;
}

// Stores v little-endian in the eight bytes from offset at, to patch 64-bit header fields. The
// caller keeps at + 8 within the buffer.
void Put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(VmdkSparse, BuiltDisksReadBack) {
  // The plain and the compressed build of the same three grains must both open as IMG_VMDK, report
  // 16 heads and 63 sectors per track, and read back the same bytes.
  for (bool compressed : {false, true}) {
    SparseExtentSpec s = SmallSpec(compressed);
    std::string path = WriteScratchFile("small.vmdk", BuildSparseExtent(s));
    Image img;
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0) << compressed;
    EXPECT_EQ(img.h->type, IMG_VMDK);
    ImageGeometry g = img.Geometry();
    EXPECT_EQ(g.heads, 16u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    ExpectDiskEquals(img.h, ExpectedSparseDisk(s));
  }
}

TEST(VmdkSparse, SeveralTablesAndSmallGrains) {
  // Grains of 8 sectors: a table spans 2 MiB; the disk ends inside table 3.
  SparseExtentSpec s;
  s.grainSectors = 8;
  // A table of 512 entries of 8-sector grains covers 4096 sectors, so 12388 sectors need tables 0
  // to 3. Table 3 holds grains 1536 to 1548, and grain 1548 (sectors 12384 to 12391) has only its
  // first 4 sectors inside the disk.
  s.capacity = 3 * 4096 + 100;
  s.redundant = false;
  s.descriptor = MonolithicDescriptor(s.capacity, "t.vmdk");
  // Grains 511 and 512 lie on either side of the boundary between tables 0 and 1. Grain 1536
  // starts table 3, and 1548 is the partial last grain.
  for (uint32_t g : {0u, 1u, 2u, 511u, 512u, 1000u, 1536u, 1548u}) s.grains[g] = PatternGrain(g, 8);
  std::string path = WriteScratchFile("tables.vmdk", BuildSparseExtent(s));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ExpectDiskEquals(img.h, ExpectedSparseDisk(s));
}

TEST(VmdkSparse, DamagedExtentsAreRefused) {
  SparseExtentLayout L;
  SparseExtentSpec s = SmallSpec(false);
  const Bytes good = BuildSparseExtent(s, &L);
  // Each case damages a copy of the good extent and names the code the VMDK opener must return.
  struct Case {
    const char* why;
    int expected;
    void (*damage)(Bytes&, const SparseExtentLayout&);
  };
  // Header offsets patched below, as the case names show: 4 version, 12 capacity, 20 grain size,
  // 28 and 36 descriptor offset and size, 56 directory sector, 64 overhead, 72 unclean shutdown,
  // 77 compression. Entries are 4 bytes, so + 8 is entry 2. The first two cases show the file
  // length must match exactly, not just be long enough.
  const Case cases[] = {
      {"one byte more", ERR_BAD_FORMAT, [](Bytes& b, const SparseExtentLayout&) { b.push_back(0); }},
      {"one byte less", ERR_BAD_FORMAT, [](Bytes& b, const SparseExtentLayout&) { b.pop_back(); }},
      {"directory entry 0", ERR_BAD_FORMAT,
       [](Bytes& b, const SparseExtentLayout& l) { PutLe32(b, size_t(l.directorySector) * 512, 0); }},
      {"redundant entry 0", ERR_BAD_FORMAT,
       [](Bytes& b, const SparseExtentLayout& l) { PutLe32(b, size_t(l.redundantDirectorySector) * 512, 0); }},
      {"redundant table differs", ERR_BAD_FORMAT,
       [](Bytes& b, const SparseExtentLayout& l) { b[size_t(l.redundantTableSectors[0]) * 512 + 4 * 7] = 1; }},
      {"table beyond the file", ERR_BAD_FORMAT,
       [](Bytes& b, const SparseExtentLayout& l) { PutLe32(b, size_t(l.directorySector) * 512, 0x7FFFFFFF); }},
      {"grain beyond the file", ERR_BAD_FORMAT,
       [](Bytes& b, const SparseExtentLayout& l) { PutLe32(b, size_t(l.tableSectors[0]) * 512 + 8, 100000); }},
      {"cut inside the tables", ERR_BAD_FORMAT,
       [](Bytes& b, const SparseExtentLayout& l) { b.resize(size_t(l.tableSectors[0]) * 512 + 1000); }},
      {"directory offset 0", ERR_BAD_FORMAT, [](Bytes& b, const SparseExtentLayout&) { Put64(b, 56, 0); }},
      {"directory beyond the file", ERR_READ_FAILED,
       [](Bytes& b, const SparseExtentLayout&) { Put64(b, 56, ~uint64_t(0)); }},
      {"grain size 0", ERR_BAD_FORMAT, [](Bytes& b, const SparseExtentLayout&) { Put64(b, 20, 0); }},
      {"grain size 16384", ERR_BAD_FORMAT, [](Bytes& b, const SparseExtentLayout&) { Put64(b, 20, 16384); }},
      {"grain size with high bits", ERR_BAD_FORMAT,
       [](Bytes& b, const SparseExtentLayout&) { Put64(b, 20, (uint64_t(1) << 32) | 128); }},
      // A header that fails its checks makes the file a text descriptor,
      // too long for one, or one that does not parse.
      {"version 2", ERR_BAD_FORMAT, [](Bytes& b, const SparseExtentLayout&) { PutLe32(b, 4, 2); }},
      {"unclean shutdown", ERR_BAD_FORMAT, [](Bytes& b, const SparseExtentLayout&) { b[72] = 1; }},
      {"compression 2", ERR_BAD_FORMAT, [](Bytes& b, const SparseExtentLayout&) { b[77] = 2; }},
      {"header cut", ERR_READ_FAILED, [](Bytes& b, const SparseExtentLayout&) { b.resize(40); }},
      {"no descriptor", ERR_BAD_FORMAT, [](Bytes& b, const SparseExtentLayout&) {
         // With descriptor offset and size both zero, the extent carries no descriptor of its own
         // and is refused when opened directly.
         Put64(b, 28, 0);
         Put64(b, 36, 0);
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so one case's damage never carries into the next.
    Bytes b = good;
    c.damage(b, L);
    std::string path = WriteScratchFile("damaged.vmdk", b);
    Image img;
    EXPECT_EQ(OpenVmdk(path, &img), c.expected) << c.why;
    // A refused open leaves the type at IMG_NONE, and ImageOpen must also fail on the same file.
    EXPECT_EQ(img.h->type, IMG_NONE) << c.why;
    EXPECT_NE(ImageOpen(img.h, path.c_str(), true), 0) << c.why;
  }
  // An extent without grains is exactly its metadata long.
  SparseExtentSpec empty;
  empty.descriptor = MonolithicDescriptor(empty.capacity, "e.vmdk");
  Bytes e = BuildSparseExtent(empty, &L);
  Image img;
  EXPECT_EQ(OpenVmdk(WriteScratchFile("empty.vmdk", e), &img), 0);
  // Closed before the same Image is opened again below.
  ImageClose(img.h);
  // With the overhead one sector past the end of the file, the extent claims metadata it does not
  // hold, and the same bytes are now refused.
  Put64(e, 64, L.overhead + 1);
  EXPECT_EQ(OpenVmdk(WriteScratchFile("empty.vmdk", e), &img), ERR_BAD_FORMAT);
}

TEST(VmdkSparse, DamagedCompressedGrainsFailTheirRead) {
  SparseExtentLayout L;
  SparseExtentSpec s = SmallSpec(true);
  const Bytes good = BuildSparseExtent(s, &L);
  // Damage goes to grain 3, or to grain 15, the last one in the file.
  const size_t grain3 = size_t(L.grainSectors.at(3)) * 512;
  const size_t grain15 = size_t(L.grainSectors.at(15)) * 512;
  struct Case {
    const char* why;
    uint32_t grain;
    int expected;
    std::function<void(Bytes&)> damage;
  };
  // Every case must still open, because the damage shows up only when its grain is read. A length
  // over two grains is refused outright, while exactly two grains at grain 15, the last grain,
  // runs past the end of the file.
  const Case cases[] = {
      {"marker names another sector", 3, ERR_BAD_FORMAT, [&](Bytes& b) { Put64(b, grain3, 0); }},
      {"length over two grains", 3, ERR_BAD_FORMAT, [&](Bytes& b) { PutLe32(b, grain3 + 8, 2 * 65536 + 1); }},
      {"length past the file", 15, ERR_BAD_FORMAT, [&](Bytes& b) { PutLe32(b, grain15 + 8, 2 * 65536); }},
      {"grain beyond the file", 3, ERR_BAD_FORMAT, [&](Bytes& b) {
         // Entry 3 is moved in the primary and the redundant table alike, so the two tables still
         // agree at open and only the read of grain 3 finds it past the file.
         PutLe32(b, size_t(L.tableSectors[0]) * 512 + 12, 0x7FFFFFF0);
         PutLe32(b, size_t(L.redundantTableSectors[0]) * 512 + 12, 0x7FFFFFF0);
       }},
      {"broken zlib data", 3, ERR_READ_FAILED, [&](Bytes& b) { b[grain3 + 12 + 2] ^= 0xFF; }},
      {"short stream", 3, ERR_READ_FAILED, [&](Bytes& b) {
         // A valid stream of only 32768 bytes, half a grain, replaces grain 3. It inflates without
         // error but comes up short, so the read fails.
         Bytes half = Deflate(Bytes(32768, 7));
         PutLe32(b, grain3 + 8, uint32_t(half.size()));
         memcpy(b.data() + grain3 + 12, half.data(), half.size());
       }},
  };
  Bytes expected = ExpectedSparseDisk(s);
  for (const Case& c : cases) {
    Bytes b = good;
    c.damage(b);
    std::string path = WriteScratchFile("damaged-stream.vmdk", b);
    Image img;
    ASSERT_EQ(OpenVmdk(path, &img), 0) << c.why;
    Bytes buf(4096);
    uint64_t at = uint64_t(c.grain) * 65536;
    EXPECT_EQ(ImageRead(img.h, at + 100, 1000, buf.data()), c.expected) << c.why;
    // Nothing stays cached from the failure: the same read fails again, and
    // the other grains read fine.
    EXPECT_EQ(ImageRead(img.h, at, 512, buf.data()), c.expected) << c.why;
    // Bytes 1 to 4000 lie in grain 0, which no case touches. The odd start checks that an
    // unaligned read still works after a failure.
    ASSERT_EQ(ImageRead(img.h, 1, 4000, buf.data()), 0) << c.why;
    EXPECT_EQ(memcmp(buf.data(), expected.data() + 1, 4000), 0) << c.why;
  }
}

// More grain tables than the cache holds: all 4100 directory entries name
// one table, whose grains 0, 5 and 511 are one-sector grains.
TEST(VmdkSparse, TableCacheEvictsAndReloads) {
  // With one-sector grains a table covers 512 sectors, so span below is 262144 bytes and 4100
  // tables give 2099200 sectors.
  const uint32_t tables = 4100, capacity = tables * 512;
  std::string descriptor = MonolithicDescriptor(capacity, "evict.vmdk");
  ASSERT_LE(descriptor.size(), 512u);
  // The 4100 four-byte entries fill 16400 bytes, sectors 2 to 34. The one table takes sectors 35
  // to 38, and the grains follow at 39, 40 and 41, so the file is 42 sectors long.
  const uint32_t directorySector = 2, tableSector = 35, firstGrain = 39;
  Bytes f(size_t(firstGrain + 3) * 512, 0);
  SparseExtentSpec header;  // borrow the builder's header, then patch it
  header.capacity = 128;
  header.grainSectors = 1;
  header.redundant = false;
  header.descriptor = descriptor;
  Bytes h = BuildSparseExtent(header);
  // Only the first 1024 bytes of the built extent are kept, hence the 512-byte limit on the
  // descriptor. Capacity, directory sector and overhead (39, where the grains start) are then
  // overwritten.
  memcpy(f.data(), h.data(), 1024);
  Put64(f, 12, capacity);
  Put64(f, 56, directorySector);
  Put64(f, 64, tableSector + 4);
  // Every directory entry points at sector 35, so every table index loads the same bytes. Only the
  // cache decides how many host reads a lookup costs.
  for (uint32_t t = 0; t < tables; ++t) PutLe32(f, directorySector * 512 + t * 4, tableSector);
  PutLe32(f, tableSector * 512 + 0 * 4, firstGrain);
  PutLe32(f, tableSector * 512 + 5 * 4, firstGrain + 1);
  PutLe32(f, tableSector * 512 + 511 * 4, firstGrain + 2);
  for (uint32_t i = 0; i < 3; ++i) memset(f.data() + (firstGrain + i) * 512, 0xA0 + i, 512);
  std::string path = WriteScratchFile("evict.vmdk", f);
  Image img;
  ASSERT_EQ(OpenVmdk(path, &img), 0);
  const uint64_t span = 512 * 512;
  Bytes buf(1024);
  // Reads a grain plus the sector after it. That second sector must read as zero because its entry
  // is empty.
  auto expectGrain = [&](uint64_t at, uint8_t value) {
    ASSERT_EQ(ImageRead(img.h, at, 1024, buf.data()), 0) << at;
    EXPECT_EQ(buf[0], value);
    EXPECT_EQ(buf[1023], 0);  // the next grain is not allocated
  };
  EXPECT_EQ(CountReads([&] { expectGrain(0, 0xA0); }), 1);
  EXPECT_EQ(CountReads([&] { expectGrain(4096 * span + 5 * 512, 0xA1); }), 2);  // evicts table 0
  EXPECT_EQ(CountReads([&] { expectGrain(0, 0xA0); }), 2);
  // A table load that fails leaves its slot empty.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageRead(img.h, 4097 * span, 512, buf.data()), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  // Two reads again: the failed slot is loaded afresh instead of being taken as filled.
  EXPECT_EQ(CountReads([&] { expectGrain(4097 * span, 0xA0); }), 2);
  // The last 1024 bytes of the disk. Grain 510 of the last table is empty, and grain 511 holds
  // 0xA2.
  ASSERT_EQ(ImageRead(img.h, (tables - 1) * span + 510 * 512, 1024, buf.data()), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[512], 0xA2);
}

TEST(VmdkSparse, FailedReadsLeaveNoStaleTableOrGrain) {
  for (bool compressed : {false, true}) {
    SparseExtentSpec s;
    s.capacity = 4096 * 3;  // grains of 8 sectors: three tables
    s.grainSectors = 8;
    s.compressed = compressed;
    if (compressed) s.version = 3;
    s.descriptor = MonolithicDescriptor(s.capacity, "stale.vmdk", "", compressed ? "streamOptimized" : "monolithicSparse");
    // Every fifth grain is allocated, so each 70000-byte read, about 17 grains long, crosses both
    // present and empty grains.
    for (uint32_t g = 0; g < 1536; g += 5) s.grains[g] = PatternGrain(g, 8);
    std::string path = WriteScratchFile("stale.vmdk", BuildSparseExtent(s));
    Bytes expected = ExpectedSparseDisk(s);
    Image img;
    ASSERT_EQ(OpenVmdk(path, &img), 0);
    Bytes buf(expected.size());
    for (int n = 1; n < 40; ++n) {
      // 40961 is 10 * 4096 + 1, so read n starts at byte n of grain 10n. For example, n = 1 gives
      // 40961. The modulus keeps all 70000 bytes inside the disk.
      uint64_t at = (uint64_t(n) * 40961) % (expected.size() - 70000);
      g_readAtFailAfter = n;
      int rc = ImageRead(img.h, at, 70000, buf.data());
      // If the call needed fewer than n host reads, the hook never fired and the read must
      // succeed.
      bool triggered = g_readAtFailAfter == 0;
      g_readAtFailAfter = 0;
      if (triggered) {
        EXPECT_EQ(rc, ERR_READ_FAILED);
      } else {
        EXPECT_EQ(rc, 0);
      }
      // Whatever the failure left behind, repeating the read with no failure must return the
      // expected bytes.
      ASSERT_EQ(ImageRead(img.h, at, 70000, buf.data()), 0);
      ASSERT_EQ(memcmp(buf.data(), expected.data() + at, 70000), 0) << n;
    }
  }
}

// 100 compressed grains of 8 sectors: more than the 64 the cache holds.
SparseExtentSpec ManyGrainsSpec(const std::string& name) {
  SparseExtentSpec s;
  // 800 sectors are exactly 100 grains of 8 sectors, all in one table.
  s.capacity = 800;
  s.grainSectors = 8;
  s.compressed = true;
  s.version = 3;
  s.descriptor = MonolithicDescriptor(s.capacity, name, "", "streamOptimized");
  for (uint32_t g = 0; g < 100; ++g) s.grains[g] = PatternGrain(g, 8);
  return s;
}

TEST(VmdkSparse, InflatedGrainsStayUntilTheyAreTheLeastRecent) {
  SparseExtentSpec s = ManyGrainsSpec("lru.vmdk");
  std::string path = WriteScratchFile("lru.vmdk", BuildSparseExtent(s));
  Bytes expected = ExpectedSparseDisk(s);
  Image img;
  ASSERT_EQ(OpenVmdk(path, &img), 0);
  Bytes buf(100);
  // Inflations and host reads of reading 100 bytes of each grain in turn.
  auto readGrains = [&](std::vector<uint32_t> grains) {
    // g_vmdkGrainInflations counts grain inflations. The lambda returns how many the listed reads
    // caused.
    uint64_t before = g_vmdkGrainInflations;
    for (uint32_t g : grains) {
      uint64_t at = uint64_t(g) * 4096 + 1000;
      EXPECT_EQ(ImageRead(img.h, at, 100, buf.data()), 0) << g;
      EXPECT_EQ(memcmp(buf.data(), expected.data() + at, 100), 0) << g;
    }
    return g_vmdkGrainInflations - before;
  };
  // Going back and forth between two grains inflates each once.
  EXPECT_EQ(readGrains({3, 90, 3, 90, 3, 90, 3, 90}), 2u);
  std::vector<uint32_t> upward, downward;
  // Reading 0 to 69 inflates every grain but 3. By the end, the 64 slots hold grains 6 to 69.
  for (uint32_t g = 0; g < 70; ++g) upward.push_back(g);
  for (uint32_t g = 69; g >= 6; --g) downward.push_back(g);
  EXPECT_EQ(readGrains(upward), 69u);  // 3 is still held (90 gives way first)
  // The last 64 grains read are held; reading them backwards makes 69 the
  // least recent, so it gives way to grain 0, and 6 stays.
  EXPECT_EQ(readGrains(downward), 0u);
  EXPECT_EQ(CountReads([&] { readGrains({0}); }), 1);  // marker and data in one read
  EXPECT_EQ(readGrains({6}), 0u);
  // Grain 0 took 69's slot, so 69 is inflated again and pushes out 68, now the least recent.
  EXPECT_EQ(readGrains({69}), 1u);
  // A whole grain that is not held is inflated into the caller's buffer and
  // pushes no other grain out.
  Bytes whole(4096);
  uint64_t before = g_vmdkGrainInflations;
  ASSERT_EQ(ImageRead(img.h, 80 * 4096, 4096, whole.data()), 0);
  EXPECT_EQ(g_vmdkGrainInflations - before, 1u);
  EXPECT_EQ(memcmp(whole.data(), expected.data() + 80 * 4096, 4096), 0);
  // All of these are still held, so the whole-grain read of 80 took no slot. Nor was 80 kept, as
  // the next read's single inflation shows.
  EXPECT_EQ(readGrains({7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 0, 6, 69}), 0u);
  EXPECT_EQ(readGrains({80}), 1u);
  ExpectDiskEquals(img.h, expected);
}

// Marker and data come in one read sized by the grain before; a grain that
// packs larger takes a second read for the rest, the last grain of the file
// a read that stops at its end.
TEST(VmdkSparse, GrainsThatPackUnalikeReadWhole) {
  SparseExtentSpec s;
  s.capacity = 800;
  s.grainSectors = 8;
  s.compressed = true;
  s.version = 3;
  s.descriptor = MonolithicDescriptor(s.capacity, "unalike.vmdk", "", "streamOptimized");
  uint32_t noise = 12345;
  Bytes random(4096);
  // A fixed linear congruential sequence, keeping the top byte of each step, gives the same
  // hard-to-compress bytes on every run. Grain 1 therefore packs far larger than the constant
  // grains 0 and 2.
  for (uint8_t& b : random) b = uint8_t((noise = noise * 1103515245u + 12345u) >> 24);
  s.grains[0] = Bytes(4096, 0x41);
  s.grains[1] = random;
  s.grains[2] = Bytes(4096, 0x42);
  std::string path = WriteScratchFile("unalike.vmdk", BuildSparseExtent(s));
  Bytes expected = ExpectedSparseDisk(s);
  Image img;
  ASSERT_EQ(OpenVmdk(path, &img), 0);
  Bytes buf(4096);
  auto readGrain = [&](uint32_t g) {
    ASSERT_EQ(ImageRead(img.h, uint64_t(g) * 4096, 4096, buf.data()), 0) << g;
    EXPECT_EQ(memcmp(buf.data(), expected.data() + uint64_t(g) * 4096, 4096), 0) << g;
  };
  EXPECT_EQ(CountReads([&] { readGrain(0); }), 1);
  // The read sized by small grain 0 falls short of grain 1, so a second read fetches the rest.
  EXPECT_EQ(CountReads([&] { readGrain(1); }), 2);
  // A read sized by grain 1 would pass grain 2, the last in the file, so it is cut at the file's
  // end and still takes one read.
  EXPECT_EQ(CountReads([&] { readGrain(2); }), 1);
  // Whole-grain reads are not kept. Grain 1 is read afresh, sized by small grain 2, and again
  // needs two reads.
  EXPECT_EQ(CountReads([&] { readGrain(1); }), 2);
  ExpectDiskEquals(img.h, expected);
}

TEST(VmdkSparse, GrainCacheTakesWhatMemoryThereIs) {
  // Every allocation of the open fails once in turn: the open fails cleanly
  // or succeeds, with as many cached grains as it got buffers for (at least
  // one), and reads the same bytes.
  SparseExtentSpec s = ManyGrainsSpec("short.vmdk");
  std::string path = WriteScratchFile("short.vmdk", BuildSparseExtent(s));
  Bytes expected = ExpectedSparseDisk(s);
  bool fewer = false;
  // n rises until the open finishes without reaching its n-th allocation. That last open must get
  // every slot, and 500 bounds the sweep.
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 500);
    Image img;
    g_memAllocFailAfter = n;
    int rc = OpenVmdk(path, &img);
    bool triggered = g_memAllocFailAfter == 0;
    g_memAllocFailAfter = 0;
    // A failed open must come from the injected failure, return ERR_NO_MEMORY and leave IMG_NONE.
    if (rc != 0) {
      EXPECT_TRUE(triggered);
      EXPECT_EQ(rc, ERR_NO_MEMORY);
      EXPECT_EQ(img.h->type, IMG_NONE);
      continue;
    }
    // slotCount is how many grain buffers the open obtained.
    uint32_t slots = static_cast<VmdkImage*>(img.h->record)->inflater.slotCount;
    EXPECT_GE(slots, 1u);
    EXPECT_LE(slots, uint32_t(VMDK_GRAIN_CACHE_SLOTS));
    fewer = fewer || slots < VMDK_GRAIN_CACHE_SLOTS;
    ExpectDiskEquals(img.h, expected);
    if (!triggered) {
      EXPECT_EQ(slots, uint32_t(VMDK_GRAIN_CACHE_SLOTS));
      break;
    }
  }
  // At least one failed allocation must have cost cache slots rather than failing the whole open.
  EXPECT_TRUE(fewer);
}

TEST(VmdkSparse, OpenSurvivesEveryFailingAllocationAndRead) {
  // A child over a compressed parent: every allocation and every host read
  // of the open fails once in turn.
  SparseExtentSpec base = SmallSpec(true, "sweep-base.vmdk");
  WriteScratchFile("sweep-base.vmdk", BuildSparseExtent(base));
  SparseExtentSpec child;
  child.descriptor = MonolithicDescriptor(2048, "sweep-child.vmdk", "sweep-base.vmdk");
  child.grains[3] = PatternGrain(9);
  std::string path = WriteScratchFile("sweep-child.vmdk", BuildSparseExtent(child));
  // Grain 3 comes from the child. Every other grain falls through to the compressed parent.
  Bytes expected = ExpectedSparseDisk(child, ExpectedSparseDisk(base));
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 fails the n-th allocation and pass 1 the n-th host read, both through the same loop.
    int* hook = pass == 0 ? &g_memAllocFailAfter : &g_readAtFailAfter;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 500);
      Image img;
      *hook = n;
      int rc = ImageOpen(img.h, path.c_str(), true);
      // The hook drops to zero once it fires. A value still set means the open made fewer than n
      // calls, which ends the sweep.
      bool triggered = *hook == 0;
      *hook = 0;
      if (!triggered) {
        ASSERT_EQ(rc, 0);
        ExpectDiskEquals(img.h, expected);
        break;
      }
      // A fired failure may be absorbed, so a successful open must still read the right bytes, and
      // a failed one must leave IMG_NONE.
      if (rc != 0) {
        EXPECT_EQ(img.h->type, IMG_NONE);
      } else {
        ExpectDiskEquals(img.h, expected);
      }
    }
  }
}

TEST(VmdkParents, ChildReadsWhatItLacksFromTheParent) {
  SparseExtentSpec base = SmallSpec(false, "base.vmdk");
  WriteScratchFile("base.vmdk", BuildSparseExtent(base));
  SparseExtentSpec child;
  child.descriptor = MonolithicDescriptor(2048, "child.vmdk", "base.vmdk");
  // Grains 3 and 7 come from the child. Grains 0 and 15 come from the parent, since the child
  // lacks them.
  child.grains[3] = PatternGrain(10);
  child.grains[7] = PatternGrain(11);
  std::string path = WriteScratchFile("child.vmdk", BuildSparseExtent(child));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.heads, 16u);  // the parent's
  const VmdkImage* r = static_cast<const VmdkImage*>(img.h->record);
  ASSERT_NE(r->parent, nullptr);
  EXPECT_EQ(r->parent->type, IMG_VMDK);  // same size: not wrapped
  ExpectDiskEquals(img.h, ExpectedSparseDisk(child, ExpectedSparseDisk(base)));
}

TEST(VmdkParents, ParentOfAnotherSizeIsSeenThroughAView) {
  // A flat parent of 2000 sectors under a child of 2048.
  Bytes flat = PatternGrain(20, 2000);
  WriteScratchFile("p2000-flat.img", flat);
  PutText("p2000.vmdk",
          "version=1\nCID=1\nparentCID=ffffffff\ncreateType=\"monolithicFlat\"\nRW 2000 FLAT \"p2000-flat.img\" 0\n"
          "ddb.virtualHWVersion=4\nddb.adapterType=ide\nddb.geometry.heads=4\nddb.geometry.sectors=17\n");
  SparseExtentSpec child;
  child.descriptor = MonolithicDescriptor(2048, "c2048.vmdk", "p2000.vmdk");
  child.grains[2] = PatternGrain(21);
  std::string path = WriteScratchFile("c2048.vmdk", BuildSparseExtent(child));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  ImageGeometry g = img.Geometry();
  // The size is the child's, while heads and sectors come from the parent's ddb.geometry lines.
  EXPECT_EQ(g.totalSectors, 2048u);
  EXPECT_EQ(g.heads, 4u);
  EXPECT_EQ(g.sectorsPerTrack, 17u);
  const VmdkImage* r = static_cast<const VmdkImage*>(img.h->record);
  ASSERT_NE(r->parent, nullptr);
  EXPECT_EQ(r->parent->type, IMG_VIEW);
  // Through the view, parent sectors 2000 to 2047 read as zeros.
  Bytes base = flat;
  base.resize(2048 * 512, 0);
  ExpectDiskEquals(img.h, ExpectedSparseDisk(child, base));
}

TEST(VmdkParents, ParentNamesThatAreRefused) {
  struct Case {
    const char* hint;
    int expected;
  };
  SparseExtentSpec base = SmallSpec(false, "pbase.vmdk");
  WriteScratchFile("pbase.vmdk", BuildSparseExtent(base));
  // A real file under sub/ makes the slash case fail on the form of the name, not on a missing
  // file.
  mkdir(Scratch("sub").c_str(), 0700);
  WriteScratchFile("sub/pbase.vmdk", BuildSparseExtent(base));
  // Each case rewrites hint-child.vmdk with another parent name. Only a bare name of an existing,
  // different file opens.
  const Case cases[] = {
      {"sub/pbase.vmdk", ERR_BAD_FORMAT},  // not a bare file name
      {"c:pbase.vmdk", ERR_BAD_FORMAT},
      {"hint-child.vmdk", ERR_BAD_FORMAT},  // the child itself
      {"missing.vmdk", ERR_OPEN_FAILED},
      {"pbase.vmdk", 0},
  };
  for (const Case& c : cases) {
    SparseExtentSpec child;
    child.descriptor = MonolithicDescriptor(2048, "x.vmdk", c.hint);
    std::string path = WriteScratchFile("hint-child.vmdk", BuildSparseExtent(child));
    Image img;
    EXPECT_EQ(OpenVmdk(path, &img), c.expected) << c.hint;
  }
}

TEST(VmdkParents, LoopsAndDepthAreRefused) {
  // a names b as its parent and b names a.
  for (const char* self : {"loop-a.vmdk", "loop-b.vmdk"}) {
    SparseExtentSpec s;
    // Index 5 of loop-a.vmdk is 'a', so each file names the other as its parent.
    s.descriptor = MonolithicDescriptor(2048, self, self[5] == 'a' ? "loop-b.vmdk" : "loop-a.vmdk");
    WriteScratchFile(self, BuildSparseExtent(s));
  }
  Image img;
  EXPECT_EQ(OpenVmdk(Scratch("loop-a.vmdk"), &img), ERR_BAD_FORMAT);
  int rc = ImageOpen(img.h, Scratch("loop-a.vmdk").c_str(), true);
  EXPECT_NE(rc, 0);
  // The loop must not be reported as a missing file.
  EXPECT_NE(rc, ERR_OPEN_FAILED);
  EXPECT_EQ(img.h->type, IMG_NONE);

  // A chain of 255 images opens; a 256th on top is refused.
  SparseExtentSpec base;
  base.capacity = 128;
  base.descriptor = MonolithicDescriptor(128, "d0.vmdk");
  base.grains[0] = PatternGrain(30);
  WriteScratchFile("d0.vmdk", BuildSparseExtent(base));
  // d1 to d255 each name the file before them and hold no grains, so each reads as d0.
  for (int i = 1; i <= 255; ++i) {
    SparseExtentSpec c;
    c.capacity = 128;
    c.descriptor = MonolithicDescriptor(128, "x", "d" + std::to_string(i - 1) + ".vmdk");
    WriteScratchFile("d" + std::to_string(i) + ".vmdk", BuildSparseExtent(c));
  }
  Image deep;
  // d254 down to d0 is a chain of 255 images.
  ASSERT_EQ(OpenVmdk(Scratch("d254.vmdk"), &deep), 0);
  ExpectDiskEquals(deep.h, ExpectedSparseDisk(base));
  Image tooDeep;
  EXPECT_EQ(OpenVmdk(Scratch("d255.vmdk"), &tooDeep), ERR_CHAIN_TOO_DEEP);
}

namespace {

std::string FlatDescriptor(const std::string& createType, const std::vector<std::string>& extentLines) {
  // Extent lines are inserted verbatim between the header keys and the ddb keys.
  std::string d = "version=1\nCID=1\nparentCID=ffffffff\ncreateType=\"" + createType + "\"\n";
  for (const std::string& l : extentLines) d += l + "\n";
  return d + "ddb.virtualHWVersion=4\nddb.adapterType=lsilogic\n";
}

}  // namespace

TEST(VmdkFlat, ExtentsLieBackToBack) {
  // 7 sectors at offset 3 of one file, an empty extent, 13 sectors of another.
  Bytes a = PatternGrain(40, 10), b = PatternGrain(41, 13), empty;
  WriteScratchFile("fa.img", a);
  WriteScratchFile("fb.img", b);
  WriteScratchFile("fz.img", empty);
  std::string path = PutText("flat3.vmdk", FlatDescriptor("twoGbMaxExtentFlat", {"RW 7 FLAT \"fa.img\" 3",
                                                                                 "RW 0 FLAT \"fz.img\"",
                                                                                 "RW 13 VMFS \"fb.img\" 0"}));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  Bytes expected(a.begin() + 3 * 512, a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  ExpectDiskEquals(img.h, expected);
  // A read that starts in the first extent and ends in the last.
  Bytes buf(5000);
  // Covers bytes 3000 to 7999. That is 584 bytes from the first extent, which ends at 3584, none
  // from the empty one, and 4416 from the last.
  ASSERT_EQ(ImageRead(img.h, 3000, 5000, buf.data()), 0);
  EXPECT_EQ(memcmp(buf.data(), expected.data() + 3000, 5000), 0);
}

TEST(VmdkFlat, ExtentsThatDoNotFit) {
  WriteScratchFile("f100.img", PatternGrain(42, 100));
  mkdir(Scratch("fdir").c_str(), 0700);
  std::string fifo = Scratch("ffifo");
  // A FIFO already at this name would make mkfifo fail, so the name is cleared first.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* why;
    std::vector<std::string> lines;
    int expected;
  };
  // f100.img is 100 sectors, so 100 sectors from offset 1 need 101. 2^55 sectors times 512 is
  // 2^64, which wraps to 0. 4294967295 + 2 sectors exceed what 32 bits hold.
  const Case cases[] = {
      {"fits exactly", {"RW 100 FLAT \"f100.img\" 0"}, 0},
      {"one sector too long", {"RW 100 FLAT \"f100.img\" 1"}, ERR_BAD_FORMAT},
      {"offset past the file", {"RW 1 FLAT \"f100.img\" 200"}, ERR_BAD_FORMAT},
      {"offset that wraps", {"RW 1 FLAT \"f100.img\" 36028797018963968"}, ERR_BAD_FORMAT},
      {"sizes beyond 32 bits", {"RW 4294967295 FLAT \"f100.img\"", "RW 2 FLAT \"f100.img\""}, ERR_BAD_FORMAT},
      {"name with a slash", {"RW 1 FLAT \"../f100.img\""}, ERR_BAD_FORMAT},
      {"empty name", {"RW 1 FLAT \"\""}, ERR_BAD_FORMAT},
      {"missing file", {"RW 1 FLAT \"nothere.img\""}, ERR_OPEN_FAILED},
      {"a directory", {"RW 1 FLAT \"fdir\""}, ERR_OPEN_FAILED},
      {"a FIFO", {"RW 1 FLAT \"ffifo\""}, ERR_OPEN_FAILED},
  };
  for (const Case& c : cases) {
    std::string path = PutText("fit.vmdk", FlatDescriptor("vmfs", c.lines));
    Image img;
    EXPECT_EQ(OpenVmdk(path, &img), c.expected) << c.why;
  }
  // A text descriptor cannot describe a monolithic sparse disk: its single
  // extent would be the text itself.
  std::string mono = PutText("mono.vmdk", "version=1\nCID=1\nparentCID=2\ncreateType=monolithicSparse\n"
                                          "RW 100 SPARSE \"f100.img\"\nddb.virtualHWVersion=4\nddb.adapterType=ide\n");
  Image img;
  EXPECT_EQ(OpenVmdk(mono, &img), ERR_BAD_FORMAT);
  unlink(fifo.c_str());
}

TEST(VmdkSparse, SplitSetOfBuiltExtents) {
  // Two sparse extents without descriptors and one with an empty
  // descriptor area, as qemu writes them.
  SparseExtentSpec e1, e2, e3;
  e1.capacity = 1024;
  e1.grains[1] = PatternGrain(50);
  e2.capacity = 2048;
  e2.grains[0] = PatternGrain(51);
  e2.grains[15] = PatternGrain(52);
  e3.capacity = 300;
  e3.descriptor = std::string(512, '\0');
  e3.grains[2] = PatternGrain(53);
  WriteScratchFile("set-1.vmdk", BuildSparseExtent(e1));
  WriteScratchFile("set-2.vmdk", BuildSparseExtent(e2));
  WriteScratchFile("set-3.vmdk", BuildSparseExtent(e3));
  std::string path = PutText("set.vmdk", "version=1\nCID=1\nparentCID=ffffffff\ncreateType=twoGbMaxExtentSparse\n"
                                         "RW 1024 SPARSE \"set-1.vmdk\"\nRW 2048 SPARSE \"set-2.vmdk\"\n"
                                         "RW 300 SPARSE \"set-3.vmdk\"\nddb.virtualHWVersion=4\nddb.adapterType=ide\n");
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  // The set's disk is its extents in descriptor order: 1024 + 2048 + 300 = 3372 sectors.
  Bytes expected = ExpectedSparseDisk(e1);
  Bytes second = ExpectedSparseDisk(e2), third = ExpectedSparseDisk(e3);
  expected.insert(expected.end(), second.begin(), second.end());
  expected.insert(expected.end(), third.begin(), third.end());
  ExpectDiskEquals(img.h, expected);
  // Opened by itself, an extent of the set is refused.
  Image alone;
  // Like the no-descriptor case above, an extent without its own descriptor cannot be opened
  // directly.
  EXPECT_EQ(OpenVmdk(Scratch("set-2.vmdk"), &alone), ERR_BAD_FORMAT);
}

TEST(VmdkSparse, CompressedExtentsShareOneGrainBuffer) {
  // Two compressed extents of a split set, the second with larger grains:
  // reads that alternate between them must never see the other's grain.
  SparseExtentSpec a, b;
  a.compressed = b.compressed = true;
  a.version = b.version = 3;
  a.capacity = 1024;
  a.grains[0] = PatternGrain(60);
  a.grains[1] = PatternGrain(61);
  b.capacity = 2048;
  // Extent a keeps 128-sector grains (64 KiB), while b uses 256-sector grains (128 KiB).
  b.grainSectors = 256;
  b.grains[0] = PatternGrain(62, 256);
  b.grains[3] = PatternGrain(63, 256);
  WriteScratchFile("zshare-a.vmdk", BuildSparseExtent(a));
  WriteScratchFile("zshare-b.vmdk", BuildSparseExtent(b));
  std::string path = PutText("zshare.vmdk", "version=1\nCID=1\nparentCID=ffffffff\ncreateType=twoGbMaxExtentSparse\n"
                                            "RW 1024 SPARSE \"zshare-a.vmdk\"\nRW 2048 SPARSE \"zshare-b.vmdk\"\n"
                                            "ddb.virtualHWVersion=4\nddb.adapterType=ide\n");
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  Bytes expected = ExpectedSparseDisk(a), second = ExpectedSparseDisk(b);
  expected.insert(expected.end(), second.begin(), second.end());
  const uint64_t aBytes = 1024 * 512;
  // Reads alternate between a (offsets 0, 65536 and 70000) and b (its grains 0 and 3), so each
  // read follows one in the other extent.
  const uint64_t offsets[] = {0, aBytes, 65536, aBytes + 100, 70000, aBytes + 3 * 131072 + 5, 0, aBytes};
  Bytes buf(4096);
  for (uint64_t at : offsets) {
    ASSERT_EQ(ImageRead(img.h, at, 4096, buf.data()), 0) << at;
    EXPECT_EQ(memcmp(buf.data(), expected.data() + at, 4096), 0) << at;
  }
  ExpectDiskEquals(img.h, expected);
}

TEST(VmdkSparse, ExtentPathsReplaceTheNamedFiles) {
  // A split set whose descriptor names files that do not exist; the paths
  // given to the open name copies elsewhere.
  SparseExtentSpec e1, e2;
  e1.capacity = 1024;
  e1.grains[1] = PatternGrain(60);
  e2.capacity = 2048;
  e2.grains[9] = PatternGrain(61);
  ASSERT_TRUE(RunShell("mkdir -p '" + Scratch("elsewhere") + "'"));
  std::string p1 = WriteScratchFile("elsewhere/first.bin", BuildSparseExtent(e1));
  std::string p2 = WriteScratchFile("elsewhere/second.bin", BuildSparseExtent(e2));
  std::string path = PutText("paths.vmdk", "version=1\nCID=1\nparentCID=ffffffff\ncreateType=\"twoGbMaxExtentSparse\"\n"
                                           "RW 1024 SPARSE \"gone-1.vmdk\"\nRW 2048 SPARSE \"gone-2.vmdk\"\n"
                                           "ddb.virtualHWVersion=4\nddb.adapterType=ide\n");
  Image plain;
  // Without replacement paths, the named gone-1.vmdk does not exist and the open fails.
  EXPECT_EQ(OpenVmdk(path, &plain), ERR_OPEN_FAILED);
  // One path per extent, in descriptor order. They are used in place of the names in the
  // descriptor.
  TextView paths[2] = {MakeTextView(p1.data(), uint32_t(p1.size())), MakeTextView(p2.data(), uint32_t(p2.size()))};
  Bytes expected = ExpectedSparseDisk(e1), second = ExpectedSparseDisk(e2);
  expected.insert(expected.end(), second.begin(), second.end());
  VmdkImage* r = VmdkImageNew();
  ASSERT_TRUE(r);
  // This one record serves every open below. It is reopened after each VmdkImageClose and released
  // by MemFree at the end.
  VmdkImageInit(r);
  ASSERT_EQ(VmdkImageOpenWithExtentPaths(r, path.c_str(), true, paths, nullptr), 0);
  Bytes disk(expected.size());
  ASSERT_EQ(VmdkImageRead(r, 0, uint32_t(disk.size()), disk.data()), 0);
  EXPECT_TRUE(disk == expected);
  VmdkImageClose(r);

  // A monolithic disk: its single extent is the given path, not the file
  // that holds the descriptor.
  SparseExtentSpec m = SmallSpec(false, "mono-paths.vmdk");
  std::string mono = WriteScratchFile("mono-paths.vmdk", BuildSparseExtent(m));
  SparseExtentSpec other = SmallSpec(false, "mono-paths.vmdk");
  other.grains[3] = PatternGrain(62);
  std::string copy = WriteScratchFile("elsewhere/mono-copy.bin", BuildSparseExtent(other));
  TextView one = MakeTextView(copy.data(), uint32_t(copy.size()));
  // other differs from the descriptor's own file only in grain 3, so matching it shows the given
  // path was read.
  ASSERT_EQ(VmdkImageOpenGeneral(r, mono.c_str(), true, &one, VMDK_PARENT_REQUIRED, nullptr), 0);
  disk.resize(2048 * 512);
  ASSERT_EQ(VmdkImageRead(r, 0, uint32_t(disk.size()), disk.data()), 0);
  EXPECT_TRUE(disk == ExpectedSparseDisk(other));
  VmdkImageClose(r);

  // A path too long for the name buffer, a missing one, a failed
  // allocation of the descriptor, and a base disk under policy 2.
  std::string longPath(5000, 'a');
  TextView tooLong = MakeTextView(longPath.data(), uint32_t(longPath.size()));
  // A 5000-character path exceeds the name buffer and gives ERR_OUT_OF_RANGE.
  EXPECT_EQ(VmdkImageOpenWithExtentPaths(r, mono.c_str(), true, &tooLong, nullptr), ERR_OUT_OF_RANGE);
  std::string gone = Scratch("elsewhere/none.bin");
  TextView missing = MakeTextView(gone.data(), uint32_t(gone.size()));
  EXPECT_EQ(VmdkImageOpenWithExtentPaths(r, mono.c_str(), true, &missing, nullptr), ERR_OPEN_FAILED);
  g_memAllocFailAfter = 1;
  EXPECT_EQ(VmdkImageOpenGeneral(r, mono.c_str(), true, &one, VMDK_PARENT_REQUIRED, nullptr), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  EXPECT_EQ(VmdkImageOpenGeneral(r, mono.c_str(), true, nullptr, VMDK_PARENT_IGNORED, nullptr), ERR_BAD_FORMAT);
  // After the refused open, no sparse extents remain attached to the record.
  EXPECT_EQ(r->sparseExtents, nullptr);
  MemFree(r);
}
