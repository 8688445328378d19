// The catalogue file format: lines, breaks, escapes, NUL, UTF-8 checks; and the
// "%0" substitution of the message boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/message_catalog.h"
#include "app_test_support.h"

namespace {
// Exercises CMessageCatalog: parsing catalogue bytes from memory and from files, looking up texts
// by number, and the ReplaceAll and ComposeCatalogMessage helpers. A parameterised table feeds raw
// bytes to LoadText and compares either the resulting texts or, on error, an empty catalogue.
// Further tests cover a failed load keeping the earlier texts, out-of-range numbers, file errors
// and the program's own catalogue. The last test loads the global catalogue and clears it at the
// end.
struct CatalogCase {
  const char* name;
  std::string bytes;
  int result;
  std::vector<std::string> texts;  // expected on success
};

// Copies each text together with its length, so the bytes are compared exactly as stored.
std::vector<std::string> Texts(const CMessageCatalog& c) {
  std::vector<std::string> out;
  for (int i = 0; i < c.GetCount(); ++i) out.push_back(std::string(c.GetText(i).text(), c.GetText(i).length()));
  return out;
}

// A literal would end at the NUL, so a one-character string is built and joined to the other
// bytes.
const std::string kNul(1, '\0');

class CatalogParse : public ::testing::TestWithParam<CatalogCase> {};

TEST_P(CatalogParse, GivesTheTexts) {
  const CatalogCase& c = GetParam();
  CMessageCatalog catalog;
  // The size is passed explicitly, so a NUL byte counts as part of the input.
  ASSERT_EQ(c.result, catalog.LoadText(c.bytes.data(), uint32_t(c.bytes.size())));
  if (c.result == 0) {
    EXPECT_EQ(c.texts, Texts(catalog));
  } else {
    EXPECT_EQ(0, catalog.GetCount());
  }
}

// Every successful parse ends with one appended empty text, and a final line break does not start
// an extra line: "a\nb\n" and "a\r\nb" both give a, b and the empty text. An empty file gives one
// empty line plus the appended text. A NUL ends parsing, so bad UTF-8 after it is never checked.
INSTANTIATE_TEST_SUITE_P(
    Table, CatalogParse,
    ::testing::Values(
        CatalogCase{"lf_final_break", "a\nb\n", 0, {"a", "b", ""}},
        CatalogCase{"crlf_no_final_break", "a\r\nb", 0, {"a", "b", ""}},
        CatalogCase{"cr_only", "a\rb\r", 0, {"a", "b", ""}},
        CatalogCase{"empty_line_then_final_break", "a\n\n", 0, {"a", "", ""}},
        CatalogCase{"empty_file", "", 0, {"", ""}},
        CatalogCase{"single_break", "\n", 0, {"", ""}},
        CatalogCase{"mixed_breaks", "a\r\n\rb\nc", 0, {"a", "", "b", "c", ""}},
        CatalogCase{"escape_lf", "x\\ny", 0, {"x\ny", ""}},
        CatalogCase{"escape_tab", "x\\ty", 0, {"x\ty", ""}},
        CatalogCase{"backslash_before_escape_stays", "\\\\n", 0, {"\\\n", ""}},
        CatalogCase{"other_backslashes_stay", "a\\b\\\\", 0, {"a\\b\\\\", ""}},
        CatalogCase{"lf_escape_first_then_tab", "\\\\tn", 0, {"\\\tn", ""}},
        CatalogCase{"utf8_text", "\xC3\xA9t\xC3\xA9\n\xE6\x97\xA5", 0, {"\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5", ""}},
        CatalogCase{"bom_belongs_to_text_0", "\xEF\xBB\xBFz", 0, {"\xEF\xBB\xBFz", ""}},
        CatalogCase{"nul_ends_the_text", "a\nb" + kNul + "c\nd", 0, {"a", "b", ""}},
        CatalogCase{"bad_utf8_after_nul_is_ignored", "ok" + kNul + "\xFF\xFE", 0, {"ok", ""}},
        CatalogCase{"nul_first", kNul + "\xFF", 0, {"", ""}},
        CatalogCase{"bad_utf8", "a\n\xFF\n", CATALOG_BAD_UTF8, {}},
        CatalogCase{"truncated_utf8", "a\xE6\x97", CATALOG_BAD_UTF8, {}},
        CatalogCase{"overlong_utf8", "\xC0\xAF", CATALOG_BAD_UTF8, {}},
        CatalogCase{"surrogate_utf8", "\xED\xA0\x80", CATALOG_BAD_UTF8, {}}),
    [](const ::testing::TestParamInfo<CatalogCase>& info) { return std::string(info.param.name); });

TEST(CatalogLoad, AFailedLoadKeepsTheTextsItHad) {
  CMessageCatalog catalog;
  ASSERT_EQ(0, catalog.LoadText("one\ntwo", 7));
  EXPECT_EQ(CATALOG_BAD_UTF8, catalog.LoadText("\xFF", 1));
  EXPECT_EQ((std::vector<std::string>{"one", "two", ""}), Texts(catalog));
}

// Numbers past the count, and negative numbers, return the empty text rather than failing.
TEST(CatalogLoad, NumbersBeyondTheFileGiveTheEmptyText) {
  CMessageCatalog catalog;
  ASSERT_EQ(0, catalog.LoadText("a", 1));
  EXPECT_STREQ("", catalog.GetText(2).text());
  EXPECT_STREQ("", catalog.GetText(49).text());
  EXPECT_STREQ("", catalog.GetText(-1).text());
}

TEST(CatalogLoad, AddGrowsByOne) {
  CMessageCatalog catalog;
  catalog.Add("x");
  catalog.Add("y");
  EXPECT_EQ(2, catalog.GetCount());
  EXPECT_STREQ("y", catalog.GetText(1).text());
}

TEST(CatalogLoad, FilesOnDisk) {
  std::string dir = ScratchDir("catalog_files");
  CMessageCatalog catalog;
  EXPECT_EQ(CATALOG_CANNOT_OPEN, catalog.LoadFile((dir + "/missing.txt").c_str()));
  WriteFileBytes(dir + "/empty.txt", "");
  EXPECT_EQ(0, catalog.LoadFile((dir + "/empty.txt").c_str()));
  EXPECT_EQ(2, catalog.GetCount());
  WriteFileBytes(dir + "/bad.txt", "fine\n\xC3");
  EXPECT_EQ(CATALOG_BAD_UTF8, catalog.LoadFile((dir + "/bad.txt").c_str()));
  // A directory opens but cannot be read as a file.
  EXPECT_NE(0, catalog.LoadFile(dir.c_str()));
}

TEST(CatalogLoad, TheProgramCatalogueHasFiftyTextsOfTheRequiredForms) {
  CMessageCatalog catalog;
  ASSERT_EQ(0, catalog.LoadFile(MOX_APP_CATALOGUE));
  ASSERT_EQ(51, catalog.GetCount());  // fifty lines and the appended empty text
  // 5: the digit-group size, a decimal number.
  EXPECT_GT(FX::FXIntVal(catalog.GetText(5), 10), 0);
  // 7: a strftime format.
  EXPECT_GE(catalog.GetText(7).find('%'), 0);
  // 18: a pattern list, one "Name (patterns)" per line.
  EXPECT_GE(catalog.GetText(18).find("(*)"), 0);
  // 37-40: the path goes where "%0" is.
  for (int n = 37; n <= 40; ++n) EXPECT_GE(catalog.GetText(n).find("%0"), 0) << n;
  // Every text the program shows is written (26 is unused).
  for (int n = 0; n < 50; ++n) {
    if (n == 26) continue;
    EXPECT_FALSE(catalog.GetText(n).empty()) << n;
  }
}

// Scanning resumes after the inserted text, so "X" to "XX" does not loop; "aaa" matches "aa" once
// from the left; an empty pattern leaves the string unchanged.
TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanning) {
  FX::FXString s("aXbXc");
  ReplaceAll(s, "X", "XX");
  EXPECT_STREQ("aXXbXXc", s.text());
  FX::FXString t("aaa");
  ReplaceAll(t, "aa", "b");
  EXPECT_STREQ("ba", t.text());
  FX::FXString u("abc");
  ReplaceAll(u, "", "z");
  EXPECT_STREQ("abc", u.text());
}

TEST(ComposeCatalogMessage, ReplacesOnlyTheFirstPlaceholderAndKeepsPercentSigns) {
  ASSERT_EQ(0, g_messageCatalog.LoadText("x\nA %0 B %0\nno placeholder", 29));
  FX::FXString arg("50%d %s %0");
  // Only the first "%0" in the text is replaced, and the inserted argument is not rescanned, so
  // its "%0" and printf-style signs stay literal.
  EXPECT_STREQ("A 50%d %s %0 B %0", ComposeCatalogMessage(1, &arg).text());
  EXPECT_STREQ("A %0 B %0", ComposeCatalogMessage(1, nullptr).text());
  EXPECT_STREQ("no placeholder", ComposeCatalogMessage(2, &arg).text());
  // Clearing the global catalogue keeps these texts from reaching later tests.
  g_messageCatalog.Clear();
}
}  // namespace
