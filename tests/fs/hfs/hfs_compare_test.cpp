// The two catalog orders and the extents-overflow key order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs/hfs/hfs_internal.h"
#include "support/byte_order.h"

namespace {

std::vector<uint16_t> Units(const std::u16string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }

int Folded(const std::u16string& a, const std::u16string& b) {
  std::vector<uint16_t> x = Units(a), y = Units(b);
  return HfsCompareNamesFolded(x.data(), uint32_t(x.size()), y.data(), uint32_t(y.size()));
}
int Binary(const std::u16string& a, const std::u16string& b) {
  std::vector<uint16_t> x = Units(a), y = Units(b);
  return HfsCompareNamesBinary(x.data(), uint32_t(x.size()), y.data(), uint32_t(y.size()));
}

TEST(HfsCaseFold, TableExamples) {
  struct {
    uint16_t unit, folded;
  } cases[] = {
      {0x0041, 0x0061}, {0x005A, 0x007A}, {0x0061, 0x0061}, {0x00C6, 0x00E6}, {0x00C0, 0x00C0},  // decomposable: stays
      {0x0391, 0x03B1}, {0x03A3, 0x03C3}, {0x03AA, 0x03AA}, {0x0410, 0x0430}, {0x0419, 0x0419},
      {0x0402, 0x0452}, {0x0531, 0x0561}, {0x10A0, 0x10D0}, {0x2160, 0x2170}, {0xFF21, 0xFF41},
      {0x0000, 0xFFFF}, {0x200C, 0x0000}, {0x200F, 0x0000}, {0x202A, 0x0000}, {0x206F, 0x0000},
      {0xFEFF, 0x0000}, {0x200B, 0x200B}, {0x3042, 0x3042}, {0xFFFF, 0xFFFF}, {0x01C5, 0x01C6},
  };
  for (const auto& c : cases) EXPECT_EQ(HfsFoldUnit(c.unit), c.folded) << std::hex << c.unit;
}

// Capitals that the format's table leaves alone although Unicode gives them
// a small letter: writers sort them by their own value.
TEST(HfsCaseFold, CapitalsTheFormatDoesNotFold) {
  struct {
    uint16_t unit, folded;
  } cases[] = {
      {0x01A6, 0x01A6}, {0x04D4, 0x04D4}, {0x04D8, 0x04D8}, {0x04E0, 0x04E0}, {0x04E8, 0x04E8},
      {0x0280, 0x0280}, {0x04D5, 0x04D5}, {0x04D9, 0x04D9}, {0x04E1, 0x04E1}, {0x04E9, 0x04E9},
      {0x01A4, 0x01A5}, {0x01A7, 0x01A8}, {0x04D0, 0x04D0}, {0x04CB, 0x04CC},  // neighbours that do fold, or not
  };
  for (const auto& c : cases) EXPECT_EQ(HfsFoldUnit(c.unit), c.folded) << std::hex << c.unit;
  EXPECT_EQ(Folded(u"\u01A6.txt", u"\u0250.txt"), -1);  // as the Linux driver stores them
  EXPECT_EQ(Folded(u"\u04D4b", u"\u04D5a"), -1);
  EXPECT_EQ(Folded(u"\u04E8", u"\u04E9"), -1);
}

TEST(HfsCaseFold, FoldedOrder) {
  EXPECT_EQ(Folded(u"readme.TXT", u"README.txt"), 0);
  EXPECT_EQ(Folded(u"ab\u200Dc", u"abc"), 0);   // an ignorable unit is skipped
  EXPECT_NE(Folded(u"ab\u200Bc", u"abc"), 0);   // U+200B is not ignorable
  EXPECT_EQ(Folded(u"ab", u"abc"), -1);          // the shorter name sorts first
  EXPECT_EQ(Folded(u"abc", u"ab"), 1);
  EXPECT_EQ(Folded(u"", u""), 0);
  EXPECT_EQ(Folded(u"a", u"B"), -1);             // by folded units, not raw ones
  EXPECT_EQ(Folded(std::u16string(1, u'\0'), u"\uFFFE"), 1);  // U+0000 sorts after U+FFFE
  EXPECT_EQ(Folded(std::u16string(1, u'\0'), u"\uFFFF"), 0);  // ... and equals U+FFFF
  EXPECT_EQ(Folded(u"\u03A3", u"\u03C3"), 0);    // Greek capital and small sigma
  EXPECT_EQ(Folded(u"\u00C0", u"\u00E0"), -1);   // decomposable capitals do not fold
}

TEST(HfsCaseFold, BinaryOrder) {
  EXPECT_EQ(Binary(u"a", u"B"), 1);
  EXPECT_EQ(Binary(u"Readme", u"readme"), -1);
  EXPECT_EQ(Binary(u"ab", u"abc"), -1);
  EXPECT_EQ(Binary(u"abc", u"abc"), 0);
  EXPECT_EQ(Binary(u"ab\u200Dc", u"abc"), 1);  // nothing is ignored
}

// Catalog keys as a node holds them (big-endian, with the length field).
std::vector<uint8_t> NodeKey(uint32_t parent, const std::u16string& name, int lengthDelta = 0) {
  std::vector<uint8_t> k(8 + 2 * name.size());
  WriteBe16(uint16_t(6 + 2 * name.size() + lengthDelta), &k[0]);
  uint32_t p = HostToBe32(parent);
  std::memcpy(&k[2], &p, 4);
  WriteBe16(uint16_t(name.size()), &k[6]);
  for (size_t i = 0; i < name.size(); ++i) WriteBe16(name[i], &k[8 + 2 * i]);
  k.resize(600, 0);
  return k;
}

HfsCatalogKey SearchKey(uint32_t parent, const std::u16string& name) {
  HfsCatalogKey k;
  std::vector<uint16_t> u = Units(name);
  HfsCatalogKeyMake(&k, parent, u.data(), uint32_t(u.size()));
  return k;
}

TEST(HfsCatalogKeys, ParentFirstThenName) {
  int32_t r = 99;
  HfsCatalogKey s = SearchKey(20, u"b");
  std::vector<uint8_t> k = NodeKey(19, u"zzz");
  ASSERT_TRUE(HfsCompareCatalogKeysFolded(&s, k.data(), &r));
  EXPECT_EQ(r, 1);
  k = NodeKey(0x80000000u, u"a");  // parent IDs compare unsigned
  ASSERT_TRUE(HfsCompareCatalogKeysBinary(&s, k.data(), &r));
  EXPECT_EQ(r, -1);
  k = NodeKey(20, u"B");
  ASSERT_TRUE(HfsCompareCatalogKeysFolded(&s, k.data(), &r));
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(HfsCompareCatalogKeysBinary(&s, k.data(), &r));
  EXPECT_EQ(r, 1);
}

TEST(HfsCatalogKeys, InvalidNodeKeysAreRefused) {
  int32_t r = 0;
  HfsCatalogKey s = SearchKey(2, u"a");
  std::vector<uint8_t> tooLong = NodeKey(2, u"abc", 2);  // key length disagrees with the name length
  EXPECT_FALSE(HfsCompareCatalogKeysFolded(&s, tooLong.data(), &r));
  std::vector<uint8_t> tooShort(600, 0);
  WriteBe16(4, &tooShort[0]);  // below the 6 bytes of parent and name length
  EXPECT_FALSE(HfsCompareCatalogKeysBinary(&s, tooShort.data(), &r));
  std::vector<uint8_t> longName = NodeKey(2, std::u16string(256, u'x'));
  EXPECT_FALSE(HfsCompareCatalogKeysFolded(&s, longName.data(), &r));
  EXPECT_TRUE(HfsCatalogKeyIsValid(516, 255));
  EXPECT_FALSE(HfsCatalogKeyIsValid(518, 256));
}

// The order the writers keep the extents-overflow file in: by file, then
// fork (data before resource), then start block.
TEST(HfsExtentKeys, FileThenForkThenStartBlock) {
  auto key = [](uint16_t length, uint8_t fork, uint32_t id, uint32_t start) {
    std::vector<uint8_t> k(14, 0);
    WriteBe16(length, &k[0]);
    k[2] = fork;
    uint32_t v = HostToBe32(id);
    std::memcpy(&k[4], &v, 4);
    v = HostToBe32(start);
    std::memcpy(&k[8], &v, 4);
    return k;
  };
  HfsExtentKey s = {10, HFS_DATA_FORK, 0, 30, 100};
  struct {
    uint8_t fork;
    uint32_t id, start;
    int32_t expect;
  } cases[] = {
      {HFS_RESOURCE_FORK, 1, 0, 1},      // an earlier file's resource fork comes first
      {HFS_RESOURCE_FORK, 30, 0, -1},    // the file's own resource fork after its data fork
      {HFS_RESOURCE_FORK, 31, 0, -1},
      {HFS_DATA_FORK, 29, 500, 1},
      {HFS_DATA_FORK, 31, 0, -1},
      {HFS_DATA_FORK, 30, 99, 1},
      {HFS_DATA_FORK, 30, 101, -1},
      {HFS_DATA_FORK, 30, 100, 0},
      {HFS_DATA_FORK, 0x80000000u, 0, -1},  // file IDs compare unsigned
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> k = key(10, c.fork, c.id, c.start);
    int32_t r = 99;
    ASSERT_TRUE(HfsCompareExtentKeys(&s, k.data(), &r));
    EXPECT_EQ(r, c.expect) << int(c.fork) << " " << c.id << " " << c.start;
  }
  HfsExtentKey resource = {10, HFS_RESOURCE_FORK, 0, 30, 0};
  std::vector<uint8_t> k = key(10, HFS_DATA_FORK, 31, 0);
  int32_t r = 99;
  ASSERT_TRUE(HfsCompareExtentKeys(&resource, k.data(), &r));
  EXPECT_EQ(r, -1);
  k = key(12, HFS_DATA_FORK, 30, 100);
  EXPECT_FALSE(HfsCompareExtentKeys(&s, k.data(), &r));
}

}  // namespace
