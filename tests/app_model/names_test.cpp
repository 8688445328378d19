// Listed UTF-16 names as the list shows them: the longest name a record holds
// converts whole, and a unit that does not convert marks only itself, so two
// different names never come out as the same text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mox_names.h"

namespace {

// The units as bytes of the given order.
std::string Units(const std::vector<uint16_t>& units, bool littleEndian) {
  std::string bytes;
  for (uint16_t u : units) {
    char lo = char(u & 0xFF), hi = char(u >> 8);
    bytes += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
  }
  return bytes;
}

std::string Name(const std::vector<uint16_t>& units, bool littleEndian) {
  std::string bytes = Units(units, littleEndian);
  return NameFromUtf16(MakeTextView(bytes.data(), uint32_t(bytes.size())), littleEndian).text();
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string HIRAGANA_A = "\xE3\x81\x82";  // U+3042, three UTF-8 bytes
const std::string REPLACEMENT = "\xEF\xBF\xBD";

TEST(NameFromUtf16, TheLongestNameOfThreeByteCharactersConvertsWhole) {
  for (bool le : {true, false}) {
    SCOPED_TRACE(le ? "UTF-16LE" : "UTF-16BE");
    std::string name = Name(std::vector<uint16_t>(255, 0x3042), le);
    EXPECT_EQ(765u, name.size());
    EXPECT_EQ(Repeat(HIRAGANA_A, 255), name);
  }
}

TEST(NameFromUtf16, OnlyTheUnitsThatDoNotConvertAreReplaced) {
  const struct {
    std::vector<uint16_t> units;
    std::string expected;
  } cases[] = {
      {{'a', 0xD800, 'b'}, "a" + REPLACEMENT + "b"},
      {{'a', 0xDC00, 'c'}, "a" + REPLACEMENT + "c"},
      {{0xD800, 0xD800, 'x'}, REPLACEMENT + REPLACEMENT + "x"},   // two lone highs
      {{0xDC00, 0xD800}, REPLACEMENT + REPLACEMENT},             // a pair in the wrong order
      {{'z', 0xD83D, 0xDE00}, "z\xF0\x9F\x98\x80"},              // a whole pair: U+1F600
      {{0xD83D}, REPLACEMENT},                                  // cut off at the end
  };
  for (const auto& c : cases)
    for (bool le : {true, false}) EXPECT_EQ(c.expected, Name(c.units, le));
}

// Names longer than a record allows still convert whole: a damaged listing
// must not turn two of them into the same text.
TEST(NameFromUtf16, DifferentBadNamesStayDifferent) {
  std::vector<uint16_t> a(300, 0x3042), b(300, 0x3042);
  a.back() = 'a';
  b.back() = 0xD800;
  std::string nameA = Name(a, true), nameB = Name(b, true);
  EXPECT_NE(nameA, nameB);
  EXPECT_EQ(Repeat(HIRAGANA_A, 299) + "a", nameA);
  EXPECT_EQ(Repeat(HIRAGANA_A, 299) + REPLACEMENT, nameB);
}

}  // namespace
