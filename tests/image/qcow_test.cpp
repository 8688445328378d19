// QCOW version 1 images: the tool-made fixtures (plain, compressed, with a
// backing file, AES-encrypted), and built images for the cluster kinds,
// backing files, keys, damaged headers and tables, and failures.
#include <zlib.h>

#include <fstream>

#include "image/qcow_image.h"
#include "support/aes128.h"
#include "support/test_seams.h"
#include "tests/image/container_test_util.h"

namespace {

// Each Kind picks what Build stores for one disk cluster: nothing (L2 entry stays zero), the raw
// bytes (AES-encrypted when method is 1), raw deflate data, deflate of one byte less than a
// cluster, or deflate output with two bytes flipped.
enum Kind { NONE, PLAIN, COMPRESSED, SHORT_COMPRESSED, BROKEN_COMPRESSED };

// The sector (pos >> 9) and 4 KiB (pos >> 12) terms give each sector and block different bytes, so
// data read from the wrong place shows up; e.g. seed 3 gives 3 at pos 0 and 16 at pos 512 (3 +
// 3584 + 13, mod 256).
uint8_t DiskByte(uint64_t pos, uint8_t seed) { return uint8_t(seed + pos * 7 + (pos >> 9) * 13 + (pos >> 12)); }

// Window bits of -12 make a raw deflate stream with no zlib header or trailer and a 4 KiB window.
// The extra 1024 bytes of output room let one Z_FINISH call end the stream even for data that does
// not compress.
Bytes RawDeflate(const Bytes& in) {
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -12, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(in.size() + 1024);
  zs.next_in = const_cast<uint8_t*>(in.data());
  zs.avail_in = uInt(in.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The IV holds the 64-bit sector number in little-endian order in its first 8 bytes, with the rest
// zero; e.g. sector 4121 (0x1019) gives 19 10 00 ….
void SectorIv(uint64_t sector, uint8_t iv[16]) {
  memset(iv, 0, 16);
  for (int b = 0; b < 8; ++b) iv[b] = uint8_t(sector >> (8 * b));
}

// Build lays out the header, the optional backing name, the L1 table, and then, for each L1 entry
// that maps anything, its L2 table followed by that table's cluster data. Expected recomputes the
// disk a reader should see from the same fields, so the two must agree.
struct QcowBuilder {
  // With the defaults, clusters are 512 bytes and each L2 table has 8 entries, so one L1 entry
  // covers 4 KiB.
  uint32_t clusterBits = 9;
  uint32_t l2Bits = 3;
  uint64_t diskSize = 64 * 1024;
  // Goes to header offset 36. Build encrypts PLAIN clusters only when this is 1.
  uint32_t method = 0;
  uint8_t seed = 3;
  std::string key;           // for method 1: the 16 key bytes
  std::string backingName;
  std::vector<Kind> kinds;   // per disk cluster; missing ones are NONE

  uint64_t ClusterSize() const { return uint64_t(1) << clusterBits; }
  // Bytes mapped by one L1 entry: 2^(9+3) = 4096 with the defaults.
  uint64_t Coverage() const { return uint64_t(1) << (clusterBits + l2Bits); }
  Kind KindOf(uint64_t cluster) const { return cluster < kinds.size() ? kinds[cluster] : NONE; }

  // The optional tweak gets the finished bytes and the L1 offset, so tests can damage fields after
  // the layout is fixed.
  Bytes Build(const std::function<void(Bytes& file, uint64_t l1Offset)>& tweak = nullptr) const {
    // The 48-byte header holds the magic at 0, the version at 4, the backing-name offset at 8 and
    // its length at 16, the disk size at 24, cluster bits at 32, L2 bits at 33, the method at 36
    // and the L1 offset at 40.
    Bytes file(48, 0);
    PutBe32(file, 0, 0x514649FB);
    PutBe32(file, 4, 1);
    PutBe64(file, 24, diskSize);
    file[32] = uint8_t(clusterBits);
    file[33] = uint8_t(l2Bits);
    PutBe32(file, 36, method);
    // The name is placed right after the header with no terminator. Its offset and length go in
    // the header.
    if (!backingName.empty()) {
      PutBe64(file, 8, file.size());
      PutBe32(file, 16, uint32_t(backingName.size()));
      file.insert(file.end(), backingName.begin(), backingName.end());
    }
    // Rounds up to 8 so the L1 table starts aligned; e.g. a 9-byte name ends at 57, and the table
    // then starts at 64.
    file.resize((file.size() + 7) / 8 * 8, 0);
    uint64_t l1Offset = file.size();
    // Rounds up: a 64 KiB disk gives 16 entries, and a size of 1000001 gives 245, the last of them
    // partly past the disk.
    uint64_t l1Count = (diskSize + Coverage() - 1) / Coverage();
    PutBe64(file, 40, l1Offset);
    file.resize(file.size() + l1Count * 8, 0);
    // The key schedule is set only for method 1, and enc is used only then.
    AesContext enc;
    if (method == 1) AesSetEncryptKey128(reinterpret_cast<const uint8_t*>(key.data()), &enc);
    uint64_t perL2 = uint64_t(1) << l2Bits;
    for (uint64_t i = 0; i < l1Count; ++i) {
      bool any = false;
      // An L2 table is written only when at least one of its clusters is not NONE. Otherwise the
      // L1 entry stays zero.
      for (uint64_t j = 0; j < perL2; ++j) any = any || KindOf(i * perL2 + j) != NONE;
      if (!any) continue;
      // The zeroed L2 table is appended first. Its entries are filled in as each cluster's data
      // lands after it.
      uint64_t l2Offset = file.size();
      PutBe64(file, l1Offset + 8 * i, l2Offset);
      file.resize(file.size() + perL2 * 8, 0);
      for (uint64_t j = 0; j < perL2; ++j) {
        uint64_t cluster = i * perL2 + j;
        Kind k = KindOf(cluster);
        if (k == NONE) continue;
        // Cluster contents come from DiskByte at their absolute disk position, so Expected can
        // rebuild them without storing them.
        Bytes data(ClusterSize());
        for (uint64_t b = 0; b < data.size(); ++b) data[b] = DiskByte(cluster * ClusterSize() + b, seed);
        uint64_t at = file.size();
        uint64_t entry = at;
        if (k == PLAIN) {
          if (method == 1) {
            // Each 512-byte sector is CBC-encrypted on its own, with an IV taken from its absolute
            // disk sector. For example, 4 KiB cluster 515 at s = 512 is sector 515*8 + 1 = 4121.
            for (uint64_t s = 0; s < data.size(); s += 512) {
              uint8_t iv[16];
              SectorIv((cluster * ClusterSize() + s) / 512, iv);
              AesCbcEncrypt(data.data() + s, data.data() + s, 512, iv, &enc);
            }
          }
        } else {
          // Compressed data is never encrypted here, even when method is 1.
          Bytes source = data;
          if (k == SHORT_COMPRESSED) source.resize(source.size() - 1);
          data = RawDeflate(source);
          if (k == BROKEN_COMPRESSED) data[data.size() / 2] ^= 0x55, data[0] ^= 0xFF;
          // The entry holds bit 63 as the compressed flag, the compressed length shifted up by 63
          // - clusterBits, and the file offset in the low bits. With 9 cluster bits the length
          // starts at bit 54.
          entry = (uint64_t(1) << 63) | (uint64_t(data.size()) << (63 - clusterBits)) | at;
        }
        file.insert(file.end(), data.begin(), data.end());
        // Set after the insert, but `at` is the data's start, taken before the file grew.
        PutBe64(file, l2Offset + 8 * j, entry);
      }
    }
    if (tweak) tweak(file, l1Offset);
    return file;
  }

  // The disk is cut to whole sectors. Allocated clusters get DiskByte, and unallocated ones take
  // the backing byte at the same position, or zero when there is no backing. A backing buffer must
  // be at least as long as the disk.
  Bytes Expected(const Bytes& backing = Bytes()) const {
    // e.g. 1000001 becomes 999936, or 1953 sectors.
    Bytes disk(diskSize / 512 * 512, 0);
    for (uint64_t pos = 0; pos < disk.size(); ++pos) {
      if (KindOf(pos / ClusterSize()) != NONE)
        disk[pos] = DiskByte(pos, seed);
      else if (!backing.empty())
        disk[pos] = backing[pos];
    }
    return disk;
  }
};

// Reads a big-endian value, the same order PutBe64 writes.
uint64_t GetBe64(const Bytes& b, uint64_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
  return v;
}

// Returns whatever follows "key\t" on the first such manifest line. It returns an empty string
// when the file can't be read or has no key line.
std::string ManifestKey(const std::string& manifest) {
  std::ifstream in(std::string(MOX_FIXTURES_DIR) + "/containers/" + manifest + ".manifest");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 4, "key\t") == 0) return line.substr(4);
  return "";
}

// ---- fixtures ----

struct FixtureCase {
  const char* manifest;
  bool keyed;
};

class QcowFixture : public ::testing::TestWithParam<FixtureCase> {};

// Opens each tool-made fixture (with its key when needed) and checks its geometry and whole-disk
// SHA-256 against the manifest.
TEST_P(QcowFixture, WholeDiskMatchesTheManifest) {
  const FixtureCase& c = GetParam();
  VirtualDisk want;
  ASSERT_TRUE(LoadVirtualDisk(c.manifest, &want));
  // The child fixture names this file as its backing file, so the child can only open when it is
  // present.
  ASSERT_FALSE(ContainerFixture("qcow-plain.qcow").empty());  // the child's backing file
  std::string path = ContainerFixture(std::string(c.manifest) + ".qcow");
  ASSERT_FALSE(path.empty());
  Image img;
  if (c.keyed) {
    // Without a key, a probed open stops at the encrypted image and leaves the handle untyped.
    EXPECT_EQ(ImageOpen(img.h, path.c_str(), true), ERR_KEY_REQUIRED);
    EXPECT_EQ(img.h->type, IMG_NONE);
    uint8_t key[16] = {0};
    std::string password = ManifestKey(c.manifest);
    ASSERT_FALSE(password.empty());
    // The password is copied into a zero-filled 16-byte key. Longer passwords are cut at 16 bytes,
    // and shorter ones keep the zero padding.
    memcpy(key, password.data(), password.size() < 16 ? password.size() : 16);
    ASSERT_EQ(ImageOpenQcowWithKey(img.h, path.c_str(), true, key, 16), 0);
  } else {
    ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  }
  EXPECT_EQ(img.h->type, IMG_QCOW);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, want.sectors);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_EQ(HashWholeDisk(img.h), want.sha256);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QcowFixture,
                         ::testing::Values(FixtureCase{"qcow-plain", false}, FixtureCase{"qcow-compressed", false},
                                           FixtureCase{"qcow-child", false}, FixtureCase{"qcow-aes", true}),
                         [](const ::testing::TestParamInfo<FixtureCase>& i) {
                           // Skips the five-character "qcow-" prefix, giving test names like plain
                           // and aes.
                           std::string n = i.param.manifest + 5;
                           return n;
                         });

TEST(QcowFixture, KeysOfTheEncryptedImage) {
  std::string path = ContainerFixture("qcow-aes.qcow");
  ASSERT_FALSE(path.empty());
  // Under any other name the probe asks for the key too, before later candidates.
  std::string other = Scratch("encrypted.bin");
  // Removes any file left from an earlier run so that link can succeed.
  unlink(other.c_str());
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  Image probed;
  EXPECT_EQ(ImageOpen(probed.h, other.c_str(), true), ERR_KEY_REQUIRED);
  uint8_t key[16] = {0};
  Image shortKey, wrong;
  // A 15-byte key is refused before anything is opened, and the handle stays IMG_NONE.
  EXPECT_EQ(ImageOpenQcowWithKey(shortKey.h, path.c_str(), true, key, 15), ERR_BAD_KEY_LENGTH);
  EXPECT_EQ(shortKey.h->type, IMG_NONE);
  // A wrong key is not detected: the sectors decrypt to other bytes.
  memcpy(key, "Fixture-pw-2", 12);
  ASSERT_EQ(ImageOpenQcowWithKey(wrong.h, path.c_str(), true, key, 16), 0);
  uint8_t mbr[512];
  ASSERT_EQ(ImageRead(wrong.h, 0, 512, mbr), 0);
  // Without the 55 AA boot signature, sector 0 did not decrypt to the real MBR.
  EXPECT_FALSE(mbr[510] == 0x55 && mbr[511] == 0xAA);
  VirtualDisk want;
  ASSERT_TRUE(LoadVirtualDisk("qcow-aes", &want));
  EXPECT_NE(HashWholeDisk(wrong.h), want.sha256);
  unlink(other.c_str());
}

// ---- built images ----

TEST(QcowImage, PlainCompressedAndEmptyClusters) {
  // One hundred 512-byte clusters fit in the 64 KiB disk. Cluster 77 sits alone in L1 entry 9 (77
  // / 8), so that L2 table is written far from the others.
  QcowBuilder q;
  q.kinds = {PLAIN, COMPRESSED, NONE, PLAIN, COMPRESSED, COMPRESSED, NONE, NONE, PLAIN};
  q.kinds.resize(100, NONE);
  q.kinds[77] = COMPRESSED;
  Image img;
  ASSERT_EQ(ImageOpen(img.h, WriteScratchFile("mixed.qcow", q.Build()).c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_QCOW);
  ExpectDiskEquals(img.h, q.Expected());

  // One 512-byte cluster per L1 entry, and 64 KiB clusters.
  for (uint32_t bits : {9u, 16u}) {
    QcowBuilder o;
    o.clusterBits = bits;
    // With 9 bits and no L2 bits, each L2 table has one entry, giving 16 L1 entries over 8 KiB.
    // With 16 bits and 2 L2 bits, each entry covers 256 KiB, giving 4 entries over 1 MiB.
    o.l2Bits = bits == 9 ? 0 : 2;
    o.diskSize = bits == 9 ? 8192 : (1 << 20);
    o.kinds = {COMPRESSED, PLAIN, NONE, PLAIN, COMPRESSED};
    Image one;
    ASSERT_EQ(ImageOpenAs(one.h, WriteScratchFile("shape.qcow", o.Build()).c_str(), true, IMG_QCOW), 0) << bits;
    ExpectDiskEquals(one.h, o.Expected());
  }

  // A size that is no whole number of sectors: the partial sector is not read.
  QcowBuilder odd;
  odd.diskSize = 1000001;
  Image o;
  ASSERT_EQ(ImageOpenAs(o.h, WriteScratchFile("odd.qcow", odd.Build()).c_str(), true, IMG_QCOW), 0);
  // 1000001 / 512 rounds down to 1953. The 65 trailing bytes are not part of the disk.
  EXPECT_EQ(o.Geometry().totalSectors, 1953u);
}

TEST(QcowImage, EncryptedClustersNeedTheKey) {
  QcowBuilder q;
  // 4 KiB clusters with 512 L2 entries give 2 MiB per L1 entry, so the 4 MiB disk needs 2 L1
  // entries and 1024 clusters.
  q.clusterBits = 12;
  q.l2Bits = 9;
  q.diskSize = 4 << 20;
  q.method = 1;
  q.key = std::string("0123456789abcdef");
  q.kinds.resize(1024, NONE);
  for (int c : {0, 1, 515, 600, 1023}) q.kinds[c] = PLAIN;  // 515: cluster 3 of L1 entry 1
  q.kinds[700] = COMPRESSED;                                 // compressed clusters are not encrypted
  std::string path = WriteScratchFile("enc.qcow", q.Build());
  Image none, shortKey, img;
  // The builder's AES header alone makes the plain open ask for a key.
  EXPECT_EQ(ImageOpenAs(none.h, path.c_str(), true, IMG_QCOW), ERR_KEY_REQUIRED);
  EXPECT_EQ(ImageOpenQcowWithKey(shortKey.h, path.c_str(), true, reinterpret_cast<const uint8_t*>(q.key.data()), 15),
            ERR_BAD_KEY_LENGTH);
  ASSERT_EQ(ImageOpenQcowWithKey(img.h, path.c_str(), true, reinterpret_cast<const uint8_t*>(q.key.data()), 16), 0);
  // The second sector of cluster 3 of L1 entry 1 is disk sector 4,121
  // (IV 19 10 00 ...) and decrypts on its own.
  uint8_t sector[512];
  // Reads just that one sector, so decryption can't lean on the sector before it in CBC order.
  ASSERT_EQ(ImageRead(img.h, 4121 * 512, 512, sector), 0);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(sector[i], DiskByte(4121 * 512 + i, q.seed)) << i;
  ExpectDiskEquals(img.h, q.Expected());
  // A key given to an image without encryption is ignored.
  QcowBuilder plain;
  plain.kinds = {PLAIN};
  Image p;
  ASSERT_EQ(ImageOpenQcowWithKey(p.h, WriteScratchFile("plainkey.qcow", plain.Build()).c_str(), true,
                                 reinterpret_cast<const uint8_t*>(q.key.data()), 16),
            0);
  ExpectDiskEquals(p.h, plain.Expected());
}

TEST(QcowImage, DamagedCompressedClustersFailTheirReadOnly) {
  QcowBuilder q;
  q.kinds = {COMPRESSED, SHORT_COMPRESSED, PLAIN, BROKEN_COMPRESSED, COMPRESSED};
  // Clusters 1 and 3 are damaged. The ones around them are good and must keep reading.
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, WriteScratchFile("badz.qcow", q.Build()).c_str(), true, IMG_QCOW), 0);
  Bytes expected = q.Expected();
  uint8_t buf[512];
  EXPECT_EQ(ImageRead(img.h, 0, 512, buf), 0);
  EXPECT_EQ(ImageRead(img.h, 512, 512, buf), ERR_READ_FAILED);   // inflates one byte short
  EXPECT_EQ(ImageRead(img.h, 1536, 1, buf), ERR_READ_FAILED);    // not a deflate stream
  // The failed clusters leave nothing cached: the good ones still read right.
  for (uint64_t at : {uint64_t(0), uint64_t(1024), uint64_t(2048)}) {
    ASSERT_EQ(ImageRead(img.h, at, 512, buf), 0);
    EXPECT_EQ(memcmp(buf, expected.data() + at, 512), 0) << at;
  }
  // Retrying still fails: a failed inflate is not remembered as good data.
  EXPECT_EQ(ImageRead(img.h, 512, 512, buf), ERR_READ_FAILED);
}

// Each table entry corrupts one header or table field of a valid image. Open must refuse every one
// with ERR_BAD_FORMAT and leave the handle untyped.
TEST(QcowImage, DamagedHeadersAndTables) {
  QcowBuilder q;
  q.kinds = {PLAIN, COMPRESSED, PLAIN};
  struct Case {
    const char* name;
    std::function<void(Bytes&, uint64_t)> tweak;
  } bad[] = {
      {"magic", [](Bytes& f, uint64_t) { f[3] = 0xFA; }},
      {"version 2", [](Bytes& f, uint64_t) { PutBe32(f, 4, 2); }},
      {"disk size 1", [](Bytes& f, uint64_t) { PutBe64(f, 24, 1); }},
      {"cluster bits 8", [](Bytes& f, uint64_t) { f[32] = 8; }},
      {"cluster bits 17", [](Bytes& f, uint64_t) { f[32] = 17; }},
      {"cluster bits 200", [](Bytes& f, uint64_t) { f[32] = 200; }},
      {"L2 bits 17", [](Bytes& f, uint64_t) { f[33] = 17; }},
      {"coverage of 2^32", [](Bytes& f, uint64_t) {
         // 16 cluster bits plus 16 L2 bits make one L1 entry cover 2^32 bytes.
         f[32] = 16;
         f[33] = 16;
       }},
      {"encryption method 2", [](Bytes& f, uint64_t) { PutBe32(f, 36, 2); }},
      {"L1 table past the file", [](Bytes& f, uint64_t) { PutBe64(f, 40, 0xFFFFFFFFFFFFFFF0ull); }},
      {"L1 table over the end", [](Bytes& f, uint64_t) { PutBe64(f, 40, f.size() - 8); }},
      {"huge disk", [](Bytes& f, uint64_t) { PutBe64(f, 24, 0x7FFFFFFFFFFFFFFFull); }},
      {"L2 table past the file", [](Bytes& f, uint64_t l1) { PutBe64(f, l1, f.size() - 16); }},
      {"L2 table wrapping", [](Bytes& f, uint64_t l1) { PutBe64(f, l1, 0xFFFFFFFFFFFFFFF8ull); }},
  };
  // Every case rebuilds the same layout with its own tweak and overwrites the same scratch file.
  for (const Case& c : bad) {
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("bad.qcow", q.Build(c.tweak)).c_str(), true, IMG_QCOW),
              ERR_BAD_FORMAT)
        << c.name;
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  // A cluster entry pointing past the file fails its read, not the open.
  Bytes file = q.Build();
  // Header field 40 gives the L1 offset, and L1 entry 0 gives the L2 table offset.
  uint64_t l2 = GetBe64(file, GetBe64(file, 40));  // L1 entry 0
  // A plain entry far past the end of the file. Cluster 2 at 1024, in the same L2 table, stays
  // readable.
  PutBe64(file, l2, 0x0000FFFFFFFFFF00ull);       // its cluster 0
  Image far;
  ASSERT_EQ(ImageOpenAs(far.h, WriteScratchFile("far.qcow", file).c_str(), true, IMG_QCOW), 0);
  uint8_t buf[16];
  EXPECT_EQ(ImageRead(far.h, 0, sizeof buf, buf), ERR_READ_FAILED);
  EXPECT_EQ(ImageRead(far.h, 1024, sizeof buf, buf), 0);
  // Truncated headers.
  for (size_t cut : {size_t(0), size_t(4), size_t(47)}) {
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("cut.qcow", Bytes(file.begin(), file.begin() + cut)).c_str(), true,
                          IMG_QCOW),
              ERR_READ_FAILED);
  }
}

// ---- backing files ----

TEST(QcowBacking, QcowOrRawBackingFilesBesideTheImage) {
  QcowBuilder base;
  base.seed = 50;
  base.kinds = {PLAIN, PLAIN, COMPRESSED, NONE, PLAIN};
  // The base maps all 128 clusters of its 64 KiB except cluster 3.
  base.kinds.resize(128, PLAIN);
  WriteScratchFile("base.qcow", base.Build());
  QcowBuilder child;
  child.backingName = "base.qcow";
  child.kinds = {NONE, PLAIN, NONE, COMPRESSED};
  child.kinds.resize(64, NONE);
  child.kinds[40] = PLAIN;
  Image img;
  ASSERT_EQ(ImageOpen(img.h, WriteScratchFile("child.qcow", child.Build()).c_str(), true), 0);
  // Where the child has no cluster, the base's bytes (seed 50) show through. Cluster 3 is
  // compressed in the child and absent in the base.
  ExpectDiskEquals(img.h, child.Expected(base.Expected()));

  // A file that is no QCOW image serves as a raw disk when it is long enough.
  Bytes raw(64 * 1024 + 512);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 5 + 1);
  WriteScratchFile("base.img", raw);
  child.backingName = "base.img";
  Image overRaw;
  ASSERT_EQ(ImageOpenAs(overRaw.h, WriteScratchFile("child-raw.qcow", child.Build()).c_str(), true, IMG_QCOW), 0);
  ExpectDiskEquals(overRaw.h, child.Expected(Bytes(raw.begin(), raw.begin() + 64 * 1024)));

  struct Case {
    const char* name;
    std::string backing;
    int rc;
  } cases[] = {
      {"shorter raw file", "short.img", ERR_BAD_FORMAT},
      {"missing", "missing.qcow", ERR_OPEN_FAILED},
      {"slash", "sub/base.qcow", ERR_BAD_FORMAT},
      {"absolute", "/etc/hosts", ERR_BAD_FORMAT},
      {"other size", "big.qcow", ERR_BAD_FORMAT},
      {"itself", "self.qcow", ERR_BAD_FORMAT},
      {"invalid UTF-8", "\xff\xfe.qcow", ERR_BAD_FORMAT},
  };
  // 4 KiB is shorter than the child's 64 KiB disk, so it can't serve as a raw backing file.
  WriteScratchFile("short.img", Bytes(4096, 1));
  QcowBuilder big;
  big.diskSize = 128 * 1024;
  // A QCOW backing file whose disk size differs from the child's.
  WriteScratchFile("big.qcow", big.Build());
  for (const Case& c : cases) {
    child.backingName = c.backing;
    // The "itself" case writes the child under the same name it gives as its backing file.
    std::string name = std::string(c.name) == "itself" ? "self.qcow" : "named.qcow";
    Image h;
    EXPECT_EQ(ImageOpenAs(h.h, WriteScratchFile(name, child.Build()).c_str(), true, IMG_QCOW), c.rc) << c.name;
    EXPECT_EQ(h.h->type, IMG_NONE);
  }
  // Two images naming each other.
  QcowBuilder x, y;
  // y is written first and names x. Opening x then reaches y, which points back at x.
  x.backingName = "pair-y.qcow";
  y.backingName = "pair-x.qcow";
  WriteScratchFile("pair-y.qcow", y.Build());
  Image pair;
  EXPECT_EQ(ImageOpenAs(pair.h, WriteScratchFile("pair-x.qcow", x.Build()).c_str(), true, IMG_QCOW), ERR_BAD_FORMAT);
  // The name ends at its first NUL byte; its stored length may say more.
  child.backingName = std::string("base.qcow\0trailing", 18);
  Image nul;
  EXPECT_EQ(ImageOpenAs(nul.h, WriteScratchFile("nul.qcow", child.Build()).c_str(), true, IMG_QCOW), 0);
}

// Long snapshot chains: a chain holds at most 255 images, the top one included.
// One more is refused with its own code, which also ends detection (the top file
// is an image; it must not pass for a raw disk).
TEST(QcowBacking, ChainsOf255ImagesOpenAndLongerOnesAreRefused) {
  QcowBuilder base;
  base.seed = 90;
  // Level 0 of the chain, with data of its own in every cluster except 5.
  base.kinds = {PLAIN, PLAIN, PLAIN, PLAIN, COMPRESSED, NONE, PLAIN};
  WriteScratchFile("long-000.qcow", base.Build());
  // Level 100 holds cluster 1 of its own; every other level is empty.
  QcowBuilder middle;
  middle.seed = 91;
  middle.kinds = {NONE, PLAIN};
  std::string top;
  for (int level = 1; level <= 255; ++level) {
    char name[32], below[32];
    snprintf(name, sizeof name, "long-%03d.qcow", level);
    snprintf(below, sizeof below, "long-%03d.qcow", level - 1);
    // Level 100 copies middle. Every other level is a default builder with no clusters, which only
    // passes reads down.
    QcowBuilder child = level == 100 ? middle : QcowBuilder();
    child.backingName = below;
    top = WriteScratchFile(name, child.Build());
    // Levels 0 through 254 make 255 images.
    if (level == 254) {  // 255 images
      Image h;
      ASSERT_EQ(ImageOpen(h.h, top.c_str(), true), 0);
      // Cluster 1 comes from level 100 (seed 91). The rest fall through every empty level down to
      // the base.
      ExpectDiskEquals(h.h, middle.Expected(base.Expected()));
    }
  }
  Image deep;  // 256 images
  EXPECT_EQ(ImageOpen(deep.h, top.c_str(), true), ERR_CHAIN_TOO_DEEP);
  EXPECT_EQ(deep.h->type, IMG_NONE);
  Image as;
  EXPECT_EQ(ImageOpenAs(as.h, top.c_str(), true, IMG_QCOW), ERR_CHAIN_TOO_DEEP);
}

TEST(QcowBacking, FailingAllocationsAndReads) {
  QcowBuilder base;
  base.seed = 60;
  base.kinds.resize(128, NONE);
  // Compressed base clusters make reads through the encrypted child also run inflate's
  // allocations.
  for (int c : {0, 2, 3, 64, 127}) base.kinds[c] = COMPRESSED;
  WriteScratchFile("fbase.qcow", base.Build());
  QcowBuilder child;
  child.backingName = "fbase.qcow";
  child.method = 1;
  child.key = "fedcba9876543210";
  child.kinds = {PLAIN, NONE, COMPRESSED, PLAIN};
  std::string path = WriteScratchFile("fchild.qcow", child.Build());
  Bytes expected = child.Expected(base.Expected());
  const uint8_t* key = reinterpret_cast<const uint8_t*>(child.key.data());
  // The helper passes a handle to this body, which returns the open's error, the first read
  // failure or 0. Reads may report ERR_READ_FAILED when inflate's allocation fails, so both codes
  // are listed.
  SweepAllocationFailures([&](ImageHandle* h) {
    int rc = ImageOpenQcowWithKey(h, path.c_str(), true, key, 16);
    if (rc != 0) return rc;
    int failure = 0;
    Bytes got = ReadWholeDisk(h, &failure);
    if (failure) return failure;  // inflate's own allocations
    EXPECT_EQ(got, expected);
    return 0;
  }, {ERR_NO_MEMORY, ERR_READ_FAILED});
  SweepReadFailures([&](ImageHandle* h) {
    int rc = ImageOpenQcowWithKey(h, path.c_str(), true, key, 16);
    if (rc != 0) return rc;
    int failure = 0;
    Bytes got = ReadWholeDisk(h, &failure);
    if (failure) {
      // With g_readAtFailAfter set to 0, a second full read on the same handle must match. An
      // earlier failed read must leave nothing behind that spoils later reads.
      g_readAtFailAfter = 0;
      EXPECT_EQ(ReadWholeDisk(h), expected);
      return failure;
    }
    EXPECT_EQ(got, expected);
    return 0;
  });
}

}  // namespace
