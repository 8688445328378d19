// Shift-JIS / EUC-JP conversions: documented cases, the row and cell
// arithmetic, the vendor variants that stay unmapped, routing through
// ConvertText, and hostile input (cut-off and malformed characters, full
// buffers, random bytes in exact-size heap blocks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jis_test_util.h"
#include "support/jis_convert.h"
#include "support/memory.h"
#include "support/text_convert.h"

using namespace jistest;

namespace {

struct NamedFn {
  const char* name;
  WholeConvertFn fn;
  TextEncoding source;
};

int32_t Utf16LeToEucJpFn(TextView v, TextBuffer* b) { return Utf16ToEucJp(v, b, true); }

const NamedFn kAll[] = {
    {"SjisToUtf16Le", SjisToUtf16Le, ENC_SHIFT_JIS},   {"SjisToUtf16Be", SjisToUtf16Be, ENC_SHIFT_JIS},
    {"SjisToUtf8", SjisToUtf8, ENC_SHIFT_JIS},         {"SjisToEucJp", SjisToEucJp, ENC_SHIFT_JIS},
    {"EucJpToUtf16Le", EucJpToUtf16Le, ENC_EUC_JP},    {"EucJpToUtf16Be", EucJpToUtf16Be, ENC_EUC_JP},
    {"EucJpToUtf8", EucJpToUtf8, ENC_EUC_JP},          {"EucJpToSjis", EucJpToSjis, ENC_EUC_JP},
    {"Utf8ToSjis", Utf8ToSjis, ENC_UTF8},              {"Utf8ToEucJp", Utf8ToEucJp, ENC_UTF8},
    {"Utf16LeToSjis", Utf16LeToSjis, ENC_UTF16LE},     {"Utf16BeToSjis", Utf16BeToSjis, ENC_UTF16BE},
    {"Utf16LeToEucJp", Utf16LeToEucJpFn, ENC_UTF16LE}, {"Utf16BeToEucJp", Utf16BeToEucJp, ENC_UTF16BE},
};

// One sample text in all five encodings: "Aa日本ｶﾅ\x5C~ー、" (no JIS X 0212,
// so that Shift-JIS holds it too).
struct Sample {
  std::string enc[TEXT_ENCODING_COUNT];
};

Sample MakeSample() {
  Sample s;
  s.enc[ENC_SHIFT_JIS] = Unhex("4161" "93FA" "967B" "B6" "C5" "5C" "7E" "815B" "8141");
  s.enc[ENC_EUC_JP] = Unhex("4161" "C6FC" "CBDC" "8EB6" "8EC5" "5C" "7E" "A1BC" "A1A2");
  s.enc[ENC_UTF8] = Unhex("4161" "E697A5" "E69CAC" "EFBDB6" "EFBE85" "5C" "7E" "E383BC" "E38081");
  s.enc[ENC_UTF16LE] = Unhex("41006100" "E565" "2C67" "76FF" "85FF" "5C00" "7E00" "FC30" "0130");
  s.enc[ENC_UTF16BE] = Unhex("00410061" "65E5" "672C" "FF76" "FF85" "005C" "007E" "30FC" "3001");
  return s;
}

}  // namespace

TEST(JisConvert, DocumentedCharacters) {
  char out[4];
  EXPECT_EQ(UnicodeToEucJpChar(0xFF61, out), 2);
  EXPECT_EQ(Hex(std::string(out, 2)), "8EA1");
  EXPECT_EQ(UnicodeToEucJpChar(0x3000, out), 2);
  EXPECT_EQ(Hex(std::string(out, 2)), "A1A1");
  EXPECT_EQ(UnicodeToEucJpChar(0x02D8, out), 3);
  EXPECT_EQ(Hex(std::string(out, 3)), "8FA2AF");
  EXPECT_EQ(UnicodeToSjisChar(0, out), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(UnicodeToEucJpChar(0, out), 1);
  EXPECT_EQ(out[0], 0);

  struct {
    const char* hex;
    int32_t sjisLen;  // SjisToUnicodeChar
    uint32_t cp;
  } sj[] = {{"889F", 2, 0x4E9C}, {"E040", 2, 0x6F3E}, {"A0", -1, 0},   {"00", 1, 0},
            {"A1", 1, 0xFF61},   {"DF", 1, 0xFF9F},   {"815F", 2, 0x5C}, {"EAA4", 2, 0x7199}};
  for (const auto& c : sj) {
    std::string b = Unhex(c.hex);
    uint32_t cp = 0xDEAD;
    EXPECT_EQ(SjisToUnicodeChar(b.data(), uint32_t(b.size()), &cp), c.sjisLen) << c.hex;
    if (c.sjisLen > 0) {
      EXPECT_EQ(cp, c.cp) << c.hex;
    }
  }

  // The one-character callbacks, with and without an output.
  struct {
    CharConvertFn fn;
    const char* in;
    int32_t consumed;
    const char* out;
  } cb[] = {
      {EucJpToSjisChar, "DFA1", 2, "E040"},   {EucJpToSjisChar, "B0A1", 2, "889F"},
      {EucJpToSjisChar, "8EB1", 2, "B1"},     {EucJpToSjisChar, "41", 1, "41"},
      {EucJpToSjisChar, "8FA2AF", -1, ""},    {SjisToEucJpChar, "B1", 1, "8EB1"},
      {SjisToEucJpChar, "E040", 2, "DFA1"},   {SjisToEucJpChar, "7E", 1, "7E"},
      {Utf8ToSjisChar, "E38080", 3, "8140"},  {Utf8ToEucJpChar, "CB98", 2, "8FA2AF"},
      {Utf8ToSjisChar, "CB98", -1, ""},       {Utf8ToSjisChar, "F09F9880", -1, ""},
      {SjisToUtf8Char, "8140", 2, "E38080"},  {EucJpToUtf8Char, "8FA2AF", 3, "CB98"},
      {EucJpToUtf8Char, "8EDF", 2, "EFBE9F"}, {SjisToUtf8Char, "00", 1, "00"},
  };
  for (const auto& c : cb) {
    HeapText in(Unhex(c.in));
    char o[4] = {0, 0, 0, 0};
    uint32_t n = 99, m = 99;
    EXPECT_EQ(c.fn(in.mem.get(), in.length, o, &n), c.consumed) << c.in;
    EXPECT_EQ(c.fn(in.mem.get(), in.length, nullptr, &m), c.consumed) << c.in;
    if (c.consumed > 0) {
      EXPECT_EQ(Hex(std::string(o, n)), c.out) << c.in;
      EXPECT_EQ(m, n) << c.in;
    }
  }
}

// The Shift-JIS <-> JIS X 0208 arithmetic at the edges of both lead ranges
// and both halves of the trail range, and its refusals.
TEST(JisConvert, SjisRowCellArithmetic) {
  struct {
    uint32_t lead, trail, code;
  } cases[] = {
      {0x81, 0x40, 0x2121}, {0x81, 0x7E, 0x215F}, {0x81, 0x80, 0x2160}, {0x81, 0x9E, 0x217E},
      {0x81, 0x9F, 0x2221}, {0x81, 0xFC, 0x227E}, {0x9F, 0x40, 0x5D21}, {0x9F, 0xFC, 0x5E7E},
      {0xE0, 0x40, 0x5F21}, {0xEF, 0xFC, 0x7E7E}, {0x88, 0x9F, 0x3021},
      // Refused: trails 0x7F, below 0x40 and above 0xFC (they would alias a
      // neighbouring cell or row), leads that are no double-byte lead, and
      // the leads 0xF0-0xFC past row 0x7E.
      {0x81, 0x7F, 0}, {0x81, 0x3F, 0}, {0x81, 0xFD, 0}, {0x82, 0xFD, 0}, {0x81, 0x00, 0},
      {0x80, 0x40, 0}, {0xA0, 0x40, 0}, {0xDF, 0x40, 0}, {0xF0, 0x40, 0}, {0xFC, 0xFC, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SjisToJisCode(c.lead, c.trail), c.code) << std::hex << c.lead << " " << c.trail;

  // Every JIS code maps to a valid double byte and back; distinct codes give
  // distinct bytes.
  std::vector<bool> seen(0x10000);
  for (uint32_t row = 0x21; row <= 0x7E; ++row)
    for (uint32_t cell = 0x21; cell <= 0x7E; ++cell) {
      uint8_t lead = 0, trail = 0;
      uint32_t code = (row << 8) | cell;
      ASSERT_TRUE(JisCodeToSjis(code, &lead, &trail));
      ASSERT_EQ(SjisToJisCode(lead, trail), code);
      ASSERT_FALSE(seen[(lead << 8) | trail]);
      seen[(lead << 8) | trail] = true;
    }
  uint8_t l, t;
  for (uint32_t code : {0x2021u, 0x217Fu, 0x7F21u, 0x0000u, 0x12121u}) EXPECT_FALSE(JisCodeToSjis(code, &l, &t));
}

// The table is JIS0208.TXT: the vendor (CP932) variants and extension rows
// stay unmapped, and the few disputed codes decode as that table says.
TEST(JisConvert, VendorVariantsStayUnmapped) {
  struct {
    const char* sjis;
    uint32_t cp;
  } decoded[] = {{"815F", 0x005C}, {"8160", 0x301C}, {"8161", 0x2016}, {"817C", 0x2212},
                 {"8191", 0x00A2}, {"8192", 0x00A3}, {"81CA", 0x00AC}};
  for (const auto& d : decoded) {
    std::string b = Unhex(d.sjis);
    uint32_t cp = 0;
    EXPECT_EQ(SjisToUnicodeChar(b.data(), 2, &cp), 2) << d.sjis;
    EXPECT_EQ(cp, d.cp) << d.sjis;
  }
  // The backslash decoded from 81 5F encodes back as the ASCII byte.
  EXPECT_EQ(Convert(Utf8ToSjis, "\\").bytes, "\\");
  for (uint32_t cp : {0xFF3Cu, 0xFF5Eu, 0x2225u, 0xFF0Du, 0xFFE0u, 0xFFE1u, 0xFFE2u, 0x00A5u, 0x203Eu, 0x2460u}) {
    EXPECT_EQ(UnicodeToSjisChar(cp, nullptr), -1) << std::hex << cp;
    EXPECT_EQ(UnicodeToEucJpChar(cp, nullptr), -1) << std::hex << cp;
  }
  // NEC row 13, NEC-selected IBM and IBM extension leads, user-defined area.
  for (const char* hex : {"8740", "ED40", "EEFC", "FA40", "FC4B", "F040"}) {
    std::string b = Unhex(hex);
    uint32_t cp;
    EXPECT_EQ(SjisToUnicodeChar(b.data(), 2, &cp), -1) << hex;
    EXPECT_EQ(Convert(SjisToUtf8, b).result, -1) << hex;
  }
}

// Shift-JIS <-> EUC-JP convert by position, table or not; what one of the two
// cannot hold fails.
TEST(JisConvert, DirectPairKeepsPositions) {
  struct {
    WholeConvertFn fn;
    const char* in;
    const char* out;  // null: fails
  } cases[] = {
      {EucJpToSjis, "F5A1", "EB40"},      // row 0x75 (unmapped) keeps its place
      {SjisToEucJp, "EB40", "F5A1"},      {SjisToEucJp, "EFFC", "FEFE"},
      {EucJpToSjis, "FEFE", "EFFC"},      {EucJpToSjis, "A9A1", "8540"},  // row 0x29, unmapped
      {SjisToEucJp, "F040", nullptr},     // past JIS X 0208: no EUC-JP double byte
      {EucJpToSjis, "418FB0A1", nullptr},  // JIS X 0212
      {SjisToEucJp, "41B1DF5C", "418EB18EDF5C"},
      {EucJpToSjis, "418EB18EDF5C", "41B1DF5C"},
  };
  for (const auto& c : cases) {
    ConvRun r = Convert(c.fn, Unhex(c.in), 64, "p");
    if (c.out) {
      EXPECT_EQ(Hex(r.bytes), c.out) << c.in;
      EXPECT_EQ(r.result, int32_t(Unhex(c.out).size())) << c.in;
    } else {
      EXPECT_EQ(r.result, -1) << c.in;
      EXPECT_EQ(r.length, 1u) << c.in;
    }
  }
}

// ConvertText and its kin reach every Japanese pair, in size-only mode too.
TEST(JisConvert, ConvertTextRoutesEveryPair) {
  Sample s = MakeSample();
  for (TextEncoding src = 0; src < TEXT_ENCODING_COUNT; ++src)
    for (TextEncoding dst = 0; dst < TEXT_ENCODING_COUNT; ++dst) {
      if (src > ENC_EUC_JP && dst > ENC_EUC_JP) continue;  // no Japanese side
      const std::string& in = s.enc[src];
      const std::string& want = s.enc[dst];
      ConvRun r = Convert([&](TextView v, TextBuffer* b) { return ConvertText(v, src, b, dst); }, in, 256, "xy");
      EXPECT_EQ(Hex(r.bytes), Hex(want)) << src << "->" << dst;
      EXPECT_EQ(r.result, int32_t(want.size())) << src << "->" << dst;
      HeapText h(in);
      EXPECT_EQ(ConvertText(h.View(), src, nullptr, dst), int32_t(want.size())) << src << "->" << dst;
      TextBuffer nb;
      ASSERT_TRUE(ConvertTextToNewString(&nb, dst, h.View(), src)) << src << "->" << dst;
      EXPECT_EQ(std::string(nb.data, nb.length), want);
      MemFree(nb.data);
    }
  ConvRun r = Convert([](TextView v, TextBuffer* b) { return ConvertToUtf16(v, ENC_EUC_JP, b, false); },
                  s.enc[ENC_EUC_JP]);
  EXPECT_EQ(r.bytes, s.enc[ENC_UTF16BE]);
  r = Convert([](TextView v, TextBuffer* b) { return ConvertFromUtf16(v, b, true, ENC_SHIFT_JIS); },
              s.enc[ENC_UTF16LE]);
  EXPECT_EQ(r.bytes, s.enc[ENC_SHIFT_JIS]);
  std::vector<char> mem(64);
  TextBuffer b;
  TextBufferInit(&b, mem.data(), 0, 64);
  HeapText h(s.enc[ENC_UTF8]);
  EXPECT_TRUE(TextBufferAppendConverted(&b, ENC_EUC_JP, h.View(), ENC_UTF8));
  EXPECT_EQ(std::string(b.data, b.length), s.enc[ENC_EUC_JP]);
}

// A double-byte character cut off by the end of the view fails, whatever
// follows in memory; so do invalid leads and trails. The buffer keeps its
// length.
TEST(JisConvert, CutOffAndMalformedCharactersFail) {
  std::vector<std::string> sjisBad, eucBad;
  for (uint32_t lead = 0x81; lead <= 0xFC; ++lead)
    if (lead <= 0x9F || lead >= 0xE0) sjisBad.push_back(std::string("ab") + char(lead));
  for (const char* hex : {"80", "A0", "FD", "FE", "FF", "8100", "813F", "817F", "81FD", "81FF", "F040", "41A0"})
    sjisBad.push_back(Unhex(hex));
  for (uint32_t lead = 0xA1; lead <= 0xFE; ++lead) eucBad.push_back(std::string("ab") + char(lead));
  for (const char* hex : {"8E", "8F", "8FA1", "41" "8FB0", "80", "8D", "90", "A0", "FF", "B041", "B0FF", "B0A0",
                          "8EE0", "8EA0", "8E41", "8FA141", "8FA1FF", "8F41A1"})
    eucBad.push_back(Unhex(hex));
  for (const NamedFn& f : kAll) {
    const std::vector<std::string>* bad =
        f.source == ENC_SHIFT_JIS ? &sjisBad : f.source == ENC_EUC_JP ? &eucBad : nullptr;
    if (!bad) continue;
    for (const std::string& in : *bad) {
      ConvRun r = Convert(f.fn, in, 64, "pre");
      EXPECT_EQ(r.result, -1) << f.name << " " << Hex(in);
      EXPECT_EQ(r.length, 3u) << f.name << " " << Hex(in);
      EXPECT_EQ(f.fn(HeapText(in).View(), nullptr), -1) << f.name << " " << Hex(in);
    }
  }
  // The one-character functions see only the bytes they are given.
  std::string full = Unhex("889F8FA2AF");
  uint32_t cp;
  EXPECT_EQ(SjisToUnicodeChar(full.data(), 1, &cp), -1);
  EXPECT_EQ(SjisToUnicodeChar(full.data(), 0, &cp), -1);
  EXPECT_EQ(EucJpToUnicodeChar(full.data() + 2, 2, &cp), -1);
  EXPECT_EQ(EucJpToUnicodeChar(full.data() + 2, 3, &cp), 3);
  EXPECT_EQ(cp, 0x02D8u);
}

TEST(JisConvert, Utf16SourcesAndTargets) {
  // Surrogates (paired or not) lie outside the BMP tables and fail; a
  // trailing odd byte is not a unit and is left out.
  struct {
    WholeConvertFn fn;
    const char* in;
    const char* out;
  } cases[] = {
      {Utf16LeToSjis, "3DD800DE", nullptr}, {Utf16BeToEucJp, "D83DDE00", nullptr},
      {Utf16BeToSjis, "DC00", nullptr},     {Utf16LeToSjis, "410042", "41"},
      {Utf16BeToEucJp, "02D8", "8FA2AF"},   {Utf16BeToSjis, "02D8", nullptr},
      {Utf16LeToSjis, "", ""},              {Utf16BeToSjis, "3000FF61", "8140A1"},
      {SjisToUtf16Be, "", ""},              {SjisToUtf16Le, "61005C", "610000005C00"},
  };
  for (const auto& c : cases) {
    ConvRun r = Convert(c.fn, Unhex(c.in), 64, "p");
    if (c.out) {
      EXPECT_EQ(Hex(r.bytes), c.out) << c.in;
    } else {
      EXPECT_EQ(r.result, -1) << c.in;
      EXPECT_EQ(r.length, 1u) << c.in;
    }
  }
  EXPECT_EQ(Convert(Utf8ToSjis, Unhex("F09F9880")).result, -1);
  EXPECT_EQ(Convert(Utf8ToEucJp, Unhex("41E3")).result, -1);  // cut off
  EXPECT_EQ(Convert(Utf8ToEucJp, Unhex("80")).result, -1);
}

// Every conversion of the sample, into every buffer smaller than the result:
// -1, nothing appended, nothing written past the capacity; at exact size it
// fits.
TEST(JisConvert, FullBuffersFailCleanly) {
  Sample s = MakeSample();
  for (const NamedFn& f : kAll) {
    const std::string& in = s.enc[f.source];
    int32_t need = f.fn(HeapText(in).View(), nullptr);
    ASSERT_GT(need, 0) << f.name;
    for (uint32_t room = 0; room < uint32_t(need); ++room) {
      ConvRun r = Convert(f.fn, in, 2 + room, "pp");
      ASSERT_EQ(r.result, -1) << f.name << " room " << room;
      ASSERT_EQ(r.length, 2u) << f.name << " room " << room;
    }
    ConvRun r = Convert(f.fn, in, 2 + uint32_t(need), "pp");
    EXPECT_EQ(r.result, need) << f.name;
    EXPECT_EQ(r.length, 2u + uint32_t(need)) << f.name;
  }
}

// Random bytes drawn from leads, trails and ASCII in exact-size heap blocks
// (AddressSanitizer fails any read past the view). Whatever converts once
// converts back and forth to the same text.
TEST(JisConvert, RandomBytesStayInsideTheView) {
  const uint8_t alphabet[] = {0x00, 0x41, 0x5C, 0x7E, 0x7F, 0x80, 0x81, 0x88, 0x8E, 0x8F, 0x9F, 0xA0, 0xA1,
                              0xA2, 0xB0, 0xC0, 0xD8, 0xDC, 0xDF, 0xE0, 0xE3, 0xEA, 0xEF, 0xF0, 0xF4, 0xFC,
                              0xFD, 0xFE, 0xFF, 0x40, 0x9E, 0x30};
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return uint32_t(state >> 20);
  };
  int converted = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    std::string in(next() % 9, '\0');
    for (char& c : in) c = char(alphabet[next() % sizeof alphabet]);
    const NamedFn& f = kAll[iter % (sizeof kAll / sizeof kAll[0])];
    uint32_t capacity = next() % 12;
    ConvRun r = Convert(f.fn, in, capacity, "");
    int32_t size = f.fn(HeapText(in).View(), nullptr);
    if (r.result >= 0) {
      EXPECT_EQ(r.result, size) << f.name << " " << Hex(in);
    } else {
      EXPECT_EQ(r.length, 0u);
      EXPECT_TRUE(size == -1 || size > int32_t(capacity)) << f.name << " " << Hex(in);
    }
    if (f.source == ENC_SHIFT_JIS || f.source == ENC_EUC_JP) {
      WholeConvertFn toUtf8 = f.source == ENC_SHIFT_JIS ? SjisToUtf8 : EucJpToUtf8;
      WholeConvertFn back = f.source == ENC_SHIFT_JIS ? Utf8ToSjis : Utf8ToEucJp;
      ConvRun u = Convert(toUtf8, in);
      if (u.result < 0) continue;
      ++converted;
      ConvRun j = Convert(back, u.bytes);
      ASSERT_GE(j.result, 0) << Hex(in);
      EXPECT_EQ(Convert(toUtf8, j.bytes).bytes, u.bytes) << Hex(in);
    }
  }
  EXPECT_GT(converted, 100);
}
