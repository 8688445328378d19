#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/format_text.h"

namespace {

std::string Rewrite64(const char* format, uint32_t capacity = 256) {
  char out[512];
  memset(out, '#', sizeof out);
  if (!ExpandFormat64(format, out, capacity)) return "FAIL";
  EXPECT_EQ(out[capacity], '#');
  return out;
}

}  // namespace

TEST(ExpandFormat64, RewritesOnlyW) {
  struct {
    const char* format;
    const char* expect;
  } cases[] = {
      {"no percent at all", "no percent at all"},
      {"", ""},
      {"100%%", "100%%"},
      {"a%%b%wu", "a%%b%llu"},
      {"%wu / %wu", "%llu / %llu"},
      {"%5.2f", "%5.2f"},
      {"%-8s", "%-8s"},
      {"%08wX", "%08llX"},
      {"%qd", "%qd"},      // q is taken as a flag
      {"%q", "FAIL"},      // no conversion character anywhere after it
      {"abc%", "FAIL"},    // a lone '%' at the end
      {"%w", "FAIL"},
      {"%wf", "FAIL"},     // 'w' is for integer conversions only
      {"%n", "FAIL"},      // the formatter must never write through an argument
      {"%5n%d", "FAIL"},
      {"%zu", "%zu"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rewrite64(c.format), c.expect) << c.format;
  // "%llu" plus its terminator needs 5 bytes.
  EXPECT_EQ(Rewrite64("%wu", 5), "%llu");
  EXPECT_EQ(Rewrite64("%wu", 4), "FAIL");
  EXPECT_EQ(Rewrite64("", 0), "FAIL");
}

TEST(RewriteFormatW, RewritesWInsideConversionsOnly) {
  struct {
    const char* format;
    const char* expect;
  } cases[] = {
      {"", ""},
      {"plain w text", "plain w text"},
      {"%wu / %wu", "%llu / %llu"},
      {"%08wX", "%08llX"},
      {"100%% w", "100%% w"},     // "%%" leaves the conversion flag clear
      {"%dw", "%dw"},             // 'd' ends the conversion
      {"%5.2fw%wd", "%5.2fw%lld"},
      {"%w", "%ll"},              // no check of what follows: the old form copies
  };
  for (const auto& c : cases) {
    char out[64];
    memset(out, '#', sizeof out);
    ASSERT_TRUE(RewriteFormatW(c.format, out, sizeof out)) << c.format;
    EXPECT_STREQ(out, c.expect) << c.format;
  }
  // Bounded by the capacity: "%llu" and its terminator need 5 bytes.
  char out[8];
  memset(out, '#', sizeof out);
  EXPECT_TRUE(RewriteFormatW("%wu", out, 5));
  EXPECT_STREQ(out, "%llu");
  memset(out, '#', sizeof out);
  EXPECT_FALSE(RewriteFormatW("%wu", out, 4));
  EXPECT_EQ(out[4], '#');             // nothing written past the capacity
  EXPECT_STREQ(out, "%ll");           // cut before the "u" that did not fit, terminated
  EXPECT_FALSE(RewriteFormatW("a", out, 0));
  EXPECT_EQ(out[0], '%');
}

TEST(ExpandFormat, CountedText) {
  char out[128];
  ASSERT_TRUE(ExpandFormat(out, sizeof out, "[%t]", "50%", uint32_t(3)));
  EXPECT_STREQ(out, "[%.0s%.0s50%%]");
  // Arguments before the counted text are passed over by their types.
  ASSERT_TRUE(ExpandFormat(out, sizeof out, "%d %5.1f %s %wu %t!", 1, 2.5, "s", uint64_t(7), "xy", uint32_t(1)));
  EXPECT_STREQ(out, "%d %5.1f %s %llu %.0s%.0sx!");
  ASSERT_TRUE(ExpandFormat(out, sizeof out, "%*d%-4t", 5, 42, "abc", uint32_t(3)));
  EXPECT_STREQ(out, "%*d%-4.0s%.0sabc");
  EXPECT_FALSE(ExpandFormat(out, 12, "[%t]", "50%", uint32_t(3)));  // 15 bytes needed
}

// snprintf on the standard form of each format is the oracle.
#define EXPECT_FORMAT(stdFormat, dialectFormat, ...)                               \
  do {                                                                             \
    char got[256], want[256];                                                      \
    int n = FormatText(got, sizeof got, dialectFormat, __VA_ARGS__);               \
    int m = snprintf(want, sizeof want, stdFormat, __VA_ARGS__);                   \
    EXPECT_EQ(n, m) << dialectFormat;                                              \
    EXPECT_STREQ(got, want) << dialectFormat;                                      \
  } while (0)

TEST(FormatText, MatchesSnprintf) {
  EXPECT_FORMAT("%llu", "%wu", (unsigned long long)UINT64_MAX);
  EXPECT_FORMAT("%llu / %llu", "%wu / %wu", (unsigned long long)4096, (unsigned long long)1ull << 40);
  EXPECT_FORMAT("%lld|%llx|%016llX", "%wd|%wx|%016wX", (long long)-5, (unsigned long long)0xABCDEF0123ull,
                (unsigned long long)0x1234ull);
  EXPECT_FORMAT("%-8s|%5.2f|%c|%%|%d", "%-8s|%5.2f|%c|%%|%d", "abc", 3.14159, 'Z', -17);
  EXPECT_FORMAT("%Lf %llu", "%Lf %wu", (long double)1.5, (unsigned long long)9);
  EXPECT_FORMAT("%*d|%llu", "%*d|%wu", 6, 42, (unsigned long long)3);
  EXPECT_FORMAT("%p", "%p", (void*)0x1234);
}

TEST(FormatText, CountedTextOutput) {
  char got[64];
  EXPECT_EQ(FormatText(got, sizeof got, "[%s %d %t] %wu", "x", 7, "50%d", uint32_t(3), uint64_t(9)), 11);
  EXPECT_STREQ(got, "[x 7 50%] 9");
  // Only the counted bytes are used: the text need not be terminated.
  const char name[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(FormatText(got, sizeof got, "<%t>", name, uint32_t(2)), 4);
  EXPECT_STREQ(got, "<ab>");
  // A '%' in the text is printed as it is, never read as a conversion.
  EXPECT_EQ(FormatText(got, sizeof got, "%t|%d", "%s%n", uint32_t(4), 5), 6);
  EXPECT_STREQ(got, "%s%n|5");
  // Flags and width pad an empty text before the counted one.
  EXPECT_EQ(FormatText(got, sizeof got, "[%3t][%*t][%-2t]", "a", uint32_t(1), 2, "b", uint32_t(1), "c", uint32_t(1)),
            16);
  EXPECT_STREQ(got, "[   a][  b][  c]");
}

TEST(FormatText, Failures) {
  char got[8];
  EXPECT_EQ(FormatText(got, sizeof got, "%q", 1), -1);
  // The destination size is honoured: a cut text is terminated and reported.
  EXPECT_EQ(FormatText(got, sizeof got, "%wu", uint64_t(123456789012ull)), -1);
  EXPECT_STREQ(got, "1234567");
  EXPECT_EQ(FormatText(got, sizeof got, "%wu", uint64_t(1234567)), 7);
  // A rewritten format longer than the rewrite buffer fails.
  std::string longFormat(FORMAT_TEXT_BUFFER_SIZE, 'x');
  char big[FORMAT_TEXT_BUFFER_SIZE + 16];
  EXPECT_EQ(FormatText(big, sizeof big, longFormat.c_str(), 0), -1);
  longFormat.pop_back();
  EXPECT_EQ(FormatText(big, sizeof big, longFormat.c_str(), 0), int(FORMAT_TEXT_BUFFER_SIZE - 1));
  // A counted text that does not fit is cut and reported.
  EXPECT_EQ(FormatText(got, sizeof got, "ab%t", "cdefghij", uint32_t(8)), -1);
  EXPECT_EQ(FormatText(got, sizeof got, "ab%.3t", "cd", uint32_t(2)), -1);  // no precision
  EXPECT_EQ(FormatText(got, 0, "x", 0), -1);
}
