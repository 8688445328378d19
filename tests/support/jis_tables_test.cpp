// The JIS character tables and one-character conversions against the
// reference table made once from Python's codecs (gen_jis_reference.py),
// plus sweeps over every code so that nothing outside it is accepted.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "jis_test_util.h"
#include "support/jis_convert.h"
#include "support/jis_tables.h"
#include "support/text_convert.h"

using namespace jistest;

namespace {

const std::vector<RefLine>& Reference() {
  static const std::vector<RefLine> lines = LoadReference();
  return lines;
}

std::string Utf8Of(uint32_t cp) {
  char b[4];
  int32_t n = Utf8EncodeChar(cp, b);
  return std::string(b, size_t(n));
}

std::string SjisOf(uint32_t cp) {
  char b[2] = {0, 0};
  int32_t n = UnicodeToSjisChar(cp, b);
  return n < 0 ? "fail" : std::string(b, size_t(n));
}

std::string EucOf(uint32_t cp) {
  char b[3] = {0, 0, 0};
  int32_t n = UnicodeToEucJpChar(cp, b);
  return n < 0 ? "fail" : std::string(b, size_t(n));
}

}  // namespace

TEST(JisTables, ShapeAndExactInverse) {
  struct Set {
    const uint16_t* forward;
    const uint16_t* const* pages;
    uint32_t (*toUnicode)(uint32_t);
    uint32_t (*fromUnicode)(uint32_t);
    int mapped, pagesPresent;
  } sets[] = {{JIS_X0208_TO_UNICODE, UNICODE_TO_JIS_X0208_PAGES, JisX0208ToUnicode, UnicodeToJisX0208, 6879, 93},
              {JIS_X0212_TO_UNICODE, UNICODE_TO_JIS_X0212_PAGES, JisX0212ToUnicode, UnicodeToJisX0212, 6067, 88}};
  for (const Set& s : sets) {
    int mapped = 0, pages = 0, reverse = 0;
    for (uint32_t i = 0; i < JIS_TABLE_SIZE; ++i) {
      if (!s.forward[i]) continue;
      ++mapped;
      uint32_t code = ((i / 94 + 0x21) << 8) | (i % 94 + 0x21);
      EXPECT_EQ(s.toUnicode(code), s.forward[i]);
      EXPECT_EQ(s.fromUnicode(s.forward[i]), code);
    }
    for (uint32_t hi = 0; hi < 256; ++hi) {
      if (!s.pages[hi]) continue;
      ++pages;
      for (uint32_t lo = 0; lo < 256; ++lo)
        if (uint32_t code = s.pages[hi][lo]) {
          ++reverse;
          EXPECT_EQ(s.toUnicode(code), (hi << 8) | lo);
        }
    }
    EXPECT_EQ(mapped, s.mapped);
    EXPECT_EQ(reverse, s.mapped);
    EXPECT_EQ(pages, s.pagesPresent);
  }
  // Codes outside rows and cells 0x21-0x7E, and code points past the BMP.
  for (uint32_t code : {0x0000u, 0x2120u, 0x217Fu, 0x2021u, 0x7F21u, 0xA1A1u, 0x12121u}) {
    EXPECT_EQ(JisX0208ToUnicode(code), 0u) << std::hex << code;
    EXPECT_EQ(JisX0212ToUnicode(code), 0u) << std::hex << code;
  }
  EXPECT_EQ(UnicodeToJisX0208(0x13000), 0u);
  EXPECT_EQ(UnicodeToJisX0208(0x4E9C), 0x3021u);
  EXPECT_EQ(UnicodeToJisX0212(0x02D8), 0x222Fu);
}

// Every reference line decodes to its code point in both encodings, and the
// round-trip lines encode back to exactly their bytes.
TEST(JisTables, MatchesPythonReference) {
  const std::vector<RefLine>& ref = Reference();
  ASSERT_EQ(ref.size(), 128u + 63u + 6879u + 6067u) << "tests/data/support/jis_reference.txt missing or damaged";
  for (const RefLine& r : ref) {
    uint32_t cp = 0xFFFFFFFF;
    if (!r.sjis.empty()) {
      HeapText t(r.sjis);
      EXPECT_EQ(SjisToUnicodeChar(t.mem.get(), t.length, &cp), int32_t(t.length)) << Hex(r.sjis);
      EXPECT_EQ(cp, r.cp) << Hex(r.sjis);
    }
    HeapText e(r.euc);
    cp = 0xFFFFFFFF;
    EXPECT_EQ(EucJpToUnicodeChar(e.mem.get(), e.length, &cp), int32_t(e.length)) << Hex(r.euc);
    EXPECT_EQ(cp, r.cp) << Hex(r.euc);
    if (r.roundTrip) {
      EXPECT_EQ(Hex(SjisOf(r.cp)), r.sjis.empty() ? Hex("fail") : Hex(r.sjis)) << std::hex << r.cp;
      EXPECT_EQ(Hex(EucOf(r.cp)), Hex(r.euc)) << std::hex << r.cp;
      EXPECT_EQ(UnicodeToSjisChar(r.cp, nullptr), r.sjis.empty() ? -1 : int32_t(r.sjis.size()));
      EXPECT_EQ(UnicodeToEucJpChar(r.cp, nullptr), int32_t(r.euc.size()));
    }
  }
}

// Whole texts made of every reference character: the four Japanese <-> UTF
// conversions and the direct Shift-JIS <-> EUC-JP pair.
TEST(JisTables, WholeReferenceTextConverts) {
  std::string sjis, eucOfSjis, utf8OfSjis, utf16le, eucAll, utf8OfEuc, utf16be;
  std::string sjisRt, eucRt, utf8Rt;  // round-trip characters only
  for (const RefLine& r : Reference()) {
    std::string u8 = Utf8Of(r.cp);
    if (!r.sjis.empty()) {
      sjis += r.sjis;
      eucOfSjis += r.euc;
      utf8OfSjis += u8;
      utf16le += char(r.cp & 0xFF);
      utf16le += char(r.cp >> 8);
    }
    eucAll += r.euc;
    utf8OfEuc += u8;
    utf16be += char(r.cp >> 8);
    utf16be += char(r.cp & 0xFF);
    if (r.roundTrip) {
      eucRt += r.euc;
      utf8Rt += u8;
      if (!r.sjis.empty()) sjisRt += r.sjis;
    }
  }
  const uint32_t cap = 1 << 20;
  EXPECT_EQ(Convert(SjisToUtf8, sjis, cap).bytes, utf8OfSjis);
  EXPECT_EQ(Convert(EucJpToUtf8, eucAll, cap).bytes, utf8OfEuc);
  EXPECT_EQ(Convert(SjisToUtf16Le, sjis, cap).bytes, utf16le);
  EXPECT_EQ(Convert(EucJpToUtf16Be, eucAll, cap).bytes, utf16be);
  EXPECT_EQ(Convert(SjisToEucJp, sjis, cap).bytes, eucOfSjis);
  EXPECT_EQ(Convert(EucJpToSjis, eucOfSjis, cap).bytes, sjis);
  EXPECT_EQ(Convert(Utf8ToEucJp, utf8Rt, cap).bytes, eucRt);
  // The JIS X 0212 characters make the UTF-8 text unfit for Shift-JIS.
  EXPECT_EQ(Convert(Utf8ToSjis, utf8Rt, cap).result, -1);
  ConvRun r = Convert(EucJpToSjis, eucRt, cap);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.length, 0u);
  std::string utf8SjisRt;
  for (const RefLine& l : Reference())
    if (l.roundTrip && !l.sjis.empty()) utf8SjisRt += Utf8Of(l.cp);
  EXPECT_EQ(Convert(Utf8ToSjis, utf8SjisRt, cap).bytes, sjisRt);
  EXPECT_EQ(SjisToUtf8(MakeTextView(sjis.data(), uint32_t(sjis.size())), nullptr), int32_t(utf8OfSjis.size()));
}

// Every Shift-JIS byte pair, EUC-JP pair and 0x8F triple: accepted exactly
// when the reference holds it, so no unmapped code, vendor row or malformed
// trail slips through as another character.
TEST(JisTables, NothingOutsideTheReferenceDecodes) {
  std::map<std::string, uint32_t> sj, eu;
  for (const RefLine& r : Reference()) {
    if (!r.sjis.empty()) sj[r.sjis] = r.cp;
    eu[r.euc] = r.cp;
  }
  int accepted = 0;
  for (uint32_t lead = 0x80; lead < 0x100; ++lead)
    for (uint32_t trail = 0; trail < 0x100; ++trail) {
      std::string s{char(lead), char(trail)};
      uint32_t cp = 0;
      int32_t n = SjisToUnicodeChar(s.data(), 2, &cp);
      auto it = sj.find(s);
      auto one = sj.find(s.substr(0, 1));
      if (one != sj.end()) {  // a single-byte character: only it is consumed
        EXPECT_EQ(n, 1);
        EXPECT_EQ(cp, one->second);
      } else if (it != sj.end()) {
        ++accepted;
        EXPECT_EQ(n, 2) << Hex(s);
        EXPECT_EQ(cp, it->second) << Hex(s);
      } else {
        EXPECT_EQ(n, -1) << Hex(s);
      }
      cp = 0;
      n = EucJpToUnicodeChar(s.data(), 2, &cp);
      it = eu.find(s);
      if (lead == 0x8F) {
        EXPECT_EQ(n, -1) << "a 0x8F character needs three bytes";
      } else if (it != eu.end()) {
        ++accepted;
        EXPECT_EQ(n, 2) << Hex(s);
        EXPECT_EQ(cp, it->second) << Hex(s);
      } else {
        EXPECT_EQ(n, -1) << Hex(s);
      }
    }
  for (uint32_t a = 0; a < 0x100; ++a)
    for (uint32_t b = 0; b < 0x100; ++b) {
      std::string s{char(0x8F), char(a), char(b)};
      uint32_t cp = 0;
      int32_t n = EucJpToUnicodeChar(s.data(), 3, &cp);
      auto it = eu.find(s);
      if (it != eu.end()) {
        ++accepted;
        EXPECT_EQ(n, 3) << Hex(s);
        EXPECT_EQ(cp, it->second) << Hex(s);
      } else {
        EXPECT_EQ(n, -1) << Hex(s);
      }
    }
  EXPECT_EQ(accepted, 6879 + 6879 + 63 + 6067);
}

// Every BMP code point encodes exactly as the reference's round-trip lines
// say, and fails otherwise (surrogates, vendor variants, the rest).
TEST(JisTables, EveryBmpCodePointEncodesAsReferenced) {
  std::map<uint32_t, std::string> sj, eu;
  for (const RefLine& r : Reference())
    if (r.roundTrip) {
      if (!r.sjis.empty()) sj[r.cp] = r.sjis;
      eu[r.cp] = r.euc;
    }
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    auto s = sj.find(cp);
    auto e = eu.find(cp);
    ASSERT_EQ(SjisOf(cp), s == sj.end() ? "fail" : s->second) << std::hex << cp;
    ASSERT_EQ(EucOf(cp), e == eu.end() ? "fail" : e->second) << std::hex << cp;
  }
  for (uint32_t cp : {0x10000u, 0x1F600u, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(UnicodeToSjisChar(cp, nullptr), -1);
    EXPECT_EQ(UnicodeToEucJpChar(cp, nullptr), -1);
  }
}
