/*
 * Checks conversions between UTF-8 and both UTF-16 byte orders, single code points, the JIS X 0201
 * mapping and the generic conversion frame with its per-character callback form. Most cases go
 * through Convert, which builds a buffer over a vector with a guard byte past the capacity and an
 * optional prefix, then returns the result, the final length and only the bytes added after the
 * prefix. A table read from test data drives the UTF-16 to UTF-8 checks. The remaining tests pin
 * failure cases, where the length must return to its value before the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/memory.h"
#include "support/test_seams.h"
#include "support/text_convert.h"

namespace {

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

std::string Unhex(const std::string& h) {
  std::string r;
  // A lone "-" stands for an empty string; an odd trailing digit is ignored.
  if (h == "-") return r;
  for (size_t i = 0; i + 1 < h.size(); i += 2) r += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return r;
}

TextView View(const std::string& s) { return MakeTextView(s.data(), uint32_t(s.size())); }

// Runs a conversion into a buffer of the given capacity, keeping its length
// prefix; returns the result and the converted bytes.
struct ConvRun {
  int32_t result;
  std::string bytes;
  uint32_t length;
};

template <typename F>
ConvRun Convert(F f, uint32_t capacity = 256, const std::string& prefix = "") {
  // 0x5A fills the memory so the byte at index capacity shows any write past the capacity.
  std::vector<char> mem(capacity + 1, '\x5A');
  TextBuffer b;
  TextBufferInit(&b, mem.data(), 0, capacity);
  TextBufferAppend(&b, View(prefix));
  ConvRun r;
  r.result = f(&b);
  r.length = b.length;
  // Only the bytes after the prefix are returned, so a failed call that restores the length yields
  // an empty string.
  r.bytes.assign(mem.data() + prefix.size(), b.length - prefix.size());
  EXPECT_EQ(mem[capacity], '\x5A') << "wrote past the capacity";
  return r;
}

struct Utf16Case {
  bool le;
  std::string utf16;
  std::string utf8;
  bool roundTrip;
};

std::vector<Utf16Case> LoadCases() {
  std::vector<Utf16Case> cases;
  std::ifstream in(std::string(MOX_TEST_DATA_DIR) + "/support/utf16_cases.txt");
  std::string line;
  // Each line holds the byte order, UTF-16 hex, UTF-8 hex and a round-trip flag; lines that do not
  // parse are skipped.
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string order, a, b;
    int rt;
    if (!(ls >> order >> a >> b >> rt)) continue;
    cases.push_back({order == "le", Unhex(a), Unhex(b), rt == 1});
  }
  return cases;
}

}  // namespace

// Reference table generated from Python's codecs (gen_utf16_cases.py).
TEST(Utf16Convert, MatchesPythonCodecsTable) {
  std::vector<Utf16Case> cases = LoadCases();
  // The row count check catches a missing or unreadable data file, which would otherwise give zero
  // cases and pass.
  ASSERT_GT(cases.size(), 200u);
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE((c.le ? "le " : "be ") + Hex(c.utf16));
    // Exact-size heap copy so ASan sees any read past the source.
    std::vector<char> src(c.utf16.begin(), c.utf16.end());
    TextView v = MakeTextView(src.data(), uint32_t(src.size()));
    // Each row is checked three ways: the written bytes, the size-only count with a null buffer,
    // and that the output is valid UTF-8.
    ConvRun r = Convert([&](TextBuffer* b) { return Utf16ToUtf8(v, b, c.le); });
    EXPECT_EQ(r.result, int32_t(c.utf8.size()));
    EXPECT_EQ(Hex(r.bytes), Hex(c.utf8));
    EXPECT_EQ(Utf16ToUtf8(v, nullptr, c.le), int32_t(c.utf8.size()));
    EXPECT_EQ(Utf8IsValid(r.bytes.data(), uint32_t(r.bytes.size())), true);
    // Only rows flagged 1 are converted back, and they must reproduce the UTF-16 bytes exactly.
    if (c.roundTrip) {
      std::vector<char> u8(c.utf8.begin(), c.utf8.end());
      TextView v8 = MakeTextView(u8.data(), uint32_t(u8.size()));
      ConvRun back = Convert([&](TextBuffer* b) { return Utf8ToUtf16(v8, b, c.le); });
      EXPECT_EQ(Hex(back.bytes), Hex(c.utf16));
      EXPECT_EQ(Utf8ToUtf16(v8, nullptr, c.le), int32_t(c.utf16.size()));
    }
  }
}

TEST(Utf16Convert, FixedOrderFormsAndEdgeCases) {
  // Worked: little-endian units D83D and DE00 form the surrogate pair for U+1F600, four UTF-8
  // bytes.
  ConvRun r = Convert([](TextBuffer* b) { return Utf16LeToUtf8(View(std::string("\x3D\xD8\x00\xDE", 4)), b); });
  EXPECT_EQ(Hex(r.bytes), "f09f9880");
  r = Convert([](TextBuffer* b) { return Utf16BeToUtf8(View(std::string("\x00\xE9", 2)), b); });
  EXPECT_EQ(Hex(r.bytes), "c3a9");
  // Size-only mode writes nothing.
  EXPECT_EQ(Utf16BeToUtf8(View(std::string("\x65\xE5\x67\x2C", 4)), nullptr), 6);
  // A trailing odd byte is not a unit and is never read as one.
  r = Convert([](TextBuffer* b) { return Utf16LeToUtf8(View(std::string("A\0B", 3)), b); });
  // "A\0" is one unit and the lone 'B' is dropped, giving one byte.
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.bytes, "A");
  // A high surrogate cut off by the end of the view: replaced, no read beyond.
  r = Convert([](TextBuffer* b) { return Utf16LeToUtf8(View(std::string("A\0\x3D\xD8\x00", 5)), b); });
  // After the 'A', the cut high surrogate becomes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(Hex(r.bytes), "41efbfbd");
}

TEST(Utf16Convert, Utf8ToUtf16Cases) {
  struct {
    const char* utf8;
    size_t n;
    bool le;
    const char* expect;  // hex, or null for failure
  } cases[] = {
      {"\xF0\x9F\x98\x80", 4, true, "3dd800de"},
      {"\xF0\x9F\x98\x80", 4, false, "d83dde00"},
      {"\xC0\x80", 2, true, "0000"},        // overlong form passes
      {"\xED\xA0\x80", 3, true, "00d8"},    // encoded surrogate passes
      {"\x80", 1, true, nullptr},           // continuation byte as lead
      {"\xF8\x88\x80\x80\x80", 5, true, nullptr},
      {"\xF4\x90\x80\x80", 4, true, nullptr},  // above U+10FFFF
      {"\xE6\x97", 2, true, nullptr},          // cut off by the view's end
      {"a\xC3", 2, true, nullptr},
      {"", 0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(std::string(c.utf8, c.n)));
    std::vector<char> src(c.utf8, c.utf8 + c.n);
    TextView v = MakeTextView(src.data(), uint32_t(src.size()));
    // The "pre" prefix checks that successes append after it and failures keep all three of its
    // bytes.
    ConvRun r = Convert([&](TextBuffer* b) { return Utf8ToUtf16(v, b, c.le); }, 64, "pre");
    if (c.expect) {
      EXPECT_EQ(Hex(r.bytes), c.expect);
      EXPECT_EQ(r.result, int32_t(std::strlen(c.expect) / 2));
    } else {
      EXPECT_EQ(r.result, -1);
      EXPECT_EQ(r.length, 3u) << "failed conversion must leave the length";
    }
  }
}

TEST(Utf16Convert, FullBufferFailsAndRestoresLength) {
  // 2 bytes of room, a 3-byte character to write.
  std::string src("A\0\xE5\x65", 4);
  ConvRun r = Convert([&](TextBuffer* b) { return Utf16LeToUtf8(View(src), b); }, 5, "xx");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.length, 2u);
  // With one more byte of capacity, 'A' and the three-byte character fit exactly, 4 bytes after
  // the prefix.
  r = Convert([&](TextBuffer* b) { return Utf16LeToUtf8(View(src), b); }, 6, "xx");
  EXPECT_EQ(r.result, 4);
  EXPECT_EQ(Hex(r.bytes), "41e697a5");
  // Utf8ToUtf16: a surrogate pair needs all 4 bytes.
  r = Convert([](TextBuffer* b) { return Utf8ToUtf16(View("\xF0\x9F\x98\x80"), b, true); }, 3);
  // The length stays 0, so no half of the pair is kept.
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.length, 0u);
}

TEST(Utf16Convert, Utf16ToUtf16SwapsOrCopies) {
  std::string le("A\0\x3D\xD8\x00\xDE", 6);
  // Little-endian in and big-endian out: each two-byte unit is swapped, surrogates included.
  ConvRun r = Convert([&](TextBuffer* b) { return Utf16ToUtf16(View(le), true, b, false); });
  EXPECT_EQ(Hex(r.bytes), "0041d83dde00");
  r = Convert([&](TextBuffer* b) { return Utf16ToUtf16(View(le), true, b, true); });
  EXPECT_EQ(r.bytes, le);
  // Six bytes do not fit in five, and the length stays 0.
  r = Convert([&](TextBuffer* b) { return Utf16ToUtf16(View(le), true, b, true); }, 5);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.length, 0u);
}

TEST(CodePoints, DecodeAndEncode) {
  // The decoder accepts the overlong C0 80 and an encoded surrogate but rejects an overlong
  // four-byte form, values above U+10FFFF, bare continuation or 0xFF lead bytes, and sequences cut
  // off by the length.
  struct {
    const char* bytes;
    uint32_t n;
    int32_t len;
    uint32_t cp;
  } dec[] = {
      {"A", 1, 1, 0x41},
      {"\xC3\xA9", 2, 2, 0xE9},
      {"\xC0\x80", 2, 2, 0},
      {"\xE6\x97\xA5", 3, 3, 0x65E5},
      {"\xED\xA0\x80", 3, 3, 0xD800},
      {"\xF4\x8F\xBF\xBF", 4, 4, 0x10FFFF},
      {"\xF0\x8F\xBF\xBF", 4, -1, 0},  // overlong 4-byte form below U+10000
      {"\xF4\x90\x80\x80", 4, -1, 0},
      {"\xBF", 1, -1, 0},
      {"\xFF", 1, -1, 0},
      {"\xE6\x97", 2, -1, 0},  // needs 3, only 2 available
  };
  for (const auto& d : dec) {
    std::vector<char> src(d.bytes, d.bytes + d.n);
    uint32_t cp = 0;
    int32_t len = Utf8DecodeChar(src.data(), d.n, &cp);
    EXPECT_EQ(len, d.len) << Hex(std::string(d.bytes, d.n));
    if (len > 0) {
      EXPECT_EQ(cp, d.cp);
    }
  }
  struct {
    uint32_t cp;
    const char* hex;
  } enc[] = {{0, "00"},         {0x7F, "7f"},         {0x80, "c280"},     {0x7FF, "dfbf"},
             {0x800, "e0a080"}, {0xD800, "eda080"},   {0xFFFF, "efbfbf"}, {0x10000, "f0908080"},
             {0x10FFFF, "f48fbfbf"}};
  for (const auto& e : enc) {
    char out[4];
    int32_t n = Utf8EncodeChar(e.cp, out);
    EXPECT_EQ(Hex(std::string(out, size_t(n))), e.hex);
    // With a null output only the length is computed, and it must match the written form.
    EXPECT_EQ(Utf8EncodeChar(e.cp, nullptr), n);
  }
  // U+110000 lies past the Unicode range and has no encoding.
  EXPECT_EQ(Utf8EncodeChar(0x110000, nullptr), -1);
  EXPECT_EQ(JisX0201ToUnicode(0x41), 0x41u);
  // Worked: 0xA1 to 0xDF map onto U+FF61 to U+FF9F by adding 0xFEC0; 0xA0 and U+FFA0 have no
  // counterpart and give 0.
  EXPECT_EQ(JisX0201ToUnicode(0xA1), 0xFF61u);
  EXPECT_EQ(JisX0201ToUnicode(0xDF), 0xFF9Fu);
  EXPECT_EQ(JisX0201ToUnicode(0xA0), 0u);
  EXPECT_EQ(UnicodeToJisX0201(0xFF9F), 0xDFu);
  EXPECT_EQ(UnicodeToJisX0201(0xFFA0), 0u);
}

TEST(ConvertFrame, ConvertTextRoutes) {
  std::string le("h\0i\0", 4);
  // The pair picks the route: UTF-16LE to UTF-8 decodes, UTF-16LE to UTF-16BE swaps and UTF-8 to
  // UTF-16BE encodes.
  ConvRun r = Convert([&](TextBuffer* b) { return ConvertText(View(le), ENC_UTF16LE, b, ENC_UTF8); });
  EXPECT_EQ(r.bytes, "hi");
  r = Convert([&](TextBuffer* b) { return ConvertText(View(le), ENC_UTF16LE, b, ENC_UTF16BE); });
  EXPECT_EQ(Hex(r.bytes), "00680069");
  r = Convert([](TextBuffer* b) { return ConvertText(View("h\xC3\xA9"), ENC_UTF8, b, ENC_UTF16BE); });
  EXPECT_EQ(Hex(r.bytes), "006800e9");
  // Same encoding: copied unchanged, invalid bytes included, no validation.
  r = Convert([](TextBuffer* b) { return ConvertText(View("a\xFF\xC0"), ENC_UTF8, b, ENC_UTF8); });
  EXPECT_EQ(Hex(r.bytes), "61ffc0");
  EXPECT_EQ(ConvertText(View("abc"), ENC_UTF8, nullptr, ENC_UTF8), 3);
  // These other encoding values return -1, in size-only mode too.
  EXPECT_EQ(ConvertText(View("abc"), ENC_UTF8, nullptr, 5), -1);
  EXPECT_EQ(ConvertText(View("abc"), 7, nullptr, 7), -1);
  EXPECT_EQ(ConvertText(View("abc"), -1, nullptr, ENC_UTF8), -1);
  // The Japanese pairs are covered in jis_convert_test.cpp.
  // ConvertFromUtf16 / ConvertToUtf16 dispatch.
  r = Convert([&](TextBuffer* b) { return ConvertFromUtf16(View(le), b, true, 99); });
  EXPECT_EQ(r.bytes, "hi");
  r = Convert([&](TextBuffer* b) { return ConvertToUtf16(View(le), ENC_UTF16LE, b, false); });
  EXPECT_EQ(Hex(r.bytes), "00680069");
  r = Convert([](TextBuffer* b) { return ConvertUtf16BeToUtf8(View(std::string("\0o\0k", 4)), b); });
  EXPECT_EQ(r.bytes, "ok");
}

// Test callback: consumes one byte and reports two output bytes, writing them only when given an
// output pointer so size-only passes work; a '!' makes it fail.
static int32_t DoubleEachByte(const char* src, uint32_t, char* out, uint32_t* outLen) {
  if (src[0] == '!') return -1;
  if (out) {
    out[0] = src[0];
    out[1] = src[0];
  }
  *outLen = 2;
  return 1;
}

// Reports zero bytes consumed, so a frame that kept calling it would never advance.
static int32_t ConsumesNothing(const char*, uint32_t, char*, uint32_t* outLen) {
  *outLen = 0;
  return 0;
}

// Claims one byte more than the view has left.
static int32_t OverConsumes(const char*, uint32_t available, char*, uint32_t* outLen) {
  *outLen = 0;
  return int32_t(available) + 1;
}

TEST(ConvertFrame, ConvertTextByChar) {
  ConvRun r = Convert([](TextBuffer* b) { return ConvertTextByChar(View("abc"), DoubleEachByte, b); });
  EXPECT_EQ(r.bytes, "aabbcc");
  EXPECT_EQ(r.result, 6);
  EXPECT_EQ(ConvertTextByChar(View("abc"), DoubleEachByte, nullptr), 6);
  // Failing at '!' after "aabb" restores the length to the one-byte prefix.
  r = Convert([](TextBuffer* b) { return ConvertTextByChar(View("ab!c"), DoubleEachByte, b); }, 64, "q");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.length, 1u);
  // Six output bytes need capacity 6, so capacity 5 fails with the length back at 0.
  r = Convert([](TextBuffer* b) { return ConvertTextByChar(View("abc"), DoubleEachByte, b); }, 5);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.length, 0u);
  // A callback that makes no progress or runs past the view fails, not hangs.
  EXPECT_EQ(ConvertTextByChar(View("abc"), ConsumesNothing, nullptr), -1);
  EXPECT_EQ(ConvertTextByChar(View("abc"), OverConsumes, nullptr), -1);
}

TEST(ConvertFrame, AppendConvertedAndNewString) {
  char mem[8];
  TextBuffer b;
  TextBufferInit(&b, mem, 0, sizeof mem);
  // The target encoding comes before the view and the source encoding last; UTF-16LE "xy" becomes
  // UTF-8 "xy".
  EXPECT_TRUE(TextBufferAppendConverted(&b, ENC_UTF8, View(std::string("x\0y\0", 4)), ENC_UTF16LE));
  EXPECT_EQ(std::string(mem, b.length), "xy");
  // Seven units give seven bytes but only six remain, so nothing is appended.
  EXPECT_FALSE(TextBufferAppendConverted(&b, ENC_UTF8, View(std::string("0\0001\0002\0003\0004\0005\0006\0", 14)), ENC_UTF16LE));
  EXPECT_EQ(b.length, 2u);

  TextBuffer s;
  // Worked: "ab" in UTF-16BE is 4 bytes, and the new block holds 2 more for a UTF-16 terminator,
  // making capacity 6.
  ASSERT_TRUE(ConvertTextToNewString(&s, ENC_UTF16BE, View("ab"), ENC_UTF8));
  EXPECT_EQ(s.length, 4u);
  EXPECT_EQ(s.capacity, 6u);
  EXPECT_EQ(Hex(std::string(s.data, 6)), "006100620000");
  MemFree(s.data);
  ASSERT_TRUE(ConvertTextToNewString(&s, ENC_UTF8, View(""), ENC_UTF8));
  EXPECT_EQ(s.length, 0u);
  // Even empty output gets a one-byte terminator in the new block.
  EXPECT_EQ(s.data[0], 0);
  MemFree(s.data);
  // Invalid UTF-8 input makes the call fail.
  EXPECT_FALSE(ConvertTextToNewString(&s, ENC_UTF16LE, View("\x80"), ENC_UTF8));
  // Failing the first allocation makes the call return false; the hook is reset afterwards.
  g_memAllocFailAfter = 1;
  EXPECT_FALSE(ConvertTextToNewString(&s, ENC_UTF8, View("ab"), ENC_UTF8));
  g_memAllocFailAfter = 0;
}
