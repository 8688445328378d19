/*
 * Exercises the search, compare, split, trim, parse and path-check routines of
 * support/text_search, both in their forms that take an encoding and in their Utf8 front ends.
 * Inputs that must not be over-read live in Bytes, an exact-size heap copy, so AddressSanitizer
 * flags any access past the view, while V wraps plain literals. Positions are byte offsets into
 * the searched view, with -1 for no match, and comparisons are checked as -1, 0 or 1. The cases
 * centre on multi-byte characters cut off by a view's end, Shift-JIS trail bytes equal to ASCII,
 * whole UTF-16 units, and stop characters that end a search early.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_search.h"

namespace {

// Owns an exact-size copy that keeps embedded zeros, so a view over it ends exactly where the heap
// block ends.
struct Bytes {
  std::vector<char> mem;
  explicit Bytes(const std::string& s) : mem(s.begin(), s.end()) {}
  TextView v() const { return MakeTextView(mem.data(), uint32_t(mem.size())); }
};

std::string S(const char* s, size_t n) { return std::string(s, n); }
std::string Str(TextView v) { return std::string(v.data, v.length); }
TextView V(const char* s) { return Utf8View(s); }

// Each character gains a zero high byte, so "ab" becomes a, 0, b, 0 and every offset doubles.
std::string Le(const std::string& ascii) {
  std::string r;
  for (char c : ascii) {
    r += c;
    r += '\0';
  }
  return r;
}

}  // namespace

TEST(TextViewFromCString, StopsAtFirstZeroWithinBound) {
  TextView v;
  Utf8ViewFromCString(&v, "abc");
  EXPECT_EQ(v.length, 3u);
  // Shift-JIS: a zero after a lead byte still ends the text (no skipping over it).
  Bytes sj(S("\x81\0xyz", 5));
  // The lone lead 0x81 stays in the view, giving length 1, because the zero after it ends the text
  // instead of being taken as its trail.
  TextViewFromCString(&v, sj.mem.data(), ENC_SHIFT_JIS);
  EXPECT_EQ(v.length, 1u);
  // UTF-16: a zero byte inside a unit is not a terminator; a zero unit is.
  Bytes le(S("A\0\0\x30\0\0x", 7));
  // The second unit has a zero first byte but a non-zero second byte, so it does not end the text;
  // the zero unit at byte 4 does, giving 4.
  TextViewFromCString(&v, le.mem.data(), ENC_UTF16LE);
  EXPECT_EQ(v.length, 4u);
  // Fixed fields never scan past their bound.
  Bytes field("ABCD");
  TextViewFromField(&v, field.mem.data(), 4, ENC_UTF8);
  EXPECT_EQ(v.length, 4u);
  TextViewFromField(&v, field.mem.data(), 3, ENC_UTF16LE);
  EXPECT_EQ(v.length, 2u);  // whole units only
  Bytes nameField(S("n\0a\0\0\0zz", 8));
  // Read as UTF-8, the zero at byte 1 ends the name; read as UTF-16LE, the units n and a come
  // first and the zero unit at byte 4 ends it.
  Utf8ViewFromField(&v, nameField.mem.data(), 8);
  EXPECT_EQ(v.length, 1u);
  TextViewFromField(&v, nameField.mem.data(), 8, ENC_UTF16LE);
  EXPECT_EQ(v.length, 4u);
}

TEST(TextSearch, CharSearches) {
  Bytes abc(Le("abc"));
  // Offsets count bytes: 'b' is the second UTF-16 unit, so it is found at 2, not 1.
  EXPECT_EQ(TextFindChar(abc.v(), "b\0", ENC_UTF16LE), 2);
  EXPECT_EQ(TextFindChar(abc.v(), "d\0", ENC_UTF16LE), -1);
  // A Shift-JIS trail byte 0x5C is never taken for a backslash.
  Bytes sj(S("\x95\x5C\\x", 4));
  EXPECT_EQ(TextFindChar(sj.v(), "\\", ENC_SHIFT_JIS), 2);
  EXPECT_EQ(TextFindChar(sj.v(), "\\", ENC_UTF8), 1);  // bytes differ in UTF-8
  // A multi-byte character cut off by the view's end: no read beyond.
  Bytes cut("a\xE6");
  EXPECT_EQ(Utf8FindChar(cut.v(), "b"), -1);
  EXPECT_EQ(Utf8FindNotChar(V("aab"), "a"), 2);
  EXPECT_EQ(TextFindNotChar(V("aaa"), "a", ENC_UTF8), -1);
  EXPECT_EQ(TextFindLastChar(V("a/b/c"), "/", ENC_UTF8), 3);
  EXPECT_EQ(Utf8FindLastChar(V("abc"), "/"), -1);
  // Stop character: a match that is also the stop is reported; a search for
  // a non-match stops there first.
  EXPECT_EQ(TextSearchChar("ab;c", 4, "c", true, ";", ENC_UTF8), -1);
  EXPECT_EQ(TextSearchChar("ab;c", 4, ";", true, ";", ENC_UTF8), 2);
  // With the fourth argument false, the search wants a character different from the one given: in
  // ";b" the first character is already the stop, and in "aab" the first non-'a' is the stop 'b',
  // so both give -1.
  EXPECT_EQ(TextSearchChar(";b", 2, ";", false, ";", ENC_UTF8), -1);
  EXPECT_EQ(TextSearchChar("aab", 3, "a", false, "b", ENC_UTF8), -1);
}

// The word forms: the character's bytes packed into a word, first byte lowest.
TEST(TextSearch, CharSearchesWithWords) {
  Bytes abc(Le("abc"));
  EXPECT_EQ(TextSearchCharWord(abc.v().data, abc.v().length, 0x0062, true, nullptr, ENC_UTF16LE), 2);
  EXPECT_EQ(TextSearchCharWord(abc.v().data, abc.v().length, 0x0061, false, nullptr, ENC_UTF16LE), 2);
  // A two-byte UTF-8 character (U+00E9) is matched whole, never its lead byte alone.
  EXPECT_EQ(Utf8SearchCharWord("a\xC3\xA9" "b", 4, 0xA9C3, true, nullptr), 1);
  EXPECT_EQ(Utf8SearchCharWord("a\xC3\xA8" "b", 4, 0xA9C3, true, nullptr), -1);
  const uint32_t semicolon = ';';
  EXPECT_EQ(Utf8SearchCharWord("ab;c", 4, 'c', true, &semicolon), -1);
  EXPECT_EQ(Utf8SearchCharWord("ab;c", 4, ';', true, &semicolon), 2);
  EXPECT_EQ(Utf8SearchCharWord(";b", 2, ';', false, &semicolon), -1);
  EXPECT_EQ(Utf8SearchCharWord("abc", 0, 'a', true, nullptr), -1);
}

TEST(TextSearch, SetSearches) {
  EXPECT_EQ(TextFindFirstOfUntil(V("abc;d"), V(";"), V("c"), ENC_UTF8), -1);
  EXPECT_EQ(TextFindFirstOfUntil(V("abc;d"), V(";"), V("d"), ENC_UTF8), 3);
  int32_t stop = 5;
  // The Pos form reports through stop where the stop was met (2), or -1 when a set member came
  // first; the 5 passed in is overwritten either way.
  EXPECT_EQ(TextFindFirstOfUntilPos(V("abc;d"), V(";"), V("c"), &stop, ENC_UTF8), -1);
  EXPECT_EQ(stop, 2);
  EXPECT_EQ(TextFindFirstOfUntilPos(V("abc;d"), V(";"), V("d"), &stop, ENC_UTF8), 3);
  EXPECT_EQ(stop, -1);
  EXPECT_EQ(Utf8FindFirstOf(V("hello world"), V(" \t")), 5);
  EXPECT_EQ(Utf8FindFirstNotOf(V("  \tx"), V(" \t")), 3);
  EXPECT_EQ(Utf8FindFirstNotOf(V(""), V(" ")), -1);
  EXPECT_EQ(Utf8FindFirstOf(V("abc"), V("")), -1);
  // While: ends at the first character outside the second set.
  EXPECT_EQ(Utf8FindFirstOfWhile(V("123=4"), V("="), V("0123456789=")), 3);
  EXPECT_EQ(Utf8FindFirstOfWhile(V("12x=4"), V("="), V("0123456789=")), -1);
  // The first character outside the set is found unless the stop comes first: 'b' at 2 here, while
  // in "aa;c" the ';' at 2 is the stop and wins even though it is also outside the set.
  EXPECT_EQ(Utf8FindFirstNotOfUntil(V("aab;c"), V("a"), V(";")), 2);
  EXPECT_EQ(Utf8FindFirstNotOfUntil(V("aa;c"), V("a"), V(";")), -1);
  EXPECT_EQ(Utf8FindLastOf(V("a,b;c"), V(",;")), 3);
  EXPECT_EQ(Utf8FindLastNotOf(V("ab  "), V(" ")), 1);
  // The CString forms take their sets as NUL-terminated UTF-8; in "k=v#x" the stop '=' at 1 comes
  // before '#', giving -1.
  EXPECT_EQ(Utf8FindFirstOfCString(V("k=v"), "=:"), 1);
  EXPECT_EQ(Utf8FindFirstNotOfCString(V("k=v"), "k"), 1);
  EXPECT_EQ(Utf8FindFirstOfUntilCString(V("k=v#x"), "#", "="), -1);
  EXPECT_EQ(Utf8FindFirstOfWhileCString(V("ab#"), "#", "ab#"), 2);
  EXPECT_EQ(Utf8FindFirstNotOfUntilCString(V("  x"), " ", "#"), 2);
  EXPECT_EQ(Utf8FindLastOfCString(V("a.b.c"), "."), 3);
  EXPECT_EQ(Utf8FindLastNotOfCString(V("x.."), "."), 0);
  // A set holds characters: the UTF-8 bytes of "é" do not match 0xC3 alone.
  EXPECT_EQ(Utf8FindFirstOf(V("a\xC3\xA9"), V("\xC3\xA9")), 1);
  // One character of the given byte length is checked against the set's characters, and an empty
  // set never matches.
  EXPECT_TRUE(TextCharInSet("\xC3\xA9", 2, V("x\xC3\xA9"), ENC_UTF8));
  EXPECT_FALSE(TextCharInSet("\xC3\xA8", 2, V("x\xC3\xA9"), ENC_UTF8));
  EXPECT_FALSE(TextCharInSet("x", 1, V(""), ENC_UTF8));
  // Set members are whole UTF-16 units.
  Bytes le(Le("a;b"));
  // The two-byte set is one UTF-16LE unit, matched at byte 2 of the widened "a;b".
  EXPECT_EQ(TextFindFirstOf(le.v(), MakeTextView(";\0", 2), ENC_UTF16LE), 2);
}

TEST(TextSearch, Substring) {
  struct {
    const char* text;
    const char* pattern;
    int32_t expect;
  } cases[] = {
      {"aaab", "aab", 1}, {"", "", 0}, {"abc", "", 0}, {"a", "ab", -1}, {"xabab", "abab", 1},
      {"abcabd", "abd", 3}, {"ab", "b", 1}, {"abc", "c", 2}, {"abc", "d", -1},
  };
  // An empty pattern matches at 0, even in empty text; "aaab"/"aab" and "xabab"/"abab" need a
  // restart after a partial match at 0, and the Text and Utf8 forms must agree on every row.
  for (const auto& c : cases) {
    Bytes t(c.text), p(c.pattern);
    EXPECT_EQ(TextFindSubstring(t.v(), p.v(), ENC_UTF8), c.expect) << c.text << " / " << c.pattern;
    EXPECT_EQ(Utf8FindSubstring(t.v(), p.v()), c.expect);
  }
  // A pattern whose first character is cut off by its own end.
  Bytes t("x\xE6\x97\xA5"), p("\xE6");
  // The lone 0xE6 announces three bytes but the pattern holds one, so it must neither match the E6
  // lead in the text nor be read past.
  EXPECT_EQ(TextFindSubstring(t.v(), p.v(), ENC_UTF8), -1);
  // Never matches from the middle of a Shift-JIS character.
  Bytes sj(S("\x95\x5C\x5C", 3));
  // 0x95 0x5C is one character, so the 0x5C at byte 1 is skipped and the backslash at byte 2
  // matches.
  EXPECT_EQ(TextFindSubstring(sj.v(), V("\\"), ENC_SHIFT_JIS), 2);
}

TEST(TextCompareFrontEnds, CompareAndCharChecks) {
  EXPECT_EQ(Utf8Compare(V("abc"), V("abd")), -1);
  EXPECT_EQ(TextCompareNoCase(V("ABC"), V("abc"), ENC_UTF8), 0);
  EXPECT_EQ(Utf8CompareNoCase(V("abC"), V("abd")), -1);
  // Only the first n bytes count: "version=1" and "version" agree over 7, folding makes "Version"
  // agree too, and "ver" runs out before 7 and so sorts first.
  EXPECT_EQ(Utf8CompareNWithCString(V("version=1"), "version", 7, false), 0);
  EXPECT_EQ(Utf8CompareNWithCString(V("Version=1"), "version", 7, true), 0);
  EXPECT_EQ(Utf8CompareNWithCString(V("ver"), "version", 7, false), -1);
  EXPECT_EQ(TextCompareNWithCString(V("x"), "x", TEXT_WHOLE, false, ENC_UTF8), 0);
  // With folding, 'Q' matches 'q' in the set; without it nothing matches; an empty text or an
  // empty set is never a match.
  EXPECT_TRUE(TextCharIsOneOf(V("Quit"), V("qz"), true, ENC_UTF8));
  EXPECT_FALSE(TextCharIsOneOf(V("Quit"), V("qz"), false, ENC_UTF8));
  EXPECT_FALSE(TextCharIsOneOf(V(""), V("q"), true, ENC_UTF8));
  EXPECT_FALSE(TextCharIsOneOf(V("q"), V(""), true, ENC_UTF8));
  EXPECT_TRUE(Utf8CharEqualNoCase("Z", "z"));
  EXPECT_FALSE(Utf8CharEqualNoCase("[", "{"));  // 0x5B and 0x7B are not letters
  EXPECT_FALSE(TextCharEqualNoCase("\xC3\x89", "\xC3\xA9", ENC_UTF8));
  EXPECT_TRUE(TextCharEqualNoCase("A\0", "a\0", ENC_UTF16LE));
  // Only ASCII folds, whatever the locale: Latin-1 bytes in Shift-JIS stay apart.
  EXPECT_FALSE(TextCharEqualNoCase("\xC1", "\xE1", ENC_SHIFT_JIS));
}

TEST(TextSplit, Lines) {
  struct {
    std::string text;
    std::string head, tail;
    bool more;
  } cases[] = {
      {"a\r\nb", "a", "b", true},      {"a\n", "a", "", false},       {"a\r\rb", "a", "\rb", true},
      {"a\n\rb", "a", "\rb", true},    {"abc", "abc", "", false},     {"", "", "", false},
      {"\nx", "", "x", true},          {"a\rb", "a", "b", true},
  };
  // In every row the result is true exactly when the tail is non-empty, so "a\n" yields one line
  // and no empty last one; CR LF is one break, but "\r\r" and "\n\r" break at the first byte and
  // leave the second in the tail.
  for (const auto& c : cases) {
    Bytes b(c.text);
    TextView head, tail;
    EXPECT_EQ(Utf8SplitLine(b.v(), &head, &tail), c.more) << c.text;
    EXPECT_EQ(Str(head), c.head);
    EXPECT_EQ(Str(tail), c.tail);
  }
  // Walking a text line by line with the input as the tail.
  Bytes text("one\r\ntwo\nthree");
  TextView rest = text.v(), line;
  std::vector<std::string> lines;
  bool more;
  do {
    // rest is both the input and the tail output, so the two views may alias; the last line is
    // still pushed when the call returns false.
    more = TextSplitLine(rest, &line, &rest, ENC_UTF8);
    lines.push_back(Str(line));
  } while (more);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
  Bytes le(Le("a\r\nb"));
  TextView h, t;
  EXPECT_TRUE(TextSplitLine(le.v(), &h, &t, ENC_UTF16LE));
  EXPECT_EQ(Str(h), Le("a"));
  EXPECT_EQ(Str(t), Le("b"));
}

TEST(TextSplit, DirectoryExtensionLastChar) {
  TextView d, b, e;
  // The directory keeps its trailing separator, and dots inside it are ignored; when the name has
  // no dot, the extension is an empty view placed at the name's end.
  Utf8SplitExtension(V("/a/b.c/d"), &d, &b, &e);
  EXPECT_EQ(Str(d), "/a/b.c/");
  EXPECT_EQ(Str(b), "d");
  EXPECT_EQ(Str(e), "");
  EXPECT_EQ(e.data, b.data + 1);  // empty extension at the name's end
  Utf8SplitExtension(V("x.tar.gz"), &d, &b, &e);
  EXPECT_EQ(Str(d), "");
  EXPECT_EQ(Str(b), "x.tar");
  EXPECT_EQ(Str(e), "gz");
  // A leading dot still splits, so ".profile" has an empty base, and a null directory output is
  // accepted.
  Utf8SplitExtension(V("dir/.profile"), nullptr, &b, &e);
  EXPECT_EQ(Str(b), "");
  EXPECT_EQ(Str(e), "profile");
  TextSplitExtensionBackslash(V("C:\\v.d\\disk.VMDK"), &d, &b, &e, ENC_UTF8);
  EXPECT_EQ(Str(d), "C:\\v.d\\");
  EXPECT_EQ(Str(e), "VMDK");
  TextSplitExtensionSep(V("p/q.r"), &b, &d, &e, "/", ENC_UTF8);  // base, dir, ext order
  EXPECT_EQ(Str(b), "q");
  EXPECT_EQ(Str(d), "p/");

  Utf8SplitDirectory(V("/images/child.vhd"), &d, &b);
  EXPECT_EQ(Str(d), "/images/");
  EXPECT_EQ(Str(b), "child.vhd");
  Utf8SplitDirectory(V("child.vhd"), &d, &b);
  EXPECT_EQ(Str(d), "");
  EXPECT_EQ(Str(b), "child.vhd");
  Bytes le(Le("a/b"));
  TextSplitDirectory(le.v(), &d, &b, ENC_UTF16LE);
  EXPECT_EQ(Str(d), Le("a/"));
  Utf8SplitDirectoryBackslash(V("a\\b"), &d, nullptr);
  EXPECT_EQ(Str(d), "a\\");

  // The last character is taken whole (two bytes here); a cut-off lead is returned on its own, and
  // empty input leaves both parts empty.
  TextSplitLastChar(V("ab\xC3\xA9"), &d, &b, ENC_UTF8);
  EXPECT_EQ(Str(d), "ab");
  EXPECT_EQ(Str(b), "\xC3\xA9");
  Bytes cut("ab\xE6");
  TextSplitLastChar(cut.v(), &d, &b, ENC_UTF8);
  EXPECT_EQ(Str(b), "\xE6");
  TextSplitLastChar(V(""), &d, &b, ENC_UTF8);
  EXPECT_EQ(d.length + b.length, 0u);

  TextSplitAt(V("abcd"), 1, &d, &b);
  EXPECT_EQ(Str(d), "a");
  EXPECT_EQ(Str(b), "bcd");
}

TEST(TextSplit, QuotedTokensAndTrim) {
  struct {
    const char* text;
    bool ok;
    const char* token;
    const char* rest;
    bool end;
  } cases[] = {
      {"  abc def", true, "abc", " def", false},
      {"\"a b\" c", true, "a b", " c", false},
      {"abc", true, "abc", "", false},
      {"   ", true, "", "", true},
      {"", true, "", "", true},
      {"ab\"c d", false, "", "", false},
      {"\"open", false, "", "", false},
      {"\"\"", true, "", "", false},
  };
  // Leading blanks are skipped and the rest starts at the blank after the token; quotes are
  // stripped; empty or all-blank input succeeds with end set, while the empty quoted token leaves
  // end false.
  for (const auto& c : cases) {
    Bytes b(c.text);
    TextView token, rest;
    // end starts as the opposite of the expected value, so a call that never writes it fails the
    // check.
    bool end = !c.end;
    bool ok = TextSplitQuotedToken(b.v(), &token, &rest, &end, ENC_UTF8);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(Str(token), c.token) << c.text;
    EXPECT_EQ(Str(rest), c.rest) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
  TextView t;
  Bytes x(" \tx ");
  // Only spaces and tabs are trimmed, from both ends; an all-blank view becomes empty but keeps
  // its start pointer.
  Utf8Trim(x.v(), &t);
  EXPECT_EQ(Str(t), "x");
  Bytes blanks("  ");
  Utf8Trim(blanks.v(), &t);
  EXPECT_EQ(t.length, 0u);
  EXPECT_EQ(t.data, blanks.mem.data());
  Utf8Trim(V("\na b\r"), &t);
  EXPECT_EQ(Str(t), "\na b\r");  // only blanks and tabs
  Bytes le(Le(" k "));
  TextTrim(le.v(), &t, ENC_UTF16LE);
  EXPECT_EQ(Str(t), Le("k"));
}

TEST(TextParse, UnsignedNumbers) {
  struct {
    const char* text;
    bool ok;
    uint32_t value;
  } cases32[] = {
      {"007", true, 7},           {" 12\t", true, 12},        {"1 2", false, 0},
      {"+1", false, 0},           {"", false, 0},             {"  ", false, 0},
      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0},   // overflow fails instead of wrapping to 0
      {"99999999999", false, 0},  {"-1", false, 0},           {"\xEF\xBC\x91", false, 0},
  };
  // v is preset to 12345, so each failing row also shows the output left untouched; leading zeros
  // and surrounding blanks or tabs are accepted, while inner spaces, signs, blank text, overflow
  // and multi-byte characters fail.
  for (const auto& c : cases32) {
    uint32_t v = 12345;
    EXPECT_EQ(Utf8ParseUInt32(V(c.text), &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345u) << c.text;
  }
  uint64_t v64 = 0;
  EXPECT_TRUE(Utf8ParseUInt64(V("18446744073709551615"), &v64));
  EXPECT_EQ(v64, UINT64_MAX);
  EXPECT_FALSE(Utf8ParseUInt64(V("18446744073709551616"), &v64));
  EXPECT_TRUE(TextParseUInt64(V("4294967296"), &v64, ENC_SHIFT_JIS));
  EXPECT_EQ(v64, 4294967296ull);
  uint32_t d;
  EXPECT_TRUE(TextDigitValue("7", 1, &d, ENC_UTF8));
  EXPECT_EQ(d, 7u);
  EXPECT_TRUE(TextDigitValue("3", 1, nullptr, ENC_EUC_JP));
  EXPECT_FALSE(TextDigitValue("x", 1, &d, ENC_UTF8));
  EXPECT_FALSE(TextDigitValue("1", 1, &d, 7));
  EXPECT_TRUE(TextIsAsciiLetter("q", 1, ENC_UTF8));
  EXPECT_FALSE(TextIsAsciiLetter("@", 1, ENC_UTF8));
  EXPECT_FALSE(TextIsAsciiLetter("\xC3\xA9", 2, ENC_UTF8));
}

TEST(TextPathChecks, ValidPathAndName) {
  struct {
    const char* path;
    bool ok;
  } cases[] = {
      {"C:\\dir\\file", true}, {"C:", false},          {"C:x", false},      {"\\dir", false},
      {"dir\\\\file", false},  {"dir/file", false},    {"", true},          {"C:\\", true},
      {"dir\\file.vhd", true}, {"a", true},            {"1:\\x", false},    {"C:\\\\x", false},
      {"a:b", false},          {"x\\y:z", false},      {"ab", true},
  };
  // Valid paths use '\\' only, never doubled, with a colon allowed only in a leading letter drive
  // followed by '\\'; the empty path is valid.
  for (const auto& c : cases) EXPECT_EQ(Utf8IsValidPath(V(c.path)), c.ok) << c.path;
  Bytes le(Le("C:\\a\\b"));
  EXPECT_TRUE(TextIsValidPath(le.v(), ENC_UTF16LE));
  EXPECT_FALSE(Utf8IsValidFileName(V("a:b")));
  EXPECT_TRUE(Utf8IsValidFileName(V("a b")));
  EXPECT_TRUE(Utf8IsValidFileName(V("")));
  for (const char* bad : {"/", ":", ",", ";", "*", "?", "\"", "<", ">", "|"})
    EXPECT_FALSE(TextIsValidFileName(V(bad), ENC_UTF8)) << bad;
  EXPECT_TRUE(TextHasDrivePrefix(V("c:\\"), ENC_UTF8));
  EXPECT_FALSE(TextHasDrivePrefix(V("c:"), ENC_UTF8));
  EXPECT_FALSE(TextHasDrivePrefix(V("c:/"), ENC_UTF8));
  EXPECT_FALSE(Utf8StartsWithSlash(V("")));
  EXPECT_TRUE(Utf8StartsWithSlash(V("/x")));
  // The bytes 0 and '/' make a slash unit in UTF-16BE, but read as UTF-16LE the '/' is the unit's
  // high byte, so that unit is no slash.
  Bytes be(S("\0/", 2));
  EXPECT_TRUE(TextStartsWithSlash(be.v(), ENC_UTF16BE));
  EXPECT_FALSE(TextStartsWithSlash(be.v(), ENC_UTF16LE));
}
