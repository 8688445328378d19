// QcowEncryptSectors: a fixed AES-128-CBC vector (computed once with
// `openssl enc -aes-128-cbc -nopad`), and a QCOW image whose clusters it
// encrypted, read back through the keyed open.
#include "image/qcow_image.h"
#include "image/write/qcow_encrypt.h"
#include "tests/image/container_test_util.h"

namespace {

const uint8_t KEY[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

Bytes Plain(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed);
  return b;
}

}  // namespace

// Sector 4121 has the IV 19 10 00 .. 00; the sector holds (i * 7 + 3) & 0xFF.
TEST(QcowEncryptSectors, MatchesAFixedVector) {
  static const uint8_t kFirst[16] = {0x0a, 0xa1, 0x39, 0xec, 0x9a, 0x25, 0x8a, 0x61,
                                     0xd9, 0xa9, 0xb5, 0x06, 0x9d, 0xf7, 0x7a, 0x14};
  static const uint8_t kLast[16] = {0xa2, 0xcc, 0x51, 0x4a, 0x71, 0x76, 0x92, 0x03,
                                    0x87, 0x7f, 0xf2, 0x16, 0x40, 0x9f, 0xdf, 0xac};
  AesContext enc;
  ASSERT_EQ(AesSetEncryptKey128(KEY, &enc), 0);
  Bytes in = Plain(512, 3), out(512);
  ASSERT_EQ(QcowEncryptSectors(in.data(), out.data(), &enc, 512, 1, 4121), 0);
  EXPECT_EQ(memcmp(out.data(), kFirst, 16), 0);
  EXPECT_EQ(memcmp(out.data() + 496, kLast, 16), 0);
  // In place, as the second of two sectors: the same bytes.
  Bytes two = Concat(Plain(512, 9), in);
  ASSERT_EQ(QcowEncryptSectors(two.data(), two.data(), &enc, 512, 2, 4120), 0);
  EXPECT_EQ(Bytes(two.begin() + 512, two.end()), out);
  // Each sector has its own IV: equal sectors encrypt differently.
  Bytes same = Concat(in, in);
  ASSERT_EQ(QcowEncryptSectors(same.data(), same.data(), &enc, 512, 2, 0), 0);
  EXPECT_NE(memcmp(same.data(), same.data() + 512, 512), 0);
  // Refusals: a sector size that is not whole AES blocks, a decryption schedule.
  EXPECT_EQ(QcowEncryptSectors(in.data(), out.data(), &enc, 500, 1, 0), 1);
  EXPECT_EQ(QcowEncryptSectors(in.data(), out.data(), &enc, 0, 1, 0), 1);
  AesContext bad = enc;
  bad.info[0] = 0;
  EXPECT_EQ(QcowEncryptSectors(in.data(), out.data(), &bad, 512, 1, 0), 1);
  EXPECT_EQ(QcowEncryptSectors(in.data(), out.data(), &enc, 512, 0, 0), 0);
}

// An 8 KiB disk of 512-byte clusters (one L2 table), every cluster encrypted
// by QcowEncryptSectors, reads back as the plain disk with the key.
TEST(QcowEncryptSectors, ImageReadsBackThroughTheKeyedOpen) {
  const uint32_t clusters = 16;
  Bytes disk = Plain(clusters * 512, 1);
  Bytes file(5120 + clusters * 512, 0);
  PutBe32(file, 0, 0x514649FB);
  PutBe32(file, 4, 1);
  PutBe64(file, 24, disk.size());
  file[32] = 9;   // cluster bits
  file[33] = 9;   // L2 bits
  PutBe32(file, 36, 1);  // AES
  PutBe64(file, 40, 512);
  PutBe64(file, 512, 1024);
  AesContext enc;
  ASSERT_EQ(AesSetEncryptKey128(KEY, &enc), 0);
  for (uint32_t j = 0; j < clusters; ++j) {
    // Stored in reverse order: the IV follows the virtual sector, not the file position.
    uint64_t at = 5120 + uint64_t(clusters - 1 - j) * 512;
    PutBe64(file, 1024 + 8 * j, at);
    ASSERT_EQ(QcowEncryptSectors(disk.data() + j * 512, file.data() + at, &enc, 512, 1, j), 0);
  }
  std::string path = Scratch("encrypted-by-writer.qcow");
  WriteWholeFile(path, file);
  Image img;
  ASSERT_EQ(ImageOpenQcowWithKey(img.h, path.c_str(), true, KEY, 16), 0);
  EXPECT_EQ(ReadWholeDisk(img.h), disk);
}
