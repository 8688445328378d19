/*
 * Checks the test SHA-256 helper against standard vectors, and that the FAT12 floppy fixture loads
 * a manifest with volumes and items and an image of 2880 sectors.
 */
#include <gtest/gtest.h>

#include "tests/common/fixture.h"

TEST(TestSha256, KnownVectors) {
  EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string m(1000, 'a');
  EXPECT_EQ(Sha256Hex(m.data(), m.size()), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST(TestFixtures, ManifestAndImage) {
  Manifest m;
  ASSERT_TRUE(LoadManifest("fs/fat12-floppy", &m));
  EXPECT_FALSE(m.volumes.empty());
  EXPECT_FALSE(m.items.empty());
  std::string p = FixtureImagePath("fs/fat12-floppy");
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(FileSectors(p), 2880u);
}
