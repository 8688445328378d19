// Parallels expanding images and disk bundles: the fixtures by detection and
// by snapshot, hand-built images and bundles for the layout rules, and
// hostile headers, tables and descriptors.
#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include "image/parallels_bundle.h"
#include "image/parallels_image.h"
#include "support/test_seams.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"
#include "tests/image/image_test_util.h"

namespace {

// Parent GUID given to root shots in the hand-built descriptors; the snapshot list is expected to
// report the root's parent as exactly this text.
const char kNullGuid[] = "{00000000-0000-0000-0000-000000000000}";

// Byte i of a block filled with seed. Since 512 × 7 is a multiple of 256, the i >> 9 term is what
// makes whole-sector shifts visible. For example, Pattern(s, 512) is Pattern(s, 0) + 1, so data
// read a few sectors too low or too high never matches.
uint8_t Pattern(uint32_t seed, uint64_t i) { return uint8_t(seed * 31 + i * 7 + (i >> 9)); }

void Fill(Bytes& b, size_t at, size_t n, uint32_t seed) {
  // Writes without bounds checks, so the caller must already have sized b to at least at + n
  // bytes.
  for (size_t i = 0; i < n; ++i) b[at + i] = Pattern(seed, i);
}

// A file with the "WithoutFreeSpace" header and block table; blocks are
// appended in the order they are allocated.
struct ParallelsFile {
  // Header, table and then each block in allocation order; Allocate and Reserve grow it at the
  // end.
  Bytes bytes;
  // Bytes per block, sectorsPerBlock × 512; each Allocate appends exactly this many.
  uint32_t blockSize;
  // Writes the header fields at fixed offsets: the value 2 at 16, heads at 20, cylinders at 24,
  // sectors per block at 28, table entries at 32, total sectors at 36 and the data offset in
  // sectors at 48. Entries start at 64. totalSectors stays 0 for standalone images, which are
  // expected to open; bundle layers pass their storage's sector count.
  ParallelsFile(uint32_t heads, uint32_t cylinders, uint32_t sectorsPerBlock, uint32_t entries,
                uint32_t totalSectors = 0) {
    // Header and table rounded as the format does: one sector more when
    // they end exactly on a sector boundary.
    uint64_t tableEnd = ((4 * uint64_t(entries) + 65) / 512 + 1) * 512;
    // Worked example: 8 entries give (32 + 65) / 512 + 1 = 1 sector, so blocks start at byte 512;
    // 112 entries give (448 + 65) / 512 + 1 = 2 sectors.
    bytes.assign(tableEnd, 0);
    PutText(bytes, 0, "WithoutFreeSpace");
    PutLe32(bytes, 16, 2);
    PutLe32(bytes, 20, heads);
    PutLe32(bytes, 24, cylinders);
    PutLe32(bytes, 28, sectorsPerBlock);
    PutLe32(bytes, 32, entries);
    PutLe32(bytes, 36, totalSectors);
    // The data offset starts right after the table; Reserve moves it further.
    PutLe32(bytes, 48, uint32_t(tableEnd / 512));
    blockSize = sectorsPerBlock * 512;
  }
  // Block `index` filled with Pattern(seed); its entry less `padding`.
  void Allocate(uint32_t index, uint32_t seed, uint32_t padding = 0) {
    // The new block goes at the current end of the file, so blocks sit in allocation order, not
    // disk order.
    size_t at = bytes.size();
    // Entries are absolute sector numbers less padding. With 8 entries and Reserve(3), the first
    // block lands at sector 4 and its entry reads 1; a reader adding Padding 3 gets back 4.
    PutLe32(bytes, 64 + 4 * size_t(index), uint32_t(at / 512) - padding);
    bytes.resize(at + blockSize);
    Fill(bytes, at, blockSize, seed);
  }
  // Writes the raw value without growing the file; the damage cases use it to point a block
  // outside the file.
  void SetEntry(uint32_t index, uint32_t value) { PutLe32(bytes, 64 + 4 * size_t(index), value); }
  // Zero sectors before the blocks, counted in the data offset (bundle layers).
  void Reserve(uint32_t sectors) {
    // Must come before any Allocate: the data offset is reset to the file's new end, which would
    // otherwise lie past blocks already appended.
    bytes.resize(bytes.size() + size_t(sectors) * 512, 0);
    PutLe32(bytes, 48, uint32_t(bytes.size() / 512));
  }
};

// The disk the file describes: allocated blocks, zeros elsewhere.
Bytes ExpectedDisk(uint64_t size, uint32_t blockSize, const std::map<uint32_t, uint32_t>& seeds) {
  // Every key must satisfy (key + 1) × blockSize ≤ size. Keys are block indices and values are
  // seeds; the map's order does not matter.
  Bytes disk(size, 0);
  for (const auto& s : seeds) Fill(disk, size_t(s.first) * blockSize, blockSize, s.second);
  return disk;
}

// Opens with the type fixed instead of detected and returns the open's result code unchanged.
int OpenAs(Image& img, const std::string& path, int32_t type) { return ImageOpenAs(img.h, path.c_str(), true, type); }

// ---- expanding images ----

TEST(ParallelsImage, TableEnd) {
  // 1000 entries: (4000 + 65) / 512 = 7, plus 1, gives 8 sectors.
  EXPECT_EQ(ParallelsTableEnd(1000), 4096u);
  EXPECT_EQ(ParallelsTableEnd(112), 1024u);  // 64 + 448 is a whole sector: one more
  EXPECT_EQ(ParallelsTableEnd(100), 512u);
  // Even an empty table takes one whole sector.
  EXPECT_EQ(ParallelsTableEnd(0), 512u);
  // The largest count is computed in 64 bits; 4 × 0xFFFFFFFF would wrap in 32.
  EXPECT_EQ(ParallelsTableEnd(0xFFFFFFFF), ((4 * uint64_t(0xFFFFFFFF) + 65) / 512 + 1) * 512);
}

TEST(ParallelsImage, ReadsAllocatedBlocksAndZerosByDetection) {
  // 2 heads x 3 cylinders x 8 sectors per block: 6 blocks of 4 KiB, two
  // spare table entries; blocks stored out of disk order.
  ParallelsFile f(2, 3, 8, 8);
  f.Allocate(4, 40);
  f.Allocate(1, 10);
  // 2 × 3 × 8 = 48 sectors, so 24,576 bytes; table entries 6 and 7 lie beyond the disk and stay
  // zero.
  Bytes disk = ExpectedDisk(6 * 4096, 4096, {{4, 40}, {1, 10}});
  // The type must come from the content alone, whatever the extension, including none.
  for (const char* name : {"par-disk.hdd", "par-disk.img", "par-disk"}) {
    WriteWholeFile(Scratch(name), f.bytes);
    Image img;
    ASSERT_EQ(ImageOpen(img.h, Scratch(name).c_str(), true), 0) << name;
    EXPECT_EQ(img.h->type, IMG_PARALLELS);
    ImageGeometry g = img.Geometry();
    EXPECT_EQ(g.totalSectors, 48u);
    EXPECT_EQ(g.heads, 2u);
    // The reported sectors per track is the header's sectors-per-block field.
    EXPECT_EQ(g.sectorsPerTrack, 8u);
    EXPECT_EQ(g.bytesPerSector, 512u);
    ExpectDiskEquals(img.h, disk);
  }
}

TEST(ParallelsImage, GeometryFromTheHeader) {
  // 16 heads, 1,024 cylinders, 63 sectors per block, nothing allocated.
  ParallelsFile f(16, 1024, 63, 16 * 1024);
  WriteWholeFile(Scratch("par-geo.hdd"), f.bytes);
  Image img;
  ASSERT_EQ(OpenAs(img, Scratch("par-geo.hdd"), IMG_PARALLELS), 0);
  ImageGeometry g = img.Geometry();
  // 16 × 1024 × 63 = 1,032,192 sectors.
  EXPECT_EQ(g.totalSectors, 1032192u);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  uint64_t end = uint64_t(1032192) * 512;
  // Pre-filled with 0xEE, so any zeros must have been written by the read.
  Bytes buf(70000, 0xEE);
  // The last 70,000 bytes span three 32,256-byte blocks, none of them allocated.
  ASSERT_EQ(ImageRead(img.h, end - buf.size(), uint32_t(buf.size()), buf.data()), 0);
  EXPECT_TRUE(IsAllZero(buf.data(), uint32_t(buf.size())));
  // Running one byte past the end refuses the whole read, not just the overflowing byte.
  EXPECT_EQ(ImageRead(img.h, end - 10, 11, buf.data()), ERR_OUT_OF_RANGE);
}

TEST(ParallelsImage, FileSizeMustBeTableEndPlusAllocatedBlocks) {
  // 1,000 entries, 2 allocated blocks of 63 sectors: exactly 4,096 + 2 x 32,256 bytes.
  ParallelsFile f(1, 4, 63, 1000);
  f.Allocate(0, 1);
  f.Allocate(3, 2);
  // 1000 entries end the table at 4096; each block is 63 × 512 = 32,256 bytes.
  ASSERT_EQ(f.bytes.size(), 4096u + 2 * 32256);
  std::string path = Scratch("par-size.hdd");
  WriteWholeFile(path, f.bytes);
  Image ok;
  EXPECT_EQ(OpenAs(ok, path, IMG_PARALLELS), 0);
  // One byte short, one byte long, a spare sector, and a whole block missing are each refused.
  for (int delta : {-1, 1, 512, -32256}) {
    Bytes b = f.bytes;
    b.resize(size_t(int64_t(b.size()) + delta), 0);
    WriteWholeFile(path, b);
    Image img;
    EXPECT_EQ(OpenAs(img, path, IMG_PARALLELS), ERR_BAD_FORMAT) << delta;
    // A refused open leaves the handle untyped.
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
}

struct HeaderDamage {
  const char* name;
  void (*apply)(ParallelsFile& f);
  // Result code the open must return for this damage.
  int rc;
  bool beforeTable;  // refused before the table is allocated
};

// Each case damages a valid image of 2 heads, 4 cylinders and 8 sectors per block, with blocks 0
// and 1 allocated. For example, 9 cylinders need 2 × 9 = 18 entries against 8 in the table, and
// 0x800000 sectors × 512 make a 2^32-byte block. An entry one sector before the file's end leaves
// 7 of the block's 8 sectors outside the file. Only the entry cases can be seen after the table
// has been read, hence beforeTable false.
const HeaderDamage kHeaderDamage[] = {
    {"signature", [](ParallelsFile& f) { f.bytes[15] = 'E'; }, ERR_BAD_FORMAT, true},
    {"qemu signature", [](ParallelsFile& f) { PutText(f.bytes, 0, "WithouFreSpacExt"); }, ERR_BAD_FORMAT, true},
    {"zero sectors per block", [](ParallelsFile& f) { PutLe32(f.bytes, 28, 0); }, ERR_BAD_FORMAT, true},
    {"block of 4 GiB", [](ParallelsFile& f) { PutLe32(f.bytes, 28, 0x800000); }, ERR_BAD_FORMAT, true},
    {"fewer entries than blocks", [](ParallelsFile& f) { PutLe32(f.bytes, 24, 9); }, ERR_BAD_FORMAT, true},
    {"table beyond the file", [](ParallelsFile& f) { PutLe32(f.bytes, 32, 0x40000000); }, ERR_BAD_FORMAT, true},
    {"block past the end", [](ParallelsFile& f) { f.SetEntry(1, 0x7FFFFFFF); }, ERR_BAD_FORMAT, false},
    {"block across the end", [](ParallelsFile& f) { f.SetEntry(1, uint32_t(f.bytes.size() / 512) - 1); },
     ERR_BAD_FORMAT, false},
    {"header cut short", [](ParallelsFile& f) { f.bytes.resize(40); }, ERR_READ_FAILED, true},
    {"empty file", [](ParallelsFile& f) { f.bytes.clear(); }, ERR_READ_FAILED, true},
};

TEST(ParallelsImage, HostileHeadersAndTables) {
  for (const HeaderDamage& d : kHeaderDamage) {
    // 2 × 4 = 8 blocks, exactly filling the 8 entries.
    ParallelsFile f(2, 4, 8, 8);
    f.Allocate(0, 1);
    f.Allocate(1, 2);
    // Applied after allocation, so damage lands on the final bytes and cut-short cases remove the
    // blocks too.
    d.apply(f);
    std::string path = Scratch("par-bad.hdd");
    WriteWholeFile(path, f.bytes);
    Image img;
    EXPECT_EQ(OpenAs(img, path, IMG_PARALLELS), d.rc) << d.name;
    EXPECT_EQ(img.h->type, IMG_NONE);
    // No allocation may be sized by a header field before it is checked:
    // the table allocation is the second one, so a check that came too late
    // would show as ERR_NO_MEMORY.
    if (d.beforeTable) {
      Image again;
      g_memAllocFailAfter = 2;
      EXPECT_EQ(OpenAs(again, path, IMG_PARALLELS), d.rc) << d.name;
      // Set back to 0 so later opens allocate normally; AllocationFailures relies on 0 meaning no
      // failure is armed.
      g_memAllocFailAfter = 0;
    }
  }
}

TEST(ParallelsImage, DiskTooLargeForSectorCounts) {
  // 65,536 heads x 256 cylinders x 256 sectors per block = 2^32 sectors; the
  // table (2^24 entries) is in the file, which is sparse.
  ParallelsFile f(65536, 256, 256, 1);
  // 2^24 entries is exactly 65536 × 256 blocks, so only the sector count is out of reach.
  PutLe32(f.bytes, 32, 1u << 24);
  std::string path = Scratch("par-huge.hdd");
  WriteWholeFile(path, f.bytes);
  // Extends the file to the table's end, (2^26 + 65) / 512 + 1 sectors, as a sparse file, so the
  // header check sees a consistent size.
  ASSERT_EQ(truncate(path.c_str(), off_t(ParallelsTableEnd(1u << 24))), 0);
  Image img;
  // 2^32 sectors is one more than a 32-bit count can hold.
  EXPECT_EQ(OpenAs(img, path, IMG_PARALLELS), ERR_BAD_FORMAT);
  // Removed at once so the large sparse file does not stay in the scratch folder.
  unlink(path.c_str());
}

TEST(ParallelsImage, ReadAndAllocationFailures) {
  ParallelsFile f(2, 4, 8, 8);
  // Only block 2, disk bytes 8192 to 12287, is allocated.
  f.Allocate(2, 5);
  std::string path = Scratch("par-fail.hdd");
  WriteWholeFile(path, f.bytes);
  // Header, then table.
  for (int n : {1, 2}) {
    Image img;
    g_readAtFailAfter = n;
    EXPECT_EQ(OpenAs(img, path, IMG_PARALLELS), ERR_READ_FAILED) << n;
    g_readAtFailAfter = 0;
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  // Record, then table.
  for (int n : {1, 2}) {
    Image img;
    g_memAllocFailAfter = n;
    EXPECT_EQ(OpenAs(img, path, IMG_PARALLELS), ERR_NO_MEMORY) << n;
    g_memAllocFailAfter = 0;
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  Image img;
  ASSERT_EQ(OpenAs(img, path, IMG_PARALLELS), 0);
  Bytes buf(3 * 4096);
  g_readAtFailAfter = 1;
  // Blocks 1 to 3 are read, but only block 2 has data, so the armed failure hits that single host
  // read.
  EXPECT_EQ(ImageRead(img.h, 4096, uint32_t(buf.size()), buf.data()), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  // Unallocated blocks need no host read.
  g_readAtFailAfter = 1;
  // Blocks 0 and 1 are both unallocated; success shows the seam was never reached.
  EXPECT_EQ(ImageRead(img.h, 0, 8192, buf.data()), 0);
  g_readAtFailAfter = 0;
}

// ---- fixtures ----

// The manifest's "virtual disk: N bytes (S sectors), sha256 H" comment.
bool ManifestDisk(const std::string& rel, uint64_t* bytes, std::string* sha) {
  Manifest m;
  if (!LoadManifest(rel, &m)) return false;
  for (const std::string& c : m.comments) {
    size_t at = c.find("virtual disk: ");
    size_t h = c.find("sha256 ");
    // Both markers must be in the same comment. In a match, 14 and 7 skip "virtual disk: " and
    // "sha256 ", strtoull stops at the first non-digit of the byte count, and the hash is taken as
    // its 64 hex characters.
    if (at == std::string::npos || h == std::string::npos) continue;
    *bytes = std::strtoull(c.c_str() + at + 14, nullptr, 10);
    *sha = c.substr(h + 7, 64);
    return true;
  }
  // No matching comment, or the manifest failed to load.
  return false;
}

// SHA-256 of the whole virtual disk, read in pieces of odd sizes.
std::string DiskSha(ImageHandle* h, uint64_t size) {
  // Odd sizes start and end reads mid-sector and mid-block. The largest size also sets the
  // buffer's size.
  static const uint32_t kPieces[] = {4097, 511, 65539, 1, 1048589, 3000, 777777};
  Sha256 s;
  Sha256Init(&s);
  Bytes buf(1048589);
  uint64_t pos = 0;
  for (size_t i = 0; pos < size; ++i) {
    uint32_t n = kPieces[i % (sizeof kPieces / sizeof kPieces[0])];
    // Clips the final piece so the read never passes the disk's end.
    if (n > size - pos) n = uint32_t(size - pos);
    int rc = ImageRead(h, pos, n, buf.data());
    // Returns a message that cannot equal a hex digest, so the caller's comparison fails and shows
    // the position and code.
    if (rc != 0) return "read failed at " + std::to_string(pos) + ": " + std::to_string(rc);
    Sha256Update(&s, buf.data(), n);
    pos += n;
  }
  return Sha256HexFinal(&s);
}

// Two opens of one disk agree at a few places, storage edges included.
void ExpectSameBytes(ImageHandle* a, ImageHandle* b, uint64_t size) {
  Bytes x(70000), y(70000);
  // The middle two reads straddle sectors 2048 and 26624. size must be at least 70,000, or the
  // last offset wraps around.
  for (uint64_t at : {uint64_t(0), uint64_t(2048 * 512 - 1000), uint64_t(26624 * 512 - 30000), size - 70000}) {
    ASSERT_EQ(ImageRead(a, at, 70000, x.data()), 0) << at;
    ASSERT_EQ(ImageRead(b, at, 70000, y.data()), 0) << at;
    EXPECT_TRUE(x == y) << at;
  }
}

// Copies a bundle folder of the fixtures into the scratch folder and unpacks
// its .xz layers beside the others; the folder's path, with a final '/'.
std::string FixtureBundle(const std::string& folder) {
  std::string dst = Scratch("fx-" + folder);
  struct stat st;
  // Copied only once: later calls, from this or another test, reuse the unpacked folder.
  if (stat(dst.c_str(), &st) != 0) {
    std::string src = std::string(MOX_FIXTURES_DIR) + "/containers/" + folder;
    // Works in a ".part" folder and renames it only on full success, so the stat above never
    // mistakes a half-done copy for a finished one. chmod lets xz -d replace each .xz with its
    // unpacked file.
    std::string cmd = "cp -r '" + src + "' '" + dst + ".part' && chmod -R u+w '" + dst +
                      ".part' && for f in '" + dst + ".part'/*.xz; do xz -d \"$f\"; done && mv '" + dst +
                      ".part' '" + dst + "'";
    // The failure is recorded but the path is still returned; the caller's open then fails
    // visibly.
    if (!RunShell(cmd)) ADD_FAILURE() << cmd;
  }
  return dst + "/";
}

TEST(ParallelsBundleFixture, OneSnapshotOpensByDetection) {
  uint64_t size;
  std::string sha;
  ASSERT_TRUE(ManifestDisk("containers/parallels-bundle-1snap", &size, &sha));
  std::string dir = FixtureBundle("parallels-bundle-1snap.hdd");
  Image img;
  ASSERT_EQ(ImageOpen(img.h, (dir + "DiskDescriptor.xml").c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_PARALLELS_BUNDLE);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 65520u);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  // The geometry's byte count must match the manifest before the hash is worth comparing.
  ASSERT_EQ(DiskBytes(g), size);
  EXPECT_EQ(DiskSha(img.h, size), sha);
  uint8_t b;
  // One byte at the disk's end is already out of range.
  EXPECT_EQ(ImageRead(img.h, size, 1, &b), ERR_OUT_OF_RANGE);
  // The folder with a final '/' reads the descriptor inside it.
  Image folder;
  ASSERT_EQ(ImageOpen(folder.h, dir.c_str(), true), 0);
  EXPECT_EQ(folder.h->type, IMG_PARALLELS_BUNDLE);
  ExpectSameBytes(img.h, folder.h, size);
  // Without the final '/', the folder's name is taken as a file name and the
  // descriptor is looked for beside it.
  Image bareImg;
  std::string bare = dir.substr(0, dir.size() - 1);
  EXPECT_EQ(ImageOpenParallelsSnapshot(bareImg.h, bare.c_str(), true, nullptr), ERR_OPEN_FAILED);
  // Its layer as an expanding image of its own: the bundle's rules differ
  // (data offset, total sectors), so the plain reader refuses it.
  Image layer;
  EXPECT_EQ(OpenAs(layer, dir + "disk.hdd.0.{c}.hds", IMG_PARALLELS), ERR_BAD_FORMAT);
}

TEST(ParallelsBundleFixture, SnapshotsListAndOpen) {
  std::string dir = FixtureBundle("parallels-bundle.hdd");
  std::string descriptor = dir + "DiskDescriptor.xml";
  ParallelsSnapshotList list;
  ParallelsSnapshotListInit(&list);
  // Listing reads the descriptor without opening any layer.
  ASSERT_EQ(ParallelsListSnapshots(&list, descriptor.c_str()), 0);
  ASSERT_EQ(list.count, 2u);
  // GUIDs come as data plus length, so each string is built with an explicit length.
  std::string guids[2] = {std::string(list.guids[0].data, list.guids[0].length),
                          std::string(list.guids[1].data, list.guids[1].length)};
  EXPECT_EQ(guids[0], "{5eed0001-0001-4000-8000-000000000001}");
  EXPECT_EQ(std::string(list.parentGuids[0].data, list.parentGuids[0].length), kNullGuid);
  EXPECT_EQ(guids[1], "{5eed0001-0002-4000-8000-000000000002}");
  EXPECT_EQ(std::string(list.parentGuids[1].data, list.parentGuids[1].length), guids[0]);
  // Free also resets the list, as the next two checks expect.
  ParallelsSnapshotListFree(&list);
  EXPECT_EQ(list.text, nullptr);
  EXPECT_EQ(list.count, 0u);

  // The selection dialog shows the root first, then its child.
  const char* manifests[2] = {"containers/parallels-bundle-snap1", "containers/parallels-bundle-snap2"};
  for (int i = 0; i < 2; ++i) {
    uint64_t size;
    std::string sha;
    ASSERT_TRUE(ManifestDisk(manifests[i], &size, &sha));
    for (const std::string& path : {descriptor, dir}) {
      Image img;
      ASSERT_EQ(ImageOpenParallelsSnapshot(img.h, path.c_str(), true, guids[i].c_str()), 0) << guids[i];
      EXPECT_EQ(img.h->type, IMG_PARALLELS_BUNDLE);
      ASSERT_EQ(DiskBytes(img.Geometry()), size);
      // The whole-disk hash is taken once per snapshot, on the descriptor path.
      if (path == descriptor)
        EXPECT_EQ(DiskSha(img.h, size), sha) << manifests[i];
      else
        ExpectSameBytes(img.h, img.h, size);
    }
  }
  // Two snapshots: detection does not choose one.
  Image img;
  // A null GUID asks for the single snapshot, and with two there is none to take.
  EXPECT_EQ(ImageOpenParallelsSnapshot(img.h, descriptor.c_str(), true, nullptr), ERR_BAD_FORMAT);
  EXPECT_NE(ImageOpen(img.h, descriptor.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_NONE);
  // GUIDs are matched exactly.
  EXPECT_EQ(ImageOpenParallelsSnapshot(img.h, descriptor.c_str(), true, "{5EED0001-0001-4000-8000-000000000001}"),
            ERR_BAD_FORMAT);
}

TEST(ParallelsBundleFixture, RefusedFixtures) {
  std::string dir = FixtureBundle("parallels-bundle.hdd");
  std::string decl = dir + "DiskDescriptor-xmldecl.xml";
  Image img;
  EXPECT_EQ(ImageOpenParallelsSnapshot(img.h, decl.c_str(), true, "{5eed0001-0002-4000-8000-000000000002}"),
            ERR_BAD_FORMAT);
  ParallelsSnapshotList list;
  ParallelsSnapshotListInit(&list);
  // A refused list is left empty, with no text or GUID array kept.
  EXPECT_EQ(ParallelsListSnapshots(&list, decl.c_str()), ERR_BAD_FORMAT);
  EXPECT_EQ(list.text, nullptr);
  EXPECT_EQ(list.guids, nullptr);

  std::string qemu = FixtureImagePath("containers/refused/parallels-qemu");
  // An empty path means the fixture was not found.
  ASSERT_FALSE(qemu.empty());
  Image a, b;
  EXPECT_EQ(OpenAs(a, qemu, IMG_PARALLELS), ERR_BAD_FORMAT);
  // Refused under either type; compare the "qemu signature" header case.
  EXPECT_EQ(OpenAs(b, qemu, IMG_PARALLELS_BUNDLE), ERR_BAD_FORMAT);
}

// ---- hand-built bundles ----

struct ImageSpec {
  // type must be "Plain" or "Compressed" in that exact case; file is relative to the bundle
  // folder.
  std::string guid, type, file;
};
struct StorageSpec {
  // Kept as text so the damage cases can write leading zeros, blanks and non-numbers.
  std::string start, end;
  std::vector<ImageSpec> images;
};
struct ShotSpec {
  std::string guid, parent;
};

// Every descriptor has Cylinders 1, Heads 16, Sectors 63 and Blocksize 8 in each storage. The
// geometry checks expect 16 heads and 63 sectors whatever the disk size. Storages, images and
// shots are written in vector order.
std::string Descriptor(const std::string& diskSize, uint32_t padding, const std::vector<StorageSpec>& storages,
                       const std::vector<ShotSpec>& shots) {
  std::string d = "<Parallels_disk_image Version=\"1.0\">\n  <Disk_Parameters>\n    <Disk_size>" + diskSize +
                  "</Disk_size>\n    <Cylinders>1</Cylinders>\n    <Heads>16</Heads>\n    <Sectors>63</Sectors>\n"
                  "    <Padding>" + std::to_string(padding) + "</Padding>\n  </Disk_Parameters>\n  <StorageData>\n";
  for (const StorageSpec& s : storages) {
    d += "    <Storage>\n      <Start>" + s.start + "</Start>\n      <End>" + s.end +
         "</End>\n      <Blocksize>8</Blocksize>\n";
    for (const ImageSpec& i : s.images)
      d += "      <Image>\n        <GUID>" + i.guid + "</GUID>\n        <Type>" + i.type +
           "</Type>\n        <File>" + i.file + "</File>\n      </Image>\n";
    d += "    </Storage>\n";
  }
  d += "  </StorageData>\n  <Snapshots>\n";
  for (const ShotSpec& s : shots)
    d += "    <Shot>\n      <GUID>" + s.guid + "</GUID>\n      <ParentGUID>" + s.parent +
         "</ParentGUID>\n    </Shot>\n";
  return d + "  </Snapshots>\n</Parallels_disk_image>\n";
}

void WriteText(const std::string& path, const std::string& text) { WriteWholeFile(path, Bytes(text.begin(), text.end())); }

// A new folder in the scratch folder for each call, with a final '/'.
std::string FreshFolder(const std::string& name) {
  // Counted across the whole process, so each Bundle built in a loop gets its own folder.
  static int serial = 0;
  std::string dir = Scratch(name + "-" + std::to_string(++serial));
  EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
  return dir + "/";
}

// A bundle of 96 sectors in two storages, listed out of disk order:
//   A = sectors 0-32:  root R "Plain" a.r; child C "Compressed" a.c holding
//                      only its block 1 (8-sector blocks)
//   B = sectors 32-96: root R "Compressed" b.r holding blocks 0 and 3; no
//                      file for C, which reads R's
struct Bundle {
  std::string dir;  // with a final '/'
  // 32 sectors of Pattern(77); it is both the file a.r and the disk's first 32 sectors.
  Bytes base;       // storage A of R
  std::vector<StorageSpec> storages;
  std::vector<ShotSpec> shots;
  explicit Bundle(const std::string& name, uint32_t padding = 0) : dir(FreshFolder(name)), base(32 * 512) {
    Fill(base, 0, base.size(), 77);
    WriteWholeFile(dir + "a.r", base);
    // 4 entries of 8 sectors cover storage A's 32 sectors; total sectors is the storage's size.
    ParallelsFile ac(1, 1, 8, 4, 32);
    ac.Reserve(padding);
    // Block 1 holds disk sectors 8 to 15.
    ac.Allocate(1, 11, padding);
    WriteWholeFile(dir + "a.c", ac.bytes);
    // 8 entries of 8 sectors cover storage B's 64 sectors; block 3 is written before block 0.
    ParallelsFile br(4, 2, 8, 8, 64);
    br.Reserve(padding);
    br.Allocate(3, 23, padding);
    br.Allocate(0, 20, padding);
    WriteWholeFile(dir + "b.r", br.bytes);
    // Storage B comes first and, within A, the child's image before the root's, so the reader must
    // sort by start and find layers by GUID.
    storages = {{"32", "96", {{"{R}", "Compressed", "b.r"}}},
                {"0", "32", {{"{C}", "Compressed", "a.c"}, {"{R}", "Plain", "a.r"}}}};
    shots = {{"{R}", kNullGuid}, {"{C}", "{R}"}};
    Write(padding);
  }
  void Write(uint32_t padding = 0, const std::string& diskSize = "96") {
    WriteText(dir + "DiskDescriptor.xml", Descriptor(diskSize, padding, storages, shots));
  }
  Bytes Disk(bool child) const {
    // Sectors 8 to 15 come from C only when the child is selected; B's blocks 0 and 3 sit at
    // sectors 32 and 56.
    Bytes d(96 * 512, 0);
    std::copy(base.begin(), base.end(), d.begin());
    if (child) Fill(d, 8 * 512, 4096, 11);
    Fill(d, 32 * 512, 4096, 20);
    Fill(d, 32 * 512 + 3 * 4096, 4096, 23);
    return d;
  }
  int Open(Image& img, const char* guid) const {
    return ImageOpenParallelsSnapshot(img.h, (dir + "DiskDescriptor.xml").c_str(), true, guid);
  }
};

TEST(ParallelsBundle, StacksLayersAcrossStorages) {
  Bundle b("pb-stack");
  for (bool child : {false, true}) {
    Image img;
    ASSERT_EQ(b.Open(img, child ? "{C}" : "{R}"), 0);
    ImageGeometry g = img.Geometry();
    EXPECT_EQ(g.totalSectors, 96u);
    EXPECT_EQ(g.heads, 16u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    // The odd piece sizes cross the storage boundary at sector 32.
    ExpectDiskEquals(img.h, b.Disk(child));
    ParallelsBundle* r = static_cast<ParallelsBundle*>(img.h->record);
    ASSERT_EQ(r->storageCount, 2u);
    // Storages come back ordered by start despite the descriptor listing B first.
    EXPECT_EQ(ParallelsStorageStart(&r->storages[0]), 0u);
    EXPECT_EQ(ParallelsStorageSectorCount(&r->storages[0]), 32u);
    EXPECT_EQ(ParallelsStorageStart(&r->storages[1]), 32u);
    // The count follows the chain's length, even though B has a file only for {R}.
    EXPECT_EQ(r->storages[1].layerCount, child ? 2u : 1u);
  }
  // The root alone reads the same through detection of a one-snapshot bundle.
  b.shots = {{"{R}", kNullGuid}};
  b.Write();
  Image img;
  ASSERT_EQ(ImageOpen(img.h, b.dir.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_PARALLELS_BUNDLE);
  ExpectDiskEquals(img.h, b.Disk(false));
}

TEST(ParallelsBundle, SelectingALowerLayer) {
  Bundle b("pb-select");
  Image img;
  ASSERT_EQ(b.Open(img, "{C}"), 0);
  ParallelsBundle* r = static_cast<ParallelsBundle*>(img.h->record);
  // Storage A has two layers, indices 0 and 1.
  EXPECT_EQ(ParallelsStorageSelectLayer(&r->storages[0], 2), ERR_OUT_OF_RANGE);
  // Layer 0 is the root, so the disk then reads as {R}'s.
  ASSERT_EQ(ParallelsStorageSelectLayer(&r->storages[0], 0), 0);
  ExpectDiskEquals(img.h, b.Disk(false));
}

TEST(ParallelsBundle, PaddingShiftsCompressedBlocks) {
  Bundle b("pb-pad", 3);
  for (bool child : {false, true}) {
    Image img;
    ASSERT_EQ(b.Open(img, child ? "{C}" : "{R}"), 0);
    ExpectDiskEquals(img.h, b.Disk(child));
  }
  // Without the padding the entries point 3 sectors too low.
  b.Write(0);
  Image img;
  ASSERT_EQ(b.Open(img, "{R}"), 0);
  Bytes got(4096);
  ASSERT_EQ(ImageRead(img.h, 32 * 512, 4096, got.data()), 0);
  Bytes want = b.Disk(false);
  // b.r's block 0 lies at sector 12 with entry 9. Unpadded, the read starts at sector 9, inside
  // block 3's seed-23 data.
  EXPECT_FALSE(std::equal(got.begin(), got.end(), want.begin() + 32 * 512));
}

TEST(ParallelsBundle, StorageWithoutAnyLayerOfTheChain) {
  Bundle b("pb-nolayer");
  // Storage A now names only {X}, which is outside {C}'s chain.
  b.storages[1].images = {{"{X}", "Plain", "a.r"}};
  b.shots.push_back({"{X}", kNullGuid});
  b.Write();
  Image img;
  ASSERT_EQ(b.Open(img, "{C}"), 0);
  Bytes buf(4096);
  EXPECT_EQ(ImageRead(img.h, 0, 512, buf.data()), ERR_OUT_OF_RANGE);
  // Two bytes crossing into storage B are refused because of the one byte before it.
  EXPECT_EQ(ImageRead(img.h, 32 * 512 - 1, 2, buf.data()), ERR_OUT_OF_RANGE);
  Bytes want = b.Disk(true);
  ASSERT_EQ(ImageRead(img.h, 32 * 512, 4096, buf.data()), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin() + 32 * 512));
}

TEST(ParallelsBundle, StoragesShorterThanTheDisk) {
  Bundle b("pb-short");
  // The disk claims 128 sectors but the storages end at 96.
  b.Write(0, "128");
  Image img;
  ASSERT_EQ(b.Open(img, "{C}"), 0);
  Bytes buf(2048);
  ASSERT_EQ(ImageRead(img.h, 95 * 512, 512, buf.data()), 0);
  // The first sector is valid and the second is past 96, so the read is refused.
  EXPECT_EQ(ImageRead(img.h, 95 * 512, 1024, buf.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageRead(img.h, 100 * 512, 512, buf.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageRead(img.h, 128 * 512, 1, buf.data()), ERR_OUT_OF_RANGE);
}

TEST(ParallelsBundle, DescriptorFileNamesAndSizes) {
  Bundle b("pb-names");
  std::string text = Descriptor("96", 0, b.storages, b.shots);
  Bytes want = b.Disk(true);
  // Any name, when the path names the file itself.
  WriteText(b.dir + "other.xml", text);
  {
    Image img;
    ASSERT_EQ(ImageOpenParallelsSnapshot(img.h, (b.dir + "other.xml").c_str(), true, "{C}"), 0);
    ExpectDiskEquals(img.h, want);
  }
  // Exactly 4,096 bytes under another letter case: read as the descriptor.
  std::string padded = text + std::string(4096 - text.size(), ' ');
  // Exactly 4,096 bytes, blanks included, and the lower-case name must not stop it being read as
  // the descriptor.
  WriteText(b.dir + "diskdescriptor.XML", padded);
  {
    Image img;
    ASSERT_EQ(ImageOpenParallelsSnapshot(img.h, (b.dir + "diskdescriptor.XML").c_str(), true, "{C}"), 0);
  }
  // 127 bytes, more than 1 MiB, an XML declaration in front, a leading blank.
  const std::string bad[] = {
      text.substr(0, 127),
      text + std::string(1048577 - text.size(), ' '),
      "<?xml version='1.0' encoding='UTF-8'?>\n" + text,
      " " + text,
  };
  // The 1,048,577-byte text is one byte over the 1 MiB accepted below. The 127-byte text is cut
  // short.
  for (const std::string& t : bad) {
    WriteText(b.dir + "DiskDescriptor.xml", t);
    Image img;
    EXPECT_EQ(b.Open(img, "{C}"), ERR_BAD_FORMAT) << t.size();
  }
  // A 1 MiB descriptor is still read.
  WriteText(b.dir + "DiskDescriptor.xml", text + std::string(1048576 - text.size(), '\n'));
  Image img;
  EXPECT_EQ(b.Open(img, "{C}"), 0);
}

struct DescriptorDamage {
  const char* name;
  void (*apply)(Bundle& b);
  // Null for the detection path, which must find a single root by itself.
  const char* guid;
  int rc;
};

// Each case damages a fresh Bundle. Start texts must be plain decimals, so "032" and " 0" are
// refused. Storages must join without gaps and end above their start within 32 bits. File names
// must be bare names inside the folder. A name whose file is missing, a folder or a FIFO fails on
// opening instead. A Plain file must be exactly its storage's 32 × 512 bytes.
const DescriptorDamage kDescriptorDamage[] = {
    {"unknown snapshot", [](Bundle&) {}, "{Z}", ERR_BAD_FORMAT},
    {"parents in a loop", [](Bundle& b) { b.shots = {{"{R}", "{C}"}, {"{C}", "{R}"}}; }, "{C}", ERR_BAD_FORMAT},
    {"own parent", [](Bundle& b) { b.shots = {{"{R}", "{R}"}, {"{C}", "{R}"}}; }, "{C}", ERR_BAD_FORMAT},
    {"parent not listed", [](Bundle& b) { b.shots = {{"{C}", "{Q}"}}; }, "{C}", ERR_BAD_FORMAT},
    {"two roots by detection", [](Bundle& b) { b.shots = {{"{R}", kNullGuid}, {"{C}", kNullGuid}}; }, nullptr,
     ERR_BAD_FORMAT},
    {"one shot that is no root", [](Bundle& b) { b.shots = {{"{R}", "{C}"}}; }, nullptr, ERR_BAD_FORMAT},
    {"no snapshots", [](Bundle& b) { b.shots.clear(); }, "{R}", ERR_BAD_FORMAT},
    {"no storages", [](Bundle& b) { b.storages.clear(); }, "{R}", ERR_BAD_FORMAT},
    {"start text 032", [](Bundle& b) { b.storages[0].start = "032"; }, "{R}", ERR_BAD_FORMAT},
    {"start with blanks", [](Bundle& b) { b.storages[1].start = " 0"; }, "{R}", ERR_BAD_FORMAT},
    {"gap between storages", [](Bundle& b) { b.storages[0].start = "33"; }, "{R}", ERR_BAD_FORMAT},
    {"start not below end", [](Bundle& b) { b.storages[0].end = "32"; }, "{R}", ERR_BAD_FORMAT},
    {"end not a number", [](Bundle& b) { b.storages[0].end = "9x"; }, "{R}", ERR_BAD_FORMAT},
    {"end beyond 32 bits", [](Bundle& b) { b.storages[0].end = "4294967296"; }, "{R}", ERR_BAD_FORMAT},
    {"two files for one snapshot",
     [](Bundle& b) { b.storages[1].images.push_back({"{R}", "Plain", "a.r"}); }, "{R}", ERR_BAD_FORMAT},
    {"type in lower case", [](Bundle& b) { b.storages[1].images[1].type = "plain"; }, "{R}", ERR_BAD_FORMAT},
    {"no file name", [](Bundle& b) { b.storages[1].images[1].file = ""; }, "{R}", ERR_BAD_FORMAT},
    {"file in the parent folder", [](Bundle& b) { b.storages[1].images[1].file = "../pb-outside"; }, "{R}",
     ERR_BAD_FORMAT},
    {"absolute file", [](Bundle& b) { b.storages[1].images[1].file = b.dir + "a.r"; }, "{R}", ERR_BAD_FORMAT},
    {"file in a sub-folder", [](Bundle& b) { b.storages[1].images[1].file = "sub/a.r"; }, "{R}", ERR_BAD_FORMAT},
    {"missing file", [](Bundle& b) { b.storages[1].images[1].file = "absent.hds"; }, "{R}", ERR_OPEN_FAILED},
    {"folder as file", [](Bundle& b) { b.storages[1].images[1].file = "sub"; }, "{R}", ERR_OPEN_FAILED},
    {"FIFO as file", [](Bundle& b) { b.storages[1].images[1].file = "fifo"; }, "{R}", ERR_OPEN_FAILED},
    {"plain one byte long",
     [](Bundle& b) {
       Bytes x = b.base;
       x.push_back(0);
       WriteWholeFile(b.dir + "a.r", x);
     },
     "{R}", ERR_BAD_FORMAT},
};

TEST(ParallelsBundle, HostileDescriptors) {
  for (const DescriptorDamage& d : kDescriptorDamage) {
    Bundle b("pb-damage");
    // sub/a.r and pb-outside exist, so those cases are refused for their paths, not for a missing
    // file.
    mkdir((b.dir + "sub").c_str(), 0700);
    WriteWholeFile(b.dir + "sub/a.r", b.base);
    WriteWholeFile(Scratch("pb-outside"), b.base);
    // The FIFO must be created here; the open must refuse it without blocking on it.
    ASSERT_EQ(mkfifo((b.dir + "fifo").c_str(), 0600), 0);
    d.apply(b);
    // Rewrites the descriptor with the damaged specs; the file cases edit files directly.
    b.Write();
    Image img;
    EXPECT_EQ(b.Open(img, d.guid), d.rc) << d.name;
    EXPECT_EQ(img.h->type, IMG_NONE);
    // A refused open keeps no record.
    EXPECT_EQ(img.h->record, nullptr);
  }
}

TEST(ParallelsBundle, MissingElements) {
  Bundle b("pb-elements");
  const std::string text = Descriptor("96", 0, b.storages, b.shots);
  // Each entry drops one element, or a GUID with its neighbour. The first occurrence is taken, so
  // "<Type>Compressed</Type>" and "<Start>32</Start>" come from storage B.
  const char* drop[] = {"<Disk_size>96</Disk_size>", "<Heads>16</Heads>", "<Padding>0</Padding>",
                        "<Start>32</Start>", "<End>96</End>", "<GUID>{C}</GUID>\n      <ParentGUID>{R}</ParentGUID>",
                        "<ParentGUID>{R}</ParentGUID>", "<GUID>{R}</GUID>\n        <Type>Compressed</Type>",
                        "<Type>Compressed</Type>", "<File>b.r</File>"};
  for (const char* part : drop) {
    std::string t = text;
    size_t at = t.find(part);
    // Guards each case from passing vacuously because its text was not found.
    ASSERT_NE(at, std::string::npos) << part;
    t.erase(at, strlen(part));
    WriteText(b.dir + "DiskDescriptor.xml", t);
    Image img;
    EXPECT_EQ(b.Open(img, "{C}"), ERR_BAD_FORMAT) << part;
  }
  // Numbers must be numbers.
  std::string t = text;
  // 9 characters: "<Heads>16" becomes "<Heads>x6".
  t.replace(t.find("<Heads>16"), 9, "<Heads>x6");
  WriteText(b.dir + "DiskDescriptor.xml", t);
  Image img;
  EXPECT_EQ(b.Open(img, "{C}"), ERR_BAD_FORMAT);
}

TEST(ParallelsBundle, GuidsWithEntities) {
  Bundle b("pb-entity");
  // The descriptor holds "&amp;", so the decoded GUID is {R&1}.
  b.shots = {{"{R&amp;1}", kNullGuid}, {"{C}", "{R&amp;1}"}};
  b.storages[0].images[0].guid = "{R&amp;1}";
  b.storages[1].images[1].guid = "{R&amp;1}";
  b.Write();
  // The open compares decoded texts.
  Image img;
  ASSERT_EQ(b.Open(img, "{C}"), 0);
  ExpectDiskEquals(img.h, b.Disk(true));
  // The list cannot keep a decoded GUID: the tree it lives in is freed.
  ParallelsSnapshotList list;
  ParallelsSnapshotListInit(&list);
  EXPECT_EQ(ParallelsListSnapshots(&list, b.dir.c_str()), ERR_BAD_FORMAT);
  EXPECT_EQ(list.text, nullptr);
  EXPECT_EQ(list.count, 0u);
  // A missing descriptor is an open failure, and the list stays empty.
  EXPECT_EQ(ParallelsListSnapshots(&list, (b.dir + "absent.xml").c_str()), ERR_OPEN_FAILED);
  EXPECT_EQ(list.guids, nullptr);
}

TEST(ParallelsBundle, LongSnapshotChains) {
  Bundle b("pb-chain");
  // A chain of shots S0 (root) ... S299; only the root has files.
  b.shots.clear();
  for (int i = 0; i < 300; ++i)
    b.shots.push_back({"{S" + std::to_string(i) + "}", i ? "{S" + std::to_string(i - 1) + "}" : kNullGuid});
  // Storage B gets the compressed root file and A the plain one; no other shot has files.
  b.storages[0].images = {{"{S0}", "Compressed", "b.r"}};
  b.storages[1].images = {{"{S0}", "Plain", "a.r"}};
  b.Write();
  Image ok;
  // S0 to S(PARALLELS_MAX_CHAIN − 1) is a chain of exactly the maximum length.
  ASSERT_EQ(b.Open(ok, ("{S" + std::to_string(PARALLELS_MAX_CHAIN - 1) + "}").c_str()), 0);
  ExpectDiskEquals(ok.h, b.Disk(false));
  Image tooLong;
  // One shot more than the maximum is refused.
  EXPECT_EQ(b.Open(tooLong, ("{S" + std::to_string(PARALLELS_MAX_CHAIN) + "}").c_str()), ERR_BAD_FORMAT);
}

struct LayerDamage {
  const char* name;
  void (*apply)(ParallelsFile& f);
};

// Each case damages a valid a.c: 4 entries, 8 sectors per block, 32 total sectors. For example, 33
// total sectors would need 5 entries. The table ends at sector 1, so a data offset of 2 disagrees
// with it.
const LayerDamage kLayerDamage[] = {
    {"signature", [](ParallelsFile& f) { f.bytes[0] = 'w'; }},
    {"zero total sectors", [](ParallelsFile& f) { PutLe32(f.bytes, 36, 0); }},
    {"zero cylinders", [](ParallelsFile& f) { PutLe32(f.bytes, 24, 0); }},
    {"zero heads", [](ParallelsFile& f) { PutLe32(f.bytes, 20, 0); }},
    {"zero sectors per block", [](ParallelsFile& f) { PutLe32(f.bytes, 28, 0); }},
    {"table too short for the sectors", [](ParallelsFile& f) { PutLe32(f.bytes, 36, 33); }},
    {"block past the end", [](ParallelsFile& f) { f.SetEntry(1, 0xFFFFFF00); }},
    {"data offset off", [](ParallelsFile& f) { PutLe32(f.bytes, 48, 2); }},
    {"file one byte long", [](ParallelsFile& f) { f.bytes.push_back(0); }},
    {"table beyond the file", [](ParallelsFile& f) { PutLe32(f.bytes, 32, 100000); }},
};

TEST(ParallelsBundle, HostileCompressedLayers) {
  for (const LayerDamage& d : kLayerDamage) {
    Bundle b("pb-layer");
    ParallelsFile ac(1, 1, 8, 4, 32);
    ac.Allocate(1, 11);
    d.apply(ac);
    WriteWholeFile(b.dir + "a.c", ac.bytes);
    Image img;
    // Makes sure no failure is armed, so only the damage can refuse the open.
    g_memAllocFailAfter = 0;
    EXPECT_EQ(b.Open(img, "{C}"), ERR_BAD_FORMAT) << d.name;
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  Bundle b("pb-layer");
  // 40 bytes is shorter than the header, so the read fails before any check; compare "header cut
  // short".
  WriteWholeFile(b.dir + "a.c", Bytes(40, 'W'));
  Image img;
  EXPECT_EQ(b.Open(img, "{C}"), ERR_READ_FAILED);
}

TEST(ParallelsBundle, NamedByAnotherImageItMayNotNameThatImage) {
  // An overlay inside the bundle folder names the bundle's descriptor; the
  // descriptor names the overlay file as a layer: refused, not recursed.
  Bundle b("pb-cycle");
  b.shots = {{"{R}", kNullGuid}};
  b.storages[1].images = {{"{R}", "Plain", "top.ovl"}};
  b.Write();
  // "MVT " at 0 and the descriptor's name at 512 make the overlay the existing comment describes.
  Bytes ovl(2048, 0);
  PutText(ovl, 0, "MVT ");
  PutText(ovl, 512, "DiskDescriptor.xml");
  WriteWholeFile(b.dir + "top.ovl", ovl);
  Image img;
  // The open is refused instead of recursing between overlay and bundle.
  EXPECT_NE(ImageOpen(img.h, (b.dir + "top.ovl").c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_NONE);
  // Named by the overlay, the bundle with its own files opens.
  b.storages[1].images = {{"{R}", "Plain", "a.r"}};
  b.Write();
  // The handle is reused after the refused open.
  ASSERT_EQ(ImageOpen(img.h, (b.dir + "top.ovl").c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_OVERLAY);
  Bytes want = b.Disk(false);
  ExpectDiskEquals(img.h, want);
}

TEST(ParallelsBundle, AllocationFailures) {
  Bundle b("pb-alloc");
  int failures = 0;
  // Fails allocation n, for growing n, until an open completes before the seam fires.
  for (int n = 1; n < 5000; ++n) {
    Image img;
    g_memAllocFailAfter = n;
    int rc = b.Open(img, "{C}");
    // The seam is back at 0 only if it fired, so zero means allocation n really failed.
    bool failed = g_memAllocFailAfter == 0;
    g_memAllocFailAfter = 0;
    if (!failed) {
      ASSERT_EQ(rc, 0);
      ExpectDiskEquals(img.h, b.Disk(true));
      break;
    }
    // The XML reader reports no reason, so its failures read as a bad descriptor.
    EXPECT_TRUE(rc == ERR_NO_MEMORY || rc == ERR_BAD_FORMAT) << n << ": " << rc;
    EXPECT_EQ(img.h->type, IMG_NONE);
    failures++;
  }
  // More than 10 allocation points have been exercised.
  EXPECT_GT(failures, 10);
  ParallelsSnapshotList list;
  ParallelsSnapshotListInit(&list);
  for (int n = 1; n < 5000; ++n) {
    g_memAllocFailAfter = n;
    int rc = ParallelsListSnapshots(&list, b.dir.c_str());
    bool failed = g_memAllocFailAfter == 0;
    g_memAllocFailAfter = 0;
    if (!failed) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(list.count, 2u);
      break;
    }
    EXPECT_NE(rc, 0);
    // A failed list keeps no text.
    EXPECT_EQ(list.text, nullptr);
  }
  ParallelsSnapshotListFree(&list);
}

TEST(ParallelsBundle, ReadFailures) {
  Bundle b("pb-read");
  int failures = 0;
  for (int n = 1; n < 100; ++n) {
    Image img;
    g_readAtFailAfter = n;
    int rc = b.Open(img, "{C}");
    bool failed = g_readAtFailAfter == 0;
    g_readAtFailAfter = 0;
    if (!failed) {
      ASSERT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, ERR_READ_FAILED) << n;
    EXPECT_EQ(img.h->type, IMG_NONE);
    failures++;
  }
  // The first success ends the loop, so every earlier n was a failing read.
  EXPECT_GE(failures, 3);  // descriptor, two compressed headers and tables
  Image img;
  ASSERT_EQ(b.Open(img, "{C}"), 0);
  Bytes buf(96 * 512);
  // Sector 0 comes from a.r, sector 8 from C's block in a.c, and sector 32 from b.r's block 0.
  // Each needs exactly one host read.
  for (uint64_t at : {uint64_t(0), uint64_t(8 * 512), uint64_t(32 * 512)}) {
    g_readAtFailAfter = 1;
    EXPECT_EQ(ImageRead(img.h, at, 512, buf.data()), ERR_READ_FAILED) << at;
    g_readAtFailAfter = 0;
  }
}

}  // namespace
