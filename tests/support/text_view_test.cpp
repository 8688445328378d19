/*
 * Checks the per-encoding character primitives of support/text_view: the length a lead byte or
 * unit announces, validation of one character within a byte bound, single-character comparison,
 * views built from literals, encoded constants, whole-text validation, NUL search and bounded
 * comparison. Lengths and compares are reached both directly and through CHAR_LENGTH_TABLE or
 * CHAR_COMPARE_TABLE, indexed by encoding, and the two must agree. Bytes keeps inputs in
 * exact-size heap blocks, so AddressSanitizer catches any read past a character's given length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/text_view.h"

namespace {

// An exact-size heap copy: ASan reports any read beyond the bytes given.
struct Bytes {
  std::vector<char> mem;
  explicit Bytes(const std::string& s) : mem(s.begin(), s.end()) {}
  const char* p() const { return mem.data(); }
  uint32_t n() const { return uint32_t(mem.size()); }
  TextView v() const { return MakeTextView(mem.data(), n()); }
};

// The explicit length keeps embedded zero bytes.
std::string S(const char* s, size_t n) { return std::string(s, n); }

}  // namespace

TEST(CharTables, LengthFromLead) {
  struct {
    TextEncoding enc;
    std::string lead;
    uint32_t len;
  } cases[] = {
      {ENC_SHIFT_JIS, "\x41", 1}, {ENC_SHIFT_JIS, "\x80", 0}, {ENC_SHIFT_JIS, "\x81", 2},
      {ENC_SHIFT_JIS, "\x9F", 2}, {ENC_SHIFT_JIS, "\xA0", 0}, {ENC_SHIFT_JIS, "\xA1", 1},
      {ENC_SHIFT_JIS, "\xDF", 1}, {ENC_SHIFT_JIS, "\xE0", 2}, {ENC_SHIFT_JIS, "\xFC", 2},
      {ENC_SHIFT_JIS, "\xFD", 0}, {ENC_EUC_JP, "\x7F", 1},    {ENC_EUC_JP, "\x8D", 0},
      {ENC_EUC_JP, "\x8E", 2},    {ENC_EUC_JP, "\x8F", 3},    {ENC_EUC_JP, "\xA0", 0},
      {ENC_EUC_JP, "\xA1", 2},    {ENC_EUC_JP, "\xFE", 2},    {ENC_EUC_JP, "\xFF", 0},
      {ENC_UTF8, "\x7F", 1},      {ENC_UTF8, "\x80", 0},      {ENC_UTF8, "\xC1", 0},
      {ENC_UTF8, "\xC2", 2},      {ENC_UTF8, "\xE0", 3},      {ENC_UTF8, "\xEF", 3},
      {ENC_UTF8, "\xF0", 4},      {ENC_UTF8, "\xF4", 4},      {ENC_UTF8, "\xF5", 0},
      {ENC_UTF16LE, S("\x00\xD8", 2), 4}, {ENC_UTF16LE, S("\xFF\xDB", 2), 4},
      {ENC_UTF16LE, S("\x00\xDC", 2), 2}, {ENC_UTF16LE, S("\xD8\x00", 2), 2},
      {ENC_UTF16BE, S("\xD8\x00", 2), 4}, {ENC_UTF16BE, S("\x00\xD8", 2), 2},
  };
  // A 0 marks a byte that cannot start a character; in UTF-16, a high-surrogate lead announces a
  // 4-byte pair while a low surrogate alone counts as one 2-byte unit, and the byte order decides
  // which byte is the high half.
  for (const auto& c : cases) {
    Bytes b(c.lead);
    EXPECT_EQ(TextCharLength(b.p(), c.enc), c.len) << c.enc << " " << int(uint8_t(c.lead[0]));
    // The table entry for the encoding must give the same length as the direct call.
    EXPECT_EQ(CHAR_LENGTH_TABLE[c.enc](b.p()), c.len);
  }
}

TEST(CharTables, ValidateOneCharacter) {
  struct {
    TextEncoding enc;
    std::string bytes;
    bool ok;
    uint32_t len;
  } cases[] = {
      {ENC_SHIFT_JIS, "\x81\x7F", false, 0},
      {ENC_SHIFT_JIS, "\x81\x80", true, 2},
      {ENC_SHIFT_JIS, "\x81\x3F", false, 0},
      {ENC_SHIFT_JIS, "\x81\xFD", false, 0},
      {ENC_SHIFT_JIS, "\x81", false, 0},  // trail cut off
      {ENC_SHIFT_JIS, "\xA0", false, 0},
      {ENC_SHIFT_JIS, "\xB1", true, 1},
      {ENC_EUC_JP, "\x8F\xA1\xA1", true, 3},
      {ENC_EUC_JP, "\x8F\xA1", false, 0},
      {ENC_EUC_JP, "\x8E\xE0", false, 0},
      {ENC_EUC_JP, "\x8E\xDF", true, 2},
      {ENC_EUC_JP, "\xB0\xA1", true, 2},
      {ENC_EUC_JP, "\xB0\x41", false, 0},
      {ENC_UTF8, "\xC0\x80", false, 0},
      {ENC_UTF8, "\xED\xA0\x80", false, 0},
      {ENC_UTF8, "\xED\x9F\xBF", true, 3},
      {ENC_UTF8, "\xE0\x9F\xBF", false, 0},
      {ENC_UTF8, "\xF4\x8F\xBF\xBF", true, 4},
      {ENC_UTF8, "\xF4\x90\x80\x80", false, 0},
      {ENC_UTF8, "\xF0\x8F\xBF\xBF", false, 0},
      {ENC_UTF8, "\xF0\x9F\x98", false, 0},
      {ENC_UTF8, "\xE6\x97\x41", false, 0},
      {ENC_UTF8, "\xC3\xA9", true, 2},
      {ENC_UTF16LE, S("\x00\xDC", 2), true, 2},
      {ENC_UTF16LE, S("\x00\xD8\x41\x00", 4), false, 0},
      {ENC_UTF16LE, S("\x3D\xD8\x00\xDE", 4), true, 4},
      {ENC_UTF16LE, S("\x3D\xD8", 2), false, 0},
      {ENC_UTF16LE, S("\x41", 1), false, 0},
      {ENC_UTF16BE, S("\xD8\x3D\xDE\x00", 4), true, 4},
      {ENC_UTF16BE, S("\x00\x41", 2), true, 2},
  };
  for (const auto& c : cases) {
    Bytes b(c.bytes);
    // len starts at 99 and is compared only on valid rows; the rows cover cut-off trails, bad
    // trail ranges, overlong, surrogate and out-of-range UTF-8 forms, and unpaired or half UTF-16
    // units.
    uint32_t len = 99;
    bool ok = TextValidCharLength(b.p(), b.n(), &len, c.enc);
    // &c - cases is the row index, printed so that a failure names its row.
    EXPECT_EQ(ok, c.ok) << c.enc << " case " << &c - cases;
    if (c.ok) {
      EXPECT_EQ(len, c.len) << c.enc << " case " << &c - cases;
    }
  }
  uint32_t len;
  // A zero byte count fails, as does encoding value 5.
  EXPECT_FALSE(TextValidCharLength("A", 0, &len, ENC_UTF8));
  EXPECT_FALSE(TextValidCharLength("A", 1, &len, 5));
}

TEST(CharTables, CompareCharacters) {
  // Shift-JIS: shorter first whatever the bytes; single bytes fold.
  EXPECT_EQ(CompareSjisChar("\xFF", 1, "\x81\x40", 2, false), -1);
  EXPECT_EQ(CompareSjisChar("\x81\x40", 2, "\x00", 1, false), 1);
  EXPECT_EQ(CompareSjisChar("A", 1, "a", 1, true), 0);
  EXPECT_EQ(CompareSjisChar("A", 1, "a", 1, false), -1);
  EXPECT_EQ(CompareSjisChar("\x82\xA0", 2, "\x82\xA1", 2, true), -1);
  EXPECT_EQ(CompareSjisChar("", 0, "", 0, false), 0);
  // UTF-8 by code point.
  EXPECT_EQ(CompareUtf8Char("\xC3\xA9", 2, "z", 1, false), 1);
  EXPECT_EQ(CompareUtf8Char("\xEF\xBF\xBF", 3, "\xF0\x90\x80\x80", 4, false), -1);
  EXPECT_EQ(CompareUtf8Char("Q", 1, "q", 1, true), 0);
  // Only ASCII folds: U+00C9 and U+00E9 stay different.
  EXPECT_NE(CompareUtf8Char("\xC3\x89", 2, "\xC3\xA9", 2, true), 0);
  // UTF-16: a pair sorts above any BMP unit (unlike a unit compare).
  EXPECT_EQ(CompareUtf16LeChar("\x3D\xD8\x00\xDE", 4, "\xFF\xFF", 2, false), 1);
  EXPECT_EQ(CompareUtf16BeChar("\x00\x41", 2, "\x00\x61", 2, true), 0);
  // EUC-JP uses the very same compare function as Shift-JIS.
  EXPECT_EQ(CHAR_COMPARE_TABLE[ENC_EUC_JP], CHAR_COMPARE_TABLE[ENC_SHIFT_JIS]);
}

TEST(CharTables, CompareReadsOnlyTheGivenLengths) {
  // A lead that claims more bytes than the character has: no read beyond.
  Bytes lead3("\xE6");
  Bytes pair("\x3D\xD8");
  // Both inputs are leads that announce more bytes than they have; comparing them at their given
  // lengths must read only those bytes.
  EXPECT_EQ(CompareUtf8Char(lead3.p(), 1, lead3.p(), 1, false), 0);
  EXPECT_EQ(CompareUtf16LeChar(pair.p(), 2, pair.p(), 2, false), 0);
  // The payload bits are combined: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  EXPECT_EQ(Utf8DecodeUnchecked("\xC3\xA9", 2), 0xE9u);
  EXPECT_EQ(Utf8DecodeUnchecked("\xF0\x9F\x98\x80", 4), 0x1F600u);
}

TEST(TextViews, FromLiteralAndConstants) {
  char scratch[8];
  TextView v = {nullptr, 0};
  // For UTF-16 the ASCII literal is re-encoded into scratch at two bytes per character; for EUC-JP
  // the view points at the literal itself; for encoding value 5 the view is left as it was.
  TextViewFromLiteral(&v, scratch, "/", ENC_UTF16BE);
  ASSERT_EQ(v.length, 2u);
  EXPECT_EQ(S(v.data, 2), S("\x00\x2F", 2));
  TextViewFromLiteral(&v, scratch, "ab", ENC_UTF16LE);
  EXPECT_EQ(S(v.data, v.length), S("a\0b\0", 4));
  const char* lit = "xyz";
  TextViewFromLiteral(&v, scratch, lit, ENC_EUC_JP);
  EXPECT_EQ(v.data, lit);
  EXPECT_EQ(v.length, 3u);
  TextView untouched = {lit, 1};
  TextViewFromLiteral(&untouched, scratch, "q", 5);
  EXPECT_EQ(untouched.length, 1u);

  // Constants come in the requested encoding: one byte per character for UTF-8 and a two-byte unit
  // in either UTF-16 order, so the ten invalid name characters take 20 bytes in UTF-16LE.
  EXPECT_EQ(TextTerminator(ENC_UTF8).length, 1u);
  EXPECT_EQ(TextTerminator(ENC_UTF16BE).length, 2u);
  EXPECT_EQ(S(TextDotDot(ENC_UTF16LE).data, 4), S(".\0.\0", 4));
  EXPECT_EQ(S(TextDot(ENC_UTF16BE).data, 2), S("\0.", 2));
  EXPECT_EQ(S(TextDot(9).data, 2), S("\0.", 2));  // any other value: big-endian form
  EXPECT_EQ(S(TextInvalidNameChars(ENC_UTF8).data, 10), "/:,;*?\"<>|");
  EXPECT_EQ(TextInvalidNameChars(ENC_UTF16LE).length, 20u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(TextEmpty()[i], 0);

  TextView a = MakeTextView("hello", 5);
  // Advance drops bytes from the front; Shrink drops them from the back and returns how many it
  // removed; Clear leaves a null view of length zero.
  TextViewAdvance(&a, 2);
  EXPECT_EQ(S(a.data, a.length), "llo");
  EXPECT_EQ(TextViewShrink(&a, 1), 1u);
  EXPECT_EQ(S(a.data, a.length), "ll");
  TextViewClear(&a);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.length, 0u);
}

TEST(TextChecks, IsValidAndFindCharChecked) {
  EXPECT_TRUE(TextIsValid("", 0, ENC_UTF8));
  EXPECT_TRUE(Utf8IsValid("a\xC3\xA9\xF0\x9F\x98\x80", 7));
  EXPECT_FALSE(Utf8IsValid("a\xC3", 2));
  EXPECT_TRUE(TextIsValid("\x82\xA0\xB1", 3, ENC_SHIFT_JIS));
  EXPECT_FALSE(TextIsValid("A\0\x00", 3, ENC_UTF16LE));  // half a unit

  int32_t pos = 7;
  Bytes msg(S("ab\xC3\xA9\0rest", 9));
  // TextEmpty() serves as the NUL to look for, and the text is validated during the search: the
  // zero at byte 4 follows the two-byte é, text with no NUL succeeds with -1, and an invalid byte
  // before the NUL makes the call fail.
  EXPECT_TRUE(Utf8FindCharChecked(msg.p(), msg.n(), TextEmpty(), &pos));
  EXPECT_EQ(pos, 4);
  Bytes noNul("abc");
  EXPECT_TRUE(Utf8FindCharChecked(noNul.p(), noNul.n(), TextEmpty(), &pos));
  EXPECT_EQ(pos, -1);
  Bytes bad(S("a\xFF\0", 3));
  EXPECT_FALSE(Utf8FindCharChecked(bad.p(), bad.n(), TextEmpty(), &pos));
  // UTF-16: the NUL is a whole zero unit; "\x00\x41" is 'A' in BE, not a NUL.
  Bytes be(S("\x00\x41\x00\x00", 4));
  EXPECT_TRUE(TextFindCharChecked(be.p(), be.n(), TextEmpty(), &pos, ENC_UTF16BE));
  EXPECT_EQ(pos, 2);
}

TEST(TextCompareN, Table) {
  struct {
    std::string a, b;
    uint32_t n;
    bool fold;
    TextEncoding enc;
    int expect;
  } cases[] = {
      {"abc", "abd", 2, false, ENC_UTF8, 0},
      {"abc", "abd", TEXT_WHOLE, false, ENC_UTF8, -1},
      {"ab", "abc", TEXT_WHOLE, false, ENC_UTF8, -1},
      {"abc", "ab", TEXT_WHOLE, false, ENC_UTF8, 1},
      {"ABC", "abc", TEXT_WHOLE, true, ENC_UTF8, 0},
      {"ABC", "abc", TEXT_WHOLE, false, ENC_UTF8, -1},
      {"", "", TEXT_WHOLE, false, ENC_UTF8, 0},
      {"", "a", TEXT_WHOLE, false, ENC_UTF8, -1},
      {"a", "", TEXT_WHOLE, false, ENC_UTF8, 1},
      {"x", "y", 0, false, ENC_UTF8, 0},
      {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", TEXT_WHOLE, false, ENC_UTF8, -1},
      {"\xC3\x89", "\xC3\xA9", TEXT_WHOLE, true, ENC_UTF8, -1},  // only ASCII folds
      // Shift-JIS: a single byte sorts before a double byte whatever the bytes.
      {"\xDF", "\x81\x40", TEXT_WHOLE, false, ENC_SHIFT_JIS, -1},
      {"\x81\x40", "\x81\x41", TEXT_WHOLE, false, ENC_SHIFT_JIS, -1},
      // Invalid text falls back to bytes, without folding.
      {"a\xFF", "a\xFE", TEXT_WHOLE, false, ENC_UTF8, 1},
      {"A\xFF", "a\xFF", TEXT_WHOLE, true, ENC_UTF8, 0},
      {"a\xFF" "B", "a\xFF" "b", TEXT_WHOLE, true, ENC_UTF8, -1},
      {"a\xFF", "a\xFF" "c", TEXT_WHOLE, false, ENC_UTF8, -1},
      {"a\xFFz", "a\xFFy", 2, false, ENC_UTF8, 0},
      // A character that n cuts through is compared as bytes up to n.
      {"\xC3\xA9", "\xC3\xA8", 1, false, ENC_UTF8, 0},
      {S("a\0B\0", 4), S("a\0b\0", 4), TEXT_WHOLE, true, ENC_UTF16LE, 0},
      {S("\xFF\xFF", 2), S("\x3D\xD8\x00\xDE", 4), TEXT_WHOLE, false, ENC_UTF16LE, -1},
      {S("\0a\0b", 4), S("\0a", 2), TEXT_WHOLE, false, ENC_UTF16BE, 1},
  };
  // The rows cover byte bounds, length as the tiebreak, ASCII-only folding, Shift-JIS length-first
  // order and invalid text: A\xFF still equals a\xFF when folding, yet a\xFFB sorts below a\xFFb,
  // so bytes from the invalid one onward compare raw.
  for (const auto& c : cases) {
    Bytes a(c.a), b(c.b);
    EXPECT_EQ(TextCompareN(a.v(), b.v(), c.n, c.fold, c.enc), c.expect) << "case " << &c - cases;
    // Antisymmetry keeps sorting sound.
    EXPECT_EQ(TextCompareN(b.v(), a.v(), c.n, c.fold, c.enc), -c.expect) << "case " << &c - cases;
  }
  // Utf8CompareN is the UTF-8 front end of the same bounded compare.
  EXPECT_EQ(Utf8CompareN(MakeTextView("abc", 3), MakeTextView("abd", 3), 2, false), 0);
}
