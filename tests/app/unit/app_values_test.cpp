// Values the windows compute without a display: number fields, size texts, the raw
// geometry defaults, the font file and the list's sort orders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialog_base.h"
#include "app/mox_main.h"
#include "app/open_road.h"
#include "app_test_support.h"

namespace {
// Checks helpers the windows use without a display: the unsigned number parser, digit grouping of
// sizes, the raw image geometry defaults, the length-prefixed font file, and the comparators that
// order list rows and tree items. The table tests start each case from a sentinel, so a rejected
// text can be told apart from one that wrote a value. The sort tests wrap fake entries in list
// tags, hang each tag on an icon item, and sort the items with std::stable_sort through the
// comparator under test.
struct NumberCase {
  const char* text;
  bool ok;
  FX::FXuint value;
};

TEST(ParseUInt32Text, DigitsOnlyAndNoWrapAround) {
  const NumberCase cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"  42\t", true, 42},
      {"4294967294", true, 4294967294u},
      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0},
      {"4294967808", false, 0},  // 2^32 + 512 must not become 512
      {"99999999999999999999", false, 0},
      {"-5", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"12abc", false, 0},
      {"1 2", false, 0},
      {"0x10", false, 0},
  };
  for (const NumberCase& c : cases) {
    // 77 is a sentinel: a rejected text must leave the output as it was, and the second
    // expectation checks that.
    FX::FXuint value = 77;
    EXPECT_EQ(c.ok, ParseUInt32Text(c.text, &value)) << c.text;
    EXPECT_EQ(c.ok ? c.value : 77u, value) << c.text;
  }
}

TEST(FormatGroupedSize, GroupsFromTheRight) {
  EXPECT_STREQ("0", FormatGroupedSize(0, ",", 3).text());
  EXPECT_STREQ("999", FormatGroupedSize(999, ",", 3).text());
  EXPECT_STREQ("1,000", FormatGroupedSize(1000, ",", 3).text());
  EXPECT_STREQ("1,234,567", FormatGroupedSize(1234567, ",", 3).text());
  // With a group size of 4 only the rightmost four digits form a group, so 1234567 becomes "123"
  // and "4567".
  EXPECT_STREQ("123,4567", FormatGroupedSize(1234567, ",", 4).text());
  EXPECT_STREQ("1.2.3", FormatGroupedSize(123, ".", 1).text());
  // ~0ULL is the largest 64-bit value, twenty digits, which gives seven groups and six separators.
  EXPECT_STREQ("18 446 744 073 709 551 615", FormatGroupedSize(~0ULL, " ", 3).text());
  // 0 (an empty or non-numeric catalogue text) and negative sizes never group.
  EXPECT_STREQ("1234567", FormatGroupedSize(1234567, ",", 0).text());
  EXPECT_STREQ("1234567", FormatGroupedSize(1234567, ",", -1).text());
  // The separator is whatever string is passed, so a quote works as well as a comma.
  EXPECT_STREQ("1'234", FormatGroupedSize(1234, "'", 3).text());
}

TEST(RawGeometryDefaults, SectorCountIsClampedNotWrapped) {
  uint32_t offset = 7;
  ImageGeometry g = {};
  // 10485760 bytes / 512 = 20480 sectors, and the offset is reset from 7 to 0.
  RawGeometryDefaults(10485760, &offset, &g);
  EXPECT_EQ(0u, offset);
  EXPECT_EQ(20480u, g.totalSectors);
  EXPECT_EQ(16u, g.heads);
  EXPECT_EQ(63u, g.sectorsPerTrack);
  EXPECT_EQ(512u, g.bytesPerSector);
  // 2^41 bytes / 512 = 2^32 sectors, one more than 32 bits hold, so the count is clamped to
  // 0xFFFFFFFF instead of wrapping to 0.
  RawGeometryDefaults(2ULL << 40, &offset, &g);  // 2 TiB: 2^32 sectors
  EXPECT_EQ(0xFFFFFFFFu, g.totalSectors);
  RawGeometryDefaults(5ULL << 40, &offset, &g);
  EXPECT_EQ(0xFFFFFFFFu, g.totalSectors);
  // (2^41 - 512) / 512 = 2^32 - 1, the largest count that fits, so here the clamp and the exact
  // value are the same.
  RawGeometryDefaults((2ULL << 40) - 512, &offset, &g);
  EXPECT_EQ(0xFFFFFFFFu, g.totalSectors);
}

// Builds the expected file: a 32-bit length in the host's byte order, followed by the text with no
// terminator.
std::string FontFile(int32_t length, const std::string& text) {
  std::string bytes(reinterpret_cast<const char*>(&length), sizeof length);
  return bytes + text;
}

TEST(FontFile, WrittenAndReadBack) {
  std::string dir = ScratchDir("font_file");
  std::string path = dir + "/.moxfont";
  const std::string font = "DejaVu Sans,120,bold,italic,normal,iso8859-1,0";
  ASSERT_TRUE(WriteFontFile(path.c_str(), font.c_str()));
  // The written file must hold exactly the length prefix and the description bytes, and nothing
  // more.
  EXPECT_EQ(FontFile(int32_t(font.size()), font), ReadFileBytes(path));
  FX::FXString description;
  ASSERT_TRUE(ReadFontFile(path.c_str(), &description));
  EXPECT_STREQ("DejaVu Sans,120,bold,italic,normal,iso8859-1,0", description.text());
}

TEST(FontFile, DamagedLengthsKeepTheDefaultFont) {
  std::string dir = ScratchDir("font_file_damaged");
  std::string path = dir + "/.moxfont";
  const std::string good = "Sans,90";
  // Each file is damaged in a different way; every one must make ReadFontFile fail and leave the
  // output string unchanged.
  const std::vector<std::string> files = {
      FontFile(-1, good),
      FontFile(INT32_MIN, good),
      FontFile(0x7FFFFFFF, good),      // would ask for 2 GiB
      FontFile(8, good),               // one byte more than the file holds
      FontFile(0, ""),                 // nothing to use
      FontFile(5000, std::string(5000, 'a')),  // no description is this long
      std::string("\x07\x00", 2),      // the length itself is cut off
      "",
  };
  for (size_t i = 0; i < files.size(); ++i) {
    WriteFileBytes(path, files[i]);
    FX::FXString description("untouched");
    EXPECT_FALSE(ReadFontFile(path.c_str(), &description)) << i;
    EXPECT_STREQ("untouched", description.text()) << i;
  }
  FX::FXString unused;
  EXPECT_FALSE(ReadFontFile((dir + "/missing").c_str(), &unused));
  // The length 7 matches "Sans,90" exactly, so the bytes after it are not part of the description.
  WriteFileBytes(path, FontFile(7, good) + "trailing bytes are ignored");
  FX::FXString description;
  EXPECT_TRUE(ReadFontFile(path.c_str(), &description));
  EXPECT_STREQ("Sans,90", description.text());
}

// Rows with tags over fake entries, sorted with the list's comparators.
class ListOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    // beta.txt's time lies past 2038-01-19 03:14:07 UTC (2038-07-01), gamma.bin's on it.
    nodes_ = {FakeNode::Sized("beta.txt", 500, 2161598400),  FakeNode::Sized("Alpha.txt", 1000, 100),
              FakeNode::Dir("zeta", {}, 50),                  FakeNode::Dir("Docs", {}, 400),
              FakeNode::Sized("gamma.bin", 500, 2147483647),  FakeNode::Sized("delta", 2000000000000ULL, 100)};
    for (size_t i = 0; i < nodes_.size(); ++i) {
      CMoxEntryPtr entry(new FakeEntry(nodes_[i].get(), int(i)));
      // Each item keeps a raw pointer to its tag as its data, and the comparators reach the entry
      // through that tag.
      tags_.push_back(std::make_shared<CMoxMain::CListTag>(entry, nullptr));
      items_.push_back(std::make_shared<FXIconItemEx>(entry->GetName(), nullptr, nullptr, tags_.back().get()));
    }
  }
  std::vector<std::string> Sorted(FX::FXIconListSortFunc compare) {
    std::vector<FXIconItemEx*> rows;
    for (auto& i : items_) rows.push_back(i.get());
    // The comparators return negative, zero or positive; the lambda turns that into the strict
    // less-than that std::stable_sort needs.
    std::stable_sort(rows.begin(), rows.end(), [compare](FXIconItemEx* a, FXIconItemEx* b) { return compare(a, b) < 0; });
    std::vector<std::string> names;
    for (FXIconItemEx* r : rows) names.push_back(r->getText().text());
    return names;
  }
  // Members are destroyed in reverse order, so items go first, then tags, then the nodes that each
  // FakeEntry points at without owning them.
  std::vector<std::shared_ptr<FakeNode>> nodes_;
  std::vector<std::shared_ptr<CMoxMain::CListTag>> tags_;
  std::vector<std::shared_ptr<FXIconItemEx>> items_;
};

TEST_F(ListOrder, EverySortMode) {
  typedef std::vector<std::string> Names;
  // Directories come before files, and names compare without case, so "Alpha.txt" precedes
  // "beta.txt". The reverse order flips the whole list, directories included.
  EXPECT_EQ((Names{"Docs", "zeta", "Alpha.txt", "beta.txt", "delta", "gamma.bin"}), Sorted(CompareByName));
  EXPECT_EQ((Names{"gamma.bin", "delta", "beta.txt", "Alpha.txt", "zeta", "Docs"}), Sorted(CompareByNameReverse));
  // Directories by name; files by size (64-bit), equal sizes by name.
  EXPECT_EQ((Names{"Docs", "zeta", "beta.txt", "gamma.bin", "Alpha.txt", "delta"}), Sorted(CompareBySize));
  // beta.txt and gamma.bin are both 500 bytes and tie by name, while delta's 2000000000000 bytes
  // do not fit in 32 bits.
  EXPECT_EQ((Names{"delta", "Alpha.txt", "gamma.bin", "beta.txt", "zeta", "Docs"}), Sorted(CompareBySizeReverse));
  // Directories by time too (64-bit); equal times by name.
  EXPECT_EQ((Names{"zeta", "Docs", "Alpha.txt", "delta", "gamma.bin", "beta.txt"}), Sorted(CompareByTime));
  // Alpha.txt and delta share the time 100 and tie by name; beta.txt sorts after gamma.bin only if
  // times compare beyond 32 bits.
  EXPECT_EQ((Names{"beta.txt", "gamma.bin", "delta", "Alpha.txt", "Docs", "zeta"}), Sorted(CompareByTimeReverse));
}

// A row compared with itself gives 0. An item without a tag sorts after a tagged row, whichever
// comparator is used and whichever side the untagged item is on.
TEST_F(ListOrder, EqualRowsCompareEqual) {
  EXPECT_EQ(0, CompareByName(items_[0].get(), items_[0].get()));
  EXPECT_EQ(0, CompareBySize(items_[1].get(), items_[1].get()));
  FXIconItemEx untagged("x");
  EXPECT_GT(CompareByName(&untagged, items_[0].get()), 0);
  EXPECT_LT(CompareByTime(items_[0].get(), &untagged), 0);
}

// Roots come before subdirectories. Roots order by start sector, so 63 precedes 2048 whatever
// their names; subdirectory names compare without case, so "docs" equals "DOCS"; an item with no
// tag sorts last. All four tags share one node and have no stats.
TEST(TreeOrder, RootsByStartSectorThenNamesWithoutCase) {
  FakeNode n;
  n.directory = true;
  auto tag = [&](const char* name, bool root, FX::FXuint start) {
    return std::make_shared<CMoxMain::CTreeTag>(
        boost::shared_ptr<CMoxDirectory>(new FakeDirectory(&n, name, root, start, nullptr)));
  };
  auto rootLate = tag("A-late", true, 2048), rootEarly = tag("Z-early", true, 63), sub = tag("docs", false, 0),
       sub2 = tag("DOCS", false, 0);
  FX::FXTreeItem late("A", nullptr, nullptr, rootLate.get()), early("Z", nullptr, nullptr, rootEarly.get()),
      docs("d", nullptr, nullptr, sub.get()), docs2("D", nullptr, nullptr, sub2.get()),
      placeholder("aaaaaaaaaaa");
  EXPECT_LT(CompareTreeItems(&early, &late), 0);
  EXPECT_GT(CompareTreeItems(&late, &early), 0);
  EXPECT_LT(CompareTreeItems(&late, &docs), 0);
  EXPECT_GT(CompareTreeItems(&docs, &early), 0);
  EXPECT_EQ(0, CompareTreeItems(&docs, &docs2));
  EXPECT_GT(CompareTreeItems(&placeholder, &docs), 0);
}
}  // namespace
