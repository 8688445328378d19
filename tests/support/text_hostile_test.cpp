// Every text routine on arbitrary bytes, in every encoding, over views held in
// exact-size heap blocks: under AddressSanitizer any read past a view fails
// the run. The bytes are drawn from leads, trails, surrogates and ASCII
// separators so that cut-off and malformed characters are common.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/text_buffer.h"
#include "support/text_convert.h"
#include "support/text_path.h"
#include "support/text_search.h"

namespace {

// Each entry is one byte, so sizeof kAlphabet is also the element count, and an entry added here
// joins the draw with no other change.
const uint8_t kAlphabet[] = {0x00, 0x2F, 0x5C, 0x2E, 0x3A, 0x20, 0x09, 0x0D, 0x0A, 0x22, 0x41, 0x61, 0x31,
                             0x80, 0x81, 0x8E, 0x8F, 0x9F, 0xA0, 0xA1, 0xBF, 0xC0, 0xC3, 0xDF, 0xD8, 0xDC,
                             0xE0, 0xE6, 0xED, 0xEF, 0xF0, 0xF4, 0xF8, 0xFC, 0xFE, 0xFF};

// A xorshift generator with a fixed seed, so every run draws the same sequence and a failing
// iteration reproduces; Next returns bits 16 to 47 of the 64-bit state.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 16);
  }
};

std::vector<char> RandomBytes(Rng& rng, uint32_t maxLen) {
  // The length is Next() modulo maxLen + 1, so it spans 0 to maxLen and empty views are drawn as
  // well; with maxLen 6 the lengths run from 0 to 6.
  std::vector<char> v(rng.Next() % (maxLen + 1));
  for (char& c : v) c = char(kAlphabet[rng.Next() % sizeof kAlphabet]);
  return v;
}

TextView View(const std::vector<char>& v) { return MakeTextView(v.data(), uint32_t(v.size())); }

}  // namespace

TEST(TextHostile, NoRoutineReadsOutsideItsView) {
  Rng rng;
  std::vector<char> outMem(64);
  for (int iter = 0; iter < 3000; ++iter) {
    TextEncoding enc = TextEncoding(iter % TEXT_ENCODING_COUNT);
    std::vector<char> a = RandomBytes(rng, 12), b = RandomBytes(rng, 6);
    TextView va = View(a), vb = View(b);
    TextView sep = TextSlash(enc);
    uint32_t len;
    int32_t pos;

    // These results are ignored: the only thing checked here is that no call reads outside va or
    // vb, and AddressSanitizer enforces that.
    TextIsValid(va.data, va.length, enc);
    TextFindCharChecked(va.data, va.length, TextEmpty(), &pos, enc);
    if (va.length) TextValidCharLength(va.data, va.length, &len, enc);
    TextCompareN(va, vb, TEXT_WHOLE, iter & 1, enc);
    // A bound of 0 to 7 bytes often cuts through a character, which drives the compare onto its
    // partial-character path.
    TextCompareN(va, vb, rng.Next() % 8, iter & 2, enc);
    TextFindSubstring(va, vb, enc);
    TextFindFirstOf(va, vb, enc);
    TextFindFirstNotOf(va, vb, enc);
    TextFindFirstOfUntil(va, vb, TextBlanks(enc), enc);
    TextSearchLastInSet(va, vb, iter & 1, enc);
    TextCharIsOneOf(va, vb, true, enc);
    TextFindChar(va, sep.data, enc);
    TextFindLastChar(va, sep.data, enc);

    TextView h, t, x;
    bool end;
    TextSplitLine(va, &h, &t, enc);
    TextSplitExtension(va, &h, &t, &x, enc);
    TextSplitLastChar(va, &h, &t, enc);
    TextSplitQuotedToken(va, &h, &t, &end, enc);
    TextTrim(va, &h, enc);
    TextIsValidPath(va, enc);
    TextHasDrivePrefix(va, enc);
    uint64_t n64;
    TextParseUInt64(va, &n64, enc);
    // h is refilled from va read as a field, so whatever the split calls left in it, its length
    // must now be bounded by va.length.
    TextViewFromField(&h, va.data, va.length, enc);
    ASSERT_LE(h.length, va.length);

    TextBuffer out;
    // A random capacity below 64 makes normalisation run out of room part-way, so its failure path
    // is also run over the hostile bytes.
    TextBufferInit(&out, outMem.data(), 0, uint32_t(rng.Next() % outMem.size()));
    PathNormalize(va, &out, sep, enc);
    TextBufferInit(&out, outMem.data(), 0, uint32_t(outMem.size()));
    PathMakeRelative(va, vb, &out, sep, enc);
    for (TextEncoding target = 0; target < TEXT_ENCODING_COUNT; ++target) {
      TextBufferInit(&out, outMem.data(), 0, uint32_t(rng.Next() % outMem.size()));
      int32_t r = ConvertText(va, enc, &out, target);
      // A negative result must leave nothing written; otherwise the result is the byte count
      // written, and a call with no buffer must report that same count.
      if (r < 0) {
        ASSERT_EQ(out.length, 0u);
      } else {
        ASSERT_EQ(out.length, uint32_t(r));
        ASSERT_EQ(ConvertText(va, enc, nullptr, target), r);
      }
    }
  }
}

TEST(TextHostile, Utf16NamesAlwaysGiveValidUtf8) {
  Rng rng;
  std::vector<char> outMem(4 * 64);
  for (int iter = 0; iter < 2000; ++iter) {
    std::vector<char> name = RandomBytes(rng, 40);
    TextBuffer out;
    TextBufferInit(&out, outMem.data(), 0, uint32_t(outMem.size()));
    // Names of up to 40 random bytes, odd lengths and stray surrogate bytes included, must always
    // convert to valid UTF-8; iter & 1 alternates the third argument between 0 and 1.
    int32_t r = Utf16ToUtf8(View(name), &out, iter & 1);
    ASSERT_GE(r, 0);
    ASSERT_TRUE(Utf8IsValid(out.data, out.length));
  }
}
