/*
 * Checks path handling in support/text_path: PathNormalize against a generated table, kept forms,
 * drive prefixes, UTF-16 and buffer capacity; PathResolve and its C-string front end joining a
 * name to a base file's directory; and Utf8PathMakeRelative building the route from one file to
 * another. The Normalize helper re-encodes the separator into a scratch view, normalises into a
 * buffer with one guard byte past its capacity, and turns a false result into "FAIL" so that
 * expectations can be tabulated as strings. Le widens ASCII to UTF-16LE for the encoded cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/memory.h"
#include "support/test_seams.h"
#include "support/text_path.h"
#include "support/text_search.h"

namespace {

// Appends a zero byte after each ASCII character, so "a/" becomes the four bytes a, 0, /, 0.
std::string Le(const std::string& ascii) {
  std::string r;
  for (char c : ascii) {
    r += c;
    r += '\0';
  }
  return r;
}

// Normalises into a buffer of the given capacity; "FAIL" when it gives false.
std::string Normalize(const std::string& path, const char* sep = "/", TextEncoding enc = ENC_UTF8,
                      uint32_t capacity = 256) {
  std::vector<char> src(path.begin(), path.end());
  // The extra '#' after the capacity must still be there once the call returns, which shows that
  // PathNormalize wrote only within the capacity it was given.
  std::vector<char> mem(capacity + 1, '#');
  TextBuffer out;
  TextBufferInit(&out, mem.data(), 0, capacity);
  TextView sepView;
  char scratch[4];
  // For UTF-16 the separator is re-encoded into scratch at two bytes per character, so four bytes
  // hold a separator of up to two ASCII characters.
  TextViewFromLiteral(&sepView, scratch, sep, enc);
  bool ok = PathNormalize(MakeTextView(src.data(), uint32_t(src.size())), &out, sepView, enc);
  EXPECT_EQ(mem[capacity], '#');
  return ok ? std::string(out.data, out.length) : "FAIL";
}

}  // namespace

// posixpath.normpath as the oracle (gen_path_cases.py).
TEST(PathNormalize, MatchesPosixNormpathTable) {
  std::ifstream in(std::string(MOX_TEST_DATA_DIR) + "/support/path_normalize_cases.txt");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    std::string input = line.substr(0, tab), expect = line.substr(tab + 1);
    EXPECT_EQ(Normalize(input), expect) << input;
    ++n;
  }
  // A missing or unreadable file makes getline fail at once and the loop run zero times, so this
  // count is what stops the test from passing with nothing checked.
  EXPECT_GE(n, 300);
}

TEST(PathNormalize, KeptFormsAndDrivePrefix) {
  struct {
    const char* path;
    const char* sep;
    const char* expect;
  } cases[] = {
      {"a/./b", "/", "a/b"},
      {"a/b/../c", "/", "a/c"},
      {"../a", "/", "../a"},
      {"a/../../b", "/", "../b"},
      {"../../a/../b", "/", "../../b"},
      {"/x/y/../z", "/", "/x/z"},
      {"/../a", "/", "/a"},          // an absolute path stays absolute
      {"/a/../../../b", "/", "/b"},
      {"a/b/..", "/", "a/b/.."},     // the last component is not folded
      {"a/.", "/", "a/."},
      {"a//b", "/", "a//b"},         // doubled separators stay
      {"a/", "/", "a/"},
      {"", "/", ""},
      {"/", "/", "/"},
      {"C:\\a\\..\\..\\b", "\\", "FAIL"},
      {"C:\\a\\.\\b\\..\\c", "\\", "C:\\a\\c"},
      {"C:\\..\\x", "\\", "FAIL"},
      {"C:", "\\", "C:"},            // prefix cut off by the end: copied as it is
      {"a\\.\\b\\..\\c", "\\", "a\\c"},
      {"a/./b/../c", "\\", "a/./b/../c"},
  };
  // FAIL rows are those whose ".." would climb above a drive prefix; with "\\" as the separator,
  // '/' is ordinary text, so the last row comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.path, c.sep), c.expect) << c.path;
}

TEST(PathNormalize, Utf16AndCapacity) {
  // Dots and separators are matched as whole two-byte units, and each result must equal the
  // widened form of the UTF-8 answer.
  EXPECT_EQ(Normalize(Le("a/./b/../c"), "/", ENC_UTF16LE), Le("a/c"));
  EXPECT_EQ(Normalize(Le("/../q"), "/", ENC_UTF16LE), Le("/q"));
  EXPECT_EQ(Normalize(Le("C:\\a\\..\\b"), "\\", ENC_UTF16LE), Le("C:\\b"));
  // "a/c" needs 3 bytes; 2 is too few (the intermediate "a/b/" needs 4).
  EXPECT_EQ(Normalize("a/c", "/", ENC_UTF8, 3), "a/c");
  EXPECT_EQ(Normalize("a/c", "/", ENC_UTF8, 2), "FAIL");
  EXPECT_EQ(Normalize("a/b/../c", "/", ENC_UTF8, 3), "FAIL");
  // Shift-JIS: the trail byte 0x5C of a double-byte character is no separator.
  EXPECT_EQ(Normalize("\x95\x5C\\..\\x", "\\", ENC_SHIFT_JIS), "x");
  char mem[8];
  TextBuffer out;
  TextBufferInit(&out, mem, 0, sizeof mem);
  // The front end treats '/' as the separator, and a leading "./" is dropped even though a
  // trailing "." is kept.
  EXPECT_TRUE(Utf8PathNormalize(Utf8View("./x"), &out));
  EXPECT_EQ(std::string(out.data, out.length), "x");
}

TEST(PathResolve, JoinsToTheBaseDirectory) {
  struct {
    const char* name;
    const char* base;
    const char* expect;
  } cases[] = {
      {"base.vhd", "/images/child.vhd", "/images/base.vhd"},
      {"base.vhd", "child.vhd", "base.vhd"},
      {"../b.vmdk", "/x/y/c.vmdk", "/x/b.vmdk"},
      {"/abs/p.vmdk", "/x/y/c.vmdk", "/abs/p.vmdk"},
      {"/abs/./q/../p.vmdk", "anything", "/abs/p.vmdk"},
      {"../../../etc/p", "/vm/disk.vmdk", "/etc/p"},
      {"sub/p.vdi", "rel/dir/c.vdi", "rel/dir/sub/p.vdi"},
  };
  for (const auto& c : cases) {
    char s[64], o[64];
    TextBuffer scratch, out;
    // Both buffers start with non-zero lengths (5 and 7): the result must replace what out held
    // rather than append to it, and scratch must be empty again when the call returns.
    TextBufferInit(&scratch, s, 5, sizeof s);
    TextBufferInit(&out, o, 7, sizeof o);
    ASSERT_TRUE(PathResolve(Utf8View(c.name), Utf8View(c.base), &scratch, &out)) << c.name;
    EXPECT_EQ(std::string(out.data, out.length), c.expect);
    EXPECT_EQ(scratch.length, 0u);
  }
  char s[8], o[8];
  TextBuffer scratch, out;
  TextBufferInit(&scratch, s, 0, sizeof s);
  TextBufferInit(&out, o, 0, sizeof o);
  // "/dir/name.vmdk" needs 14 bytes, so 8-byte buffers make the resolution report false.
  EXPECT_FALSE(PathResolve(Utf8View("name.vmdk"), Utf8View("/dir/c"), &scratch, &out));
}

TEST(PathResolve, CStringFrontEnd) {
  char out[4096];
  // This front end takes the base path first and the name second, the reverse of PathResolve, and
  // writes a NUL-terminated result.
  ASSERT_TRUE(PathResolveCString("/vm/disk.vmdk", "base.vmdk", out, sizeof out));
  EXPECT_STREQ(out, "/vm/base.vmdk");
  ASSERT_TRUE(PathResolveCString("/vm/disk.vmdk", "/other/base.vmdk", out, sizeof out));
  EXPECT_STREQ(out, "/other/base.vmdk");
  // Exactly the result plus its terminator fits; one byte less does not.
  char small[14];
  // "/vm/base.vmdk" is 13 characters, so it needs 14 bytes with its terminator.
  EXPECT_TRUE(PathResolveCString("/vm/disk.vmdk", "base.vmdk", small, 14));
  EXPECT_STREQ(small, "/vm/base.vmdk");
  EXPECT_FALSE(PathResolveCString("/vm/disk.vmdk", "base.vmdk", small, 13));
  // Setting the test-seam counter makes an allocation inside the front end fail, which must come
  // back as false even though the buffer is large; it is reset to 0 so that later tests are
  // unaffected.
  g_memAllocFailAfter = 1;
  EXPECT_FALSE(PathResolveCString("/vm/disk.vmdk", "base.vmdk", out, sizeof out));
  g_memAllocFailAfter = 0;
}

TEST(PathMakeRelative, CommonPrefixAndParents) {
  struct {
    const char* from;
    const char* to;
    const char* expect;
  } cases[] = {
      {"C:/a/b/c.vmdk", "C:/a/b/d.vmdk", "d.vmdk"},
      {"C:/a/b/c.vmdk", "C:/a/x/d.vmdk", "../x/d.vmdk"},
      {"C:/A/b/c.vmdk", "C:/a/B/d.vmdk", "d.vmdk"},  // ASCII case folded
      {"C:/a/b/c", "C:/d", "../../d"},
      {"C:/c", "C:/x/y/d", "x/y/d"},
  };
  // The result climbs with ".." from the from-file's directory back to the common prefix, then
  // descends along the target; components compare with ASCII folding, so C:/A/b and C:/a/B share
  // both levels.
  for (const auto& c : cases) {
    char o[64];
    TextBuffer out;
    TextBufferInit(&out, o, 0, sizeof o);
    ASSERT_TRUE(Utf8PathMakeRelative(Utf8View(c.from), Utf8View(c.to), &out)) << c.from;
    EXPECT_EQ(std::string(out.data, out.length), c.expect) << c.from;
  }
  char o[3];
  TextBuffer out;
  TextBufferInit(&out, o, 0, sizeof o);
  // "../../d" needs 7 bytes, so a 3-byte buffer makes the call fail.
  EXPECT_FALSE(Utf8PathMakeRelative(Utf8View("C:/a/b/c"), Utf8View("C:/d"), &out));
  // Shorter than the drive prefix: no read beyond the views.
  TextBufferInit(&out, o, 0, sizeof o);
  EXPECT_TRUE(Utf8PathMakeRelative(Utf8View("C"), Utf8View("C:"), &out));
  EXPECT_EQ(out.length, 0u);
}
