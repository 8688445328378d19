// VirtualBox registries and machine files: the disk lists of the three layouts,
// locations resolved against the file's folder, the size and tag bounds,
// damaged files, and the open of a chosen disk with its VDI ancestors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "app/mox_directory.h"
#include "app/vbox_registry.h"
#include "support/memory.h"
#include "support/test_seams.h"

namespace fs = std::filesystem;

namespace {
// Lists are compared whole with ==, so order, path and parent index all count; a parent index of
// -1 marks a disk with no parent in every expectation below.
typedef std::vector<std::pair<std::string, int>> Disks;  // path, parent index

// Each test gets its own folder, emptied first, so files left by an earlier run cannot change the
// result; without this, the mkfifo calls below would fail on a FIFO that already exists.
std::string Scratch(const std::string& name) {
  std::string dir = std::string(MOX_TEST_TMP_DIR) + "/vbox/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Truncating matters because several tests rewrite the same r.xml or VirtualBox.xml: a shorter
// case must not keep the tail of a longer one. Binary mode keeps CR LF exactly as written.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Copies each path and parent index out of the list, so the result stays valid after
// ClearDiskEntryList frees the entries. An empty list gives an empty Disks.
Disks ListOf(const VirtualBoxDiskList& list) {
  Disks disks;
  for (uint32_t i = 0; i < list.count; ++i) disks.emplace_back(list.items[i]->path, list.items[i]->parentIndex);
  return disks;
}

// Reads path into a fresh list; the disks, or nothing with *ok false.
Disks Read(const std::string& path, bool* ok) {
  // Starts with no items, no count and no room, as every caller here does.
  VirtualBoxDiskList list = {nullptr, 0, 0};
  *ok = ReadVirtualBoxRegistry(path.c_str(), &list);
  // The list is copied even after a failed read, so a failure that left entries behind would show
  // up against the empty expectation of a failing case.
  Disks disks = ListOf(list);
  // Cleared on every path, so each call frees whatever the read allocated.
  ClearDiskEntryList(&list);
  return disks;
}

// Wraps the given disk elements in the VirtualBox, Global, MediaRegistry and HardDisks chain; an
// empty string gives a valid disk list with no disks.
std::string NewLayout(const std::string& disks) {
  return "<?xml version=\"1.0\"?>\n<VirtualBox xmlns=\"http://www.virtualbox.org/\" version=\"1.12-linux\">\n"
         "  <Global>\n    <MediaRegistry>\n      <HardDisks>\n" +
         disks + "      </HardDisks>\n    </MediaRegistry>\n  </Global>\n</VirtualBox>\n";
}

// Resolved with realpath because the paths the test compares are resolved too; if realpath fails,
// the folder is used as named.
std::string FixtureFolder() {
  char resolved[PATH_MAX];
  std::string dir = std::string(MOX_FIXTURES_DIR) + "/containers";
  return realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
}

// --- The fixture files ---------------------------------------------------------------------------

struct FixtureCase {
  // A registry or machine file in the fixture folder.
  const char* file;
  std::vector<std::pair<const char*, int>> disks;  // names in the fixture folder
};

TEST(VirtualBoxRegistry, FixtureFilesListTheirDisksInDialogOrder) {
  // Each parent index points into the same list: vmdk-child's parent is index 1 (vmdk-sparse) in
  // the two registries and index 0 in the machine file.
  const FixtureCase cases[] = {
      {"VirtualBox.xml",
       {{"vdi-dynamic.vdi", -1}, {"vmdk-sparse.vmdk", -1}, {"vmdk-child.vmdk", 1}, {"vdi-static.vdi", -1}}},
      {"VirtualBox-old.xml", {{"vdi-static.vdi", -1}, {"vmdk-sparse.vmdk", -1}, {"vmdk-child.vmdk", 1}}},
      {"fixture-machine.vbox", {{"vmdk-sparse.vmdk", -1}, {"vmdk-child.vmdk", 0}, {"vdi-dynamic.vdi", -1}}},
  };
  const std::string folder = FixtureFolder();
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    Disks expected;
    // Expected paths are built on the resolved fixture folder.
    for (const auto& d : c.disks) expected.emplace_back(folder + "/" + d.first, d.second);
    bool ok = false;
    // The registry is named through a path with ".." in it: the disk paths come out
    // normalised. Compare them resolved, as the fixture folder may be reached by a link.
    Disks got = Read(std::string(MOX_FIXTURES_DIR) + "/containers/" + c.file, &ok);
    // Rewrites every read path with its folder resolved, so it can be compared with the
    // expectation.
    for (auto& d : got) {
      // Resolve the folder only: some disks are stored compressed, so the file may not exist.
      char resolved[PATH_MAX];
      // Checked before resolving: the reader itself must have removed every "..", not realpath.
      EXPECT_EQ(d.first.find(".."), std::string::npos) << d.first;
      // substr(slash) keeps the leading '/', so the resolved folder and the file name join
      // correctly; a path without a slash, or whose folder does not resolve, is compared as read.
      size_t slash = d.first.rfind('/');
      if (slash != std::string::npos && realpath(d.first.substr(0, slash).c_str(), resolved))
        d.first = std::string(resolved) + d.first.substr(slash);
    }
    // The order matters: the disks must come out in the order the dialog lists them.
    EXPECT_EQ(expected, got);
    EXPECT_TRUE(ok);
  }
}

// --- Hand-written registries ---------------------------------------------------------------------

struct RegistryCase {
  const char* name;
  std::string xml;
  bool ok;
  Disks disks;  // "@" stands for the registry's folder, "^" for the folder above it
};

TEST(VirtualBoxRegistry, LayoutsChainsAndLocations) {
  // 5000 characters, used below to make a location longer than an entry can hold.
  const std::string longName(5000, 'n');
  // Every case whose ok is false expects an empty list: a failed read must not leave part of the
  // disks in the list.
  const RegistryCase cases[] = {
      {"new layout chain, relative and nested folders",
       NewLayout("<HardDisk location=\"A.vdi\"><HardDisk location=\"snap/B.vdi\">"
                 "<HardDisk location=\"snap/./x/../C.vdi\"/></HardDisk></HardDisk>"
                 "<HardDisk location=\"../up/D.vdi\"/>"),
       true,
       {{"@/A.vdi", -1}, {"@/snap/B.vdi", 0}, {"@/snap/C.vdi", 1}, {"^/up/D.vdi", -1}}},
      {"absolute locations are only normalised",
       NewLayout("<HardDisk location=\"/vm/a/../disk.vdi\"/><HardDisk location=\"//srv//x.vdi\"/>"), true,
       {{"/vm/disk.vdi", -1}, {"//srv//x.vdi", -1}}},
      {"a drive letter or backslashes are a relative name",
       NewLayout("<HardDisk location=\"C:\\VMs\\w.vdi\"/>"), true, {{"@/C:\\VMs\\w.vdi", -1}}},
      {"only the first nested disk is followed",
       NewLayout("<HardDisk location=\"base.vdi\"><HardDisk location=\"one.vdi\"><HardDisk location=\"deep.vdi\"/>"
                 "</HardDisk><HardDisk location=\"two.vdi\"/></HardDisk>"),
       true, {{"@/base.vdi", -1}, {"@/one.vdi", 0}, {"@/deep.vdi", 1}}},
      {"entities and other attributes",
       NewLayout("<HardDisk uuid=\"{1}\" location=\"a&amp;b &#x41;.vdi\" format=\"VDI\"/>"), true,
       {{"@/a&b A.vdi", -1}}},
      {"old layout with DiffHardDisk chains",
       "<VirtualBox><Global><DiskRegistry><HardDisks>"
       "<HardDisk><VirtualDiskImage filePath=\"o.vdi\"/><DiffHardDisk><VirtualDiskImage filePath=\"Snapshots/d1.vdi\"/>"
       "<DiffHardDisk><VirtualDiskImage filePath=\"Snapshots/d2.vdi\"/></DiffHardDisk></DiffHardDisk>"
       "<HardDisk><VirtualDiskImage filePath=\"ignored.vdi\"/></HardDisk></HardDisk>"
       "<HardDisk><VirtualDiskImage filePath=\"/abs/p.vdi\"/></HardDisk>"
       "</HardDisks></DiskRegistry></Global></VirtualBox>",
       true,
       {{"@/o.vdi", -1}, {"@/Snapshots/d1.vdi", 0}, {"@/Snapshots/d2.vdi", 1}, {"/abs/p.vdi", -1}}},
      {"the old layout wins over the new one",
       "<VirtualBox><Global><MediaRegistry><HardDisks><HardDisk location=\"new.vdi\"/></HardDisks></MediaRegistry>"
       "<DiskRegistry><HardDisks><HardDisk><VirtualDiskImage filePath=\"old.vdi\"/></HardDisk></HardDisks>"
       "</DiskRegistry></Global></VirtualBox>",
       true, {{"@/old.vdi", -1}}},
      {"a machine file",
       "<VirtualBox><Machine name=\"m\"><MediaRegistry><HardDisks><HardDisk location=\"m.vdi\"/></HardDisks>"
       "</MediaRegistry></Machine></VirtualBox>",
       true, {{"@/m.vdi", -1}}},
      {"other elements among the disks are skipped",
       NewLayout("<!-- c --><Other location=\"x.vdi\"/><HardDisk location=\"y.vdi\"/>text"), true,
       {{"@/y.vdi", -1}}},
      {"CR LF line ends", "<VirtualBox>\r\n<Global>\r\n<MediaRegistry>\r\n<HardDisks>\r\n<HardDisk location=\"z.vdi\"/>"
                          "\r\n</HardDisks></MediaRegistry></Global></VirtualBox>\r\n",
       true, {{"@/z.vdi", -1}}},
      {"a disk list without disks", NewLayout(""), true, {}},
      {"a disk without its location", NewLayout("<HardDisk location=\"a.vdi\"/><HardDisk format=\"VDI\"/>"), false,
       {}},
      {"a nested disk without its location",
       NewLayout("<HardDisk location=\"a.vdi\"><HardDisk format=\"VDI\"/></HardDisk>"), false, {}},
      {"old layout without VirtualDiskImage",
       "<VirtualBox><Global><DiskRegistry><HardDisks><HardDisk/></HardDisks></DiskRegistry></Global></VirtualBox>",
       false, {}},
      {"old layout without filePath",
       "<VirtualBox><Global><DiskRegistry><HardDisks><HardDisk><VirtualDiskImage path=\"x\"/></HardDisk>"
       "</HardDisks></DiskRegistry></Global></VirtualBox>",
       false, {}},
      {"a path too long for an entry", NewLayout("<HardDisk location=\"" + longName + "\"/>"), false, {}},
      {"no disk list element", "<VirtualBox><Global><MediaRegistry/></Global></VirtualBox>", false, {}},
      {"another document element", "<Parallels_disk_image><HardDisks/></Parallels_disk_image>", false, {}},
      {"the elements one level too high", "<Global><MediaRegistry><HardDisks/></MediaRegistry></Global>", false, {}},
      {"malformed XML", "<VirtualBox><Global><MediaRegistry><HardDisks><HardDisk location=\"a.vdi\">", false, {}},
      {"mismatched end tag",
       "<VirtualBox><Global><MediaRegistry><HardDisks></Global></MediaRegistry></HardDisks></VirtualBox>", false,
       {}},
      {"not XML at all", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\0'), false, {}},
      {"an empty file", "", false, {}},
  };
  // All cases share one folder and one file name, so each case overwrites the last.
  const std::string dir = Scratch("layouts");
  for (const RegistryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/VirtualBox.xml";
    WriteFile(path, c.xml);
    Disks expected;
    for (const auto& d : c.disks) {
      std::string p = d.first;
      // For example, "@/snap/B.vdi" becomes the scratch folder followed by "/snap/B.vdi".
      if (p[0] == '@') p = dir + p.substr(1);
      // With the scratch folder .../vbox/layouts, "^/up/D.vdi" becomes .../vbox/up/D.vdi, which is
      // "../up/D.vdi" normalised.
      if (p[0] == '^') p = fs::path(dir).parent_path().string() + p.substr(1);
      expected.emplace_back(p, d.second);
    }
    // Preset so that the comparison below checks what the read stored.
    bool ok = false;
    EXPECT_EQ(expected, Read(path, &ok));
    EXPECT_EQ(c.ok, ok);
  }
}

// A registry named without a folder gives disk paths that stay relative and are only normalised:
// "sub/../b.vdi" becomes "b.vdi".
TEST(VirtualBoxRegistry, RegistryNamedWithoutFolderResolvesAgainstTheWorkingFolder) {
  const std::string dir = Scratch("cwd");
  WriteFile(dir + "/r.xml", NewLayout("<HardDisk location=\"a.vdi\"/><HardDisk location=\"sub/../b.vdi\"/>"));
  char old[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  // The read must run inside the scratch folder for "r.xml" to name the file written there.
  ASSERT_EQ(0, chdir(dir.c_str()));
  bool ok = false;
  Disks disks = Read("r.xml", &ok);
  // Restored straight after the read, before any expectation, so later tests run in the original
  // working folder.
  ASSERT_EQ(0, chdir(old));
  EXPECT_TRUE(ok);
  EXPECT_EQ((Disks{{"a.vdi", -1}, {"b.vdi", -1}}), disks);
}

TEST(VirtualBoxRegistry, AFailedReadLeavesTheListAsItWas) {
  const std::string dir = Scratch("keep");
  WriteFile(dir + "/good.xml", NewLayout("<HardDisk location=\"a.vdi\"/>"));
  WriteFile(dir + "/bad.xml", NewLayout("<HardDisk/>"));
  VirtualBoxDiskList list = {nullptr, 0, 0};
  ASSERT_TRUE(ReadVirtualBoxRegistry((dir + "/good.xml").c_str(), &list));
  // Both a damaged file and a missing file must fail without touching what good.xml put in the
  // list.
  EXPECT_FALSE(ReadVirtualBoxRegistry((dir + "/bad.xml").c_str(), &list));
  EXPECT_FALSE(ReadVirtualBoxRegistry((dir + "/missing.xml").c_str(), &list));
  // The one disk from good.xml is still there after the two failed reads.
  EXPECT_EQ((Disks{{dir + "/a.vdi", -1}}), ListOf(list));
  // A successful read replaces what the list held.
  WriteFile(dir + "/other.xml", NewLayout("<HardDisk location=\"b.vdi\"/><HardDisk location=\"c.vdi\"/>"));
  // Reading into a list that already holds a disk replaces it instead of appending.
  ASSERT_TRUE(ReadVirtualBoxRegistry((dir + "/other.xml").c_str(), &list));
  EXPECT_EQ((Disks{{dir + "/b.vdi", -1}, {dir + "/c.vdi", -1}}), ListOf(list));
  ClearDiskEntryList(&list);
  // After ClearDiskEntryList the list is empty again, with its items pointer reset.
  EXPECT_EQ(0u, list.count);
  EXPECT_EQ(nullptr, list.items);
}

TEST(VirtualBoxRegistry, ListsGrowPastTheirFirstRoom) {
  std::string disks;
  // 40 disks, more than the first room of 16 entries.
  for (int i = 0; i < 40; ++i) disks += "<HardDisk location=\"d" + std::to_string(i) + ".vdi\"/>";
  const std::string dir = Scratch("grow");
  WriteFile(dir + "/r.xml", NewLayout(disks));
  VirtualBoxDiskList list = {nullptr, 0, 0};
  ASSERT_TRUE(ReadVirtualBoxRegistry((dir + "/r.xml").c_str(), &list));
  ASSERT_EQ(40u, list.count);
  // The room doubles when full: 16 fills at the 17th disk and becomes 32, which fills at the 33rd
  // and becomes 64, where 40 disks fit.
  EXPECT_EQ(64u, list.capacity);  // 16, 32, 64
  // The last disk keeps its place and its folder-resolved path after the list has grown twice.
  EXPECT_EQ(dir + "/d39.vdi", std::string(list.items[39]->path));
  ClearDiskEntryList(&list);
}

// The size bound: exactly 1 MiB is read, one byte more is not tried.
TEST(VirtualBoxRegistry, SizeBound) {
  const std::string dir = Scratch("size");
  const std::string body = NewLayout("<HardDisk location=\"a.vdi\"/>");
  // VIRTUALBOX_REGISTRY_MAX is the size bound; this test's own comment gives it as 1 MiB.
  const size_t target = VIRTUALBOX_REGISTRY_MAX;
  // Pad with white space after the document element.
  std::string exact = body + std::string(target - body.size(), ' ');
  ASSERT_EQ(target, exact.size());
  WriteFile(dir + "/exact.xml", exact);
  // One byte more than the bound: it must be refused whole, not read in part.
  WriteFile(dir + "/over.xml", exact + " ");
  bool ok = false;
  EXPECT_EQ((Disks{{dir + "/a.vdi", -1}}), Read(dir + "/exact.xml", &ok));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Read(dir + "/over.xml", &ok).empty());
  EXPECT_FALSE(ok);
}

// Deep nesting would run the XML parser (which descends one frame per open
// element) off the stack; the tag bound refuses such files before parsing.
TEST(VirtualBoxRegistry, TagBoundKeepsDeepNestingFromTheParser) {
  const std::string dir = Scratch("deep");
  std::string deep;
  // 200,000 unclosed <a> tags: this must be refused by the bound, since the file is never valid
  // XML anyway.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  WriteFile(dir + "/deep.xml", deep);
  // Nested disks too: a chain as deep as the bound allows is still read.
  std::string chain, ends;
  // 2000 nested disks, each the child of the one before it.
  const int depth = 2000;
  for (int i = 0; i < depth; ++i) {
    chain += "<HardDisk location=\"d" + std::to_string(i) + ".vdi\">";
    ends += "</HardDisk>";
  }
  WriteFile(dir + "/chain.xml", NewLayout(chain + ends));
  std::string many;
  // Exactly the bound's count of '<' in <x/> elements; the document's own tags push the file past
  // it.
  for (uint32_t i = 0; i < VIRTUALBOX_REGISTRY_MAX_MARKS; ++i) many += "<x/>";
  WriteFile(dir + "/many.xml", NewLayout(many));  // the bound plus the document's own tags

  // Preset to true so that each refusal must set ok to false itself.
  bool ok = true;
  EXPECT_TRUE(Read(dir + "/deep.xml", &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Read(dir + "/many.xml", &ok).empty());
  EXPECT_FALSE(ok);
  Disks disks = Read(dir + "/chain.xml", &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(size_t(depth), disks.size());
  // Disk i's parent is disk i - 1, so the last disk, index 1999, has parent 1998, which is depth -
  // 2.
  EXPECT_EQ(depth - 2, disks.back().second);
}

// A registry whose document element holds `nest` elements nested in one
// another around `filler`, before the disk list of one disk.
std::string NestedAroundFiller(uint32_t nest, const std::string& open, const std::string& filler) {
  // Every nested element is closed with "</a>", so `open` must start an element named a. The disk
  // list follows them as a sibling inside the document element.
  std::string text = "<?xml version=\"1.0\"?>\n<VirtualBox>";
  for (uint32_t i = 0; i < nest; ++i) text += open;
  text += filler;
  for (uint32_t i = 0; i < nest; ++i) text += "</a>";
  return text + "<Global><MediaRegistry><HardDisks><HardDisk location=\"a.vdi\"/></HardDisks></MediaRegistry>"
                "</Global></VirtualBox>\n";
}

// Counts every '<' byte, whether it opens a tag, a comment or a declaration, or sits inside a
// quoted value: "<!---->" and "x<?p?>" each count 1.
uint32_t Marks(const std::string& text) { return uint32_t(std::count(text.begin(), text.end(), '<')); }

// `unit` repeated to fill `text` up to `marks` '<' (or to `bytes`, whichever comes first).
std::string Fill(const std::string& unit, uint32_t marks, size_t bytes) {
  std::string out;
  uint64_t used = 0, per = Marks(unit);
  // Only whole units are added, while both limits hold. For example, "<!>" (1 mark, 3 bytes) with
  // 10 marks and 100 bytes gives 10 units, 30 bytes.
  for (; used + per <= marks && out.size() + unit.size() <= bytes; used += per) out += unit;
  return out;
}

// A registry text that must read (listing the one disk a.vdi of its folder)
// or be refused.
struct BoundCase {
  const char* what;
  std::string text;
  bool read;
};

// Takes the array by reference so that N, and with it the loop, covers every case.
template <size_t N>
void ExpectReadOrRefused(const std::string& dir, const BoundCase (&cases)[N]) {
  for (const auto& c : cases) {
    // Every case stays within the size bound, so a refusal must come from the markup, depth or
    // attribute bounds instead.
    ASSERT_LE(c.text.size(), size_t(VIRTUALBOX_REGISTRY_MAX)) << c.what;
    WriteFile(dir + "/r.xml", c.text);
    // Preset to the opposite of the expected outcome, so a read that never sets ok fails the
    // check.
    bool ok = !c.read;
    Disks disks = Read(dir + "/r.xml", &ok);
    EXPECT_EQ(c.read, ok) << c.what;
    if (c.read) {
      EXPECT_EQ((Disks{{dir + "/a.vdi", -1}}), disks) << c.what;
    }
  }
}

// The parser's work grows with the nodes times their depth: every '<' and
// the nesting are bounded before it runs, whatever kind of node they open.
TEST(VirtualBoxRegistry, MarkupAndDepthBoundsRefuseCostlyFilesBeforeParsing) {
  const std::string dir = Scratch("costly");
  // Copied into locals so the case table below can use short names.
  const uint32_t maxMarks = VIRTUALBOX_REGISTRY_MAX_MARKS, maxDepth = VIRTUALBOX_REGISTRY_MAX_DEPTH;
  // Elements nested to `nest` below the document element, then `unit` up to
  // `marks` '<' in all.
  auto build = [](uint32_t nest, const char* open, const char* unit, uint32_t marks) {
    // The frame alone, with no filler: its '<' count is subtracted so the whole file holds exactly
    // `marks` marks.
    std::string frame = NestedAroundFiller(nest, open, "");
    return NestedAroundFiller(nest, open, Fill(unit, marks - Marks(frame), VIRTUALBOX_REGISTRY_MAX));
  };
  // A 1 MiB file: 16,379 nested elements (with the document's own five, as
  // many start tags as a count of start tags alone would let through), then
  // one kind of node up to the size bound.
  auto oneMiB = [](const char* unit) {
    std::string frame = NestedAroundFiller(16379, "<a>", "");
    // With UINT32_MAX marks only the byte limit stops Fill, and subtracting the frame's size makes
    // the file end at VIRTUALBOX_REGISTRY_MAX bytes.
    return NestedAroundFiller(16379, "<a>", Fill(unit, UINT32_MAX, VIRTUALBOX_REGISTRY_MAX - frame.size()));
  };
  // At the depth bound, the document element plus maxDepth - 1 nested <a> make exactly maxDepth
  // levels and are read; one more <a> is refused. The quoted "/>" case checks that a '>' or "/>"
  // inside a quoted value neither ends the tag nor makes it look empty.
  const BoundCase cases[] = {
      {"16,379 nested elements around unknown nodes to 1 MiB", oneMiB("<!>"), false},
      {"16,379 nested elements around comments to 1 MiB", oneMiB("<!---->"), false},
      {"nesting at the depth bound", NestedAroundFiller(maxDepth - 1, "<a>", ""), true},
      {"nesting one past the depth bound", NestedAroundFiller(maxDepth, "<a>", ""), false},
      {"unknown nodes to the mark bound", build(8, "<a>", "<!>", maxMarks), true},
      {"comments 400 deep to the mark bound", build(400, "<a>", "<!---->", maxMarks), true},
      {"unknown nodes 1,000 deep to the mark bound: the depths add up too far", build(1000, "<a>", "<!>", maxMarks),
       false},
      {"one mark past the bound", build(8, "<a>", "<!>", maxMarks + 1), false},
      {"texts and declarations to the mark bound", build(100, "<a>", "x<?p?>", maxMarks), true},
      {"texts and declarations past the mark bound", build(100, "<a>", "x<?p?>", maxMarks + 1), false},
      {"'>' in quoted values does not hide the nesting", NestedAroundFiller(maxDepth, "<a b=\"/>\" c='/>'>", ""),
       false},
      {"empty elements do not nest", build(8, "<a>", "<e f=\">\"/>", maxMarks), true},
  };
  // Each case is written to the same r.xml and read in turn.
  ExpectReadOrRefused(dir, cases);
}

// `count` distinct attributes a<i> with `value`, each in its own quotes.
std::string Attributes(uint32_t count, const char* value) {
  std::string out;
  // Names run a0, a1, a2 and so on, so no two attributes in a tag share a name.
  for (uint32_t i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"" + value + "\"";
  return out;
}

// The parser checks each attribute against every earlier one of its tag: the
// pairs within each tag are bounded before it runs. A '<' or '>' inside a
// quoted value is text to the parser and does not end the tag for the count.
TEST(VirtualBoxRegistry, AttributePairsAreBoundedBeforeParsing) {
  const std::string dir = Scratch("attributes");
  // n attributes in one tag make n(n - 1)/2 pairs: 2896 give 4,192,920, and 2897 give 4,194,856.
  const uint32_t atBound = 2896;  // 2,896 attributes make 4,192,920 pairs
  // Together with the next line, this pins the pair bound between the pairs of 2896 attributes and
  // those of 2897.
  ASSERT_LE(uint64_t(atBound) * (atBound - 1) / 2, uint64_t(VIRTUALBOX_REGISTRY_MAX_ATTRIBUTE_PAIRS));
  ASSERT_GT(uint64_t(atBound + 1) * atBound / 2, uint64_t(VIRTUALBOX_REGISTRY_MAX_ATTRIBUTE_PAIRS));
  // Places all the given attributes on one empty <e> element inside a single nested <a>.
  auto inTag = [](const std::string& attributes) {
    return NestedAroundFiller(1, "<a>", "<e" + attributes + "/>");
  };
  std::string onDocument = "<?xml version=\"1.0\"?>\n<VirtualBox";
  // Attributes are added to the document element until the file comes within 200 bytes of the size
  // bound, leaving room for the rest of the document; this is far more than the pair bound allows.
  for (uint32_t i = 0; onDocument.size() < VIRTUALBOX_REGISTRY_MAX - 200; ++i)
    onDocument += " a" + std::to_string(i) + "=\"\"";
  onDocument += "><Global><MediaRegistry><HardDisks><HardDisk location=\"a.vdi\"/></HardDisks></MediaRegistry>"
                "</Global></VirtualBox>\n";
  std::string spread;  // as many attributes, a few in each of many tags
  // 1448 tags of 8 attributes each: 11,584 attributes in all, four times atBound, but only 28
  // pairs in each tag.
  for (uint32_t i = 0; i < atBound * 4 / 8; ++i) spread += "<e" + Attributes(8, "") + "/>";
  // The case with 16,000 attributes whose values hold '<' must be counted as a single tag, so its
  // pairs go far past the bound.
  const BoundCase cases[] = {
      {"the document element's attributes to 1 MiB", onDocument, false},
      {"attributes at the pair bound", inTag(Attributes(atBound, "")), true},
      {"one attribute past the pair bound", inTag(Attributes(atBound + 1, "")), false},
      {"values holding '<' keep their attributes in one tag", inTag(Attributes(16000, "<")), false},
      {"values holding '<' and '>' at the pair bound", inTag(Attributes(atBound, "<>")), true},
      {"eight attributes in each of many tags", NestedAroundFiller(1, "<a>", spread), true},
  };
  ExpectReadOrRefused(dir, cases);
}

TEST(VirtualBoxRegistry, OnlyRegularFilesAreRead) {
  const std::string dir = Scratch("kinds");
  // A FIFO with no writer: a plain open for reading would wait for one.
  ASSERT_EQ(0, mkfifo((dir + "/fifo.xml").c_str(), 0600));
  // A folder whose name looks like a registry.
  fs::create_directories(dir + "/folder.xml");
  bool ok = true;
  // Only a regular file may be read; the FIFO must be refused at once.
  EXPECT_TRUE(Read(dir + "/fifo.xml", &ok).empty());  // must not block
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Read(dir + "/folder.xml", &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Read(dir + "/missing.xml", &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(VirtualBoxRegistry, EveryFailingAllocationIsAFailedRead) {
  const std::string dir = Scratch("alloc");
  WriteFile(dir + "/r.xml", NewLayout("<HardDisk location=\"a.vdi\"><HardDisk location=\"b.vdi\"/></HardDisk>"));
  bool succeeded = false;
  // Injects an allocation failure at the first allocation, then the second, and so on, until a
  // read gets through; 50 tries bounds the loop.
  for (int n = 1; n < 50 && !succeeded; ++n) {
    VirtualBoxDiskList list = {nullptr, 0, 0};
    // The test seam makes the n-th allocation fail.
    g_memAllocFailAfter = n;
    succeeded = ReadVirtualBoxRegistry((dir + "/r.xml").c_str(), &list);
    // A counter back at 0 is taken to mean that the injected failure was reached.
    const bool failureHappened = g_memAllocFailAfter == 0;
    // Reset before the checks, so nothing after the read is affected.
    g_memAllocFailAfter = 0;
    if (succeeded) {
      EXPECT_FALSE(failureHappened);
      EXPECT_EQ(2u, list.count);
    } else {
      // Whichever allocation fails, the list must end empty, with no half-built chain left in it.
      EXPECT_EQ(0u, list.count);
    }
    ClearDiskEntryList(&list);
  }
  // Some n beyond every allocation the read makes must have let it succeed.
  EXPECT_TRUE(succeeded);
}

// --- Opening a chosen disk ------------------------------------------------------------------------

void PutLe32(std::string* b, size_t at, uint32_t v) {
  // Writes v in little-endian order: 0x00010001 becomes bytes 01 00 01 00. The string must already
  // reach at + 4, since operator[] does not grow it.
  for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = char(v >> (8 * i));
}

// A VDI of `blocks` 4 KiB blocks (type 1 normal, 4 differencing); stored[i]
// is the byte every stored block i is filled with, 0 for a block not stored.
std::string MakeVdi(uint32_t type, const std::vector<uint8_t>& stored) {
  // The header and block map fill the first 1024 bytes, with the map at 512, so there is room for
  // 128 map entries; the block data starts at 1024.
  const uint32_t blockSize = 4096, mapOffset = 512, dataOffset = 1024;
  const uint32_t blocks = uint32_t(stored.size());
  std::string header(dataOffset, '\0');
  PutLe32(&header, 64, 0xBEDA107F);
  PutLe32(&header, 68, 0x00010001);
  PutLe32(&header, 72, 400);
  PutLe32(&header, 76, type);
  PutLe32(&header, 340, mapOffset);
  PutLe32(&header, 344, dataOffset);
  // Only the low half is set, so the disk size must fit in 32 bits: four blocks make 16,384 bytes.
  PutLe32(&header, 368, blocks * blockSize);  // disk size, low half
  PutLe32(&header, 376, blockSize);
  PutLe32(&header, 384, blocks);
  std::string data;
  uint32_t allocated = 0;
  // Stored blocks take data slots 0, 1, 2 and so on, in order, and unstored blocks map to
  // 0xFFFFFFFF. For example, {0, 'b', 0, 0} maps to FFFFFFFF, 0, FFFFFFFF, FFFFFFFF, followed by
  // one 4 KiB block of 'b'.
  for (uint32_t i = 0; i < blocks; ++i) {
    if (stored[i]) {
      PutLe32(&header, mapOffset + 4 * i, allocated++);
      data += std::string(blockSize, char(stored[i]));
    } else {
      PutLe32(&header, mapOffset + 4 * i, 0xFFFFFFFF);
    }
  }
  // The count of stored blocks is set once the map is complete.
  PutLe32(&header, 388, allocated);
  return header + data;
}

std::string ReadByteAt(ImageHandle* image, uint64_t offset) {
  char byte = 0;
  // "failed" can never equal a one-byte string, so a read error cannot pass for a byte.
  if (ImageRead(image, offset, 1, &byte) != 0) return "failed";
  return std::string(1, byte);
}

class VirtualBoxOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = Scratch("open");
    fs::create_directories(dir_ + "/snap");
    // A stores blocks 0, 1 and 3, B only block 1 and C only block 2, so each read below shows
    // which file supplied it.
    WriteFile(dir_ + "/A.vdi", MakeVdi(1, {'a', 'a', 0, 'a'}));
    WriteFile(dir_ + "/snap/B.vdi", MakeVdi(4, {0, 'b', 0, 0}));
    WriteFile(dir_ + "/snap/C.vdi", MakeVdi(4, {0, 0, 'c', 0}));
    // 524,288 bytes of 'r', which detection opens as a 512 KiB raw image.
    WriteFile(dir_ + "/disk.rom", std::string(524288, 'r'));
    ASSERT_EQ(0, mkfifo((dir_ + "/fifo.vdi").c_str(), 0600));
    // The list order is A 0, B 1 (parent 0), C 2 (parent 1), disk.rom 3, fifo.vdi 4, missing.vdi
    // 5, and C again 6, with parent 5, the missing disk.
    WriteFile(dir_ + "/VirtualBox.xml",
              NewLayout("<HardDisk location=\"A.vdi\"><HardDisk location=\"snap/B.vdi\">"
                        "<HardDisk location=\"snap/C.vdi\"/></HardDisk></HardDisk>"
                        "<HardDisk location=\"disk.rom\"/><HardDisk location=\"fifo.vdi\"/>"
                        "<HardDisk location=\"missing.vdi\"><HardDisk location=\"snap/C.vdi\"/></HardDisk>"));
    ASSERT_TRUE(ReadVirtualBoxRegistry((dir_ + "/VirtualBox.xml").c_str(), &list_));
    ASSERT_EQ(7u, list_.count);
    // One handle is shared by each test, which closes it between opens; TearDown closes it and
    // frees it.
    image_ = ImageNew();
    ImageInit(image_);
  }
  void TearDown() override {
    ImageClose(image_);
    MemFree(image_);
    ClearDiskEntryList(&list_);
  }
  std::string dir_;
  VirtualBoxDiskList list_ = {nullptr, 0, 0};
  ImageHandle* image_ = nullptr;
};

TEST_F(VirtualBoxOpen, ChosenDiskOpensWithItsAncestors) {
  // C over B over A: each block from the nearest file that stores it.
  ASSERT_EQ(0, OpenVirtualBoxDisk(image_, &list_, 2, true));
  EXPECT_EQ(IMG_VDI, image_->type);
  // Offsets 0, 4096, 8192 and 12288 are blocks 0 to 3.
  EXPECT_EQ("a", ReadByteAt(image_, 0));
  EXPECT_EQ("b", ReadByteAt(image_, 4096));
  EXPECT_EQ("c", ReadByteAt(image_, 8192));
  EXPECT_EQ("a", ReadByteAt(image_, 12288));
  // Closed before the same handle is opened again.
  ImageClose(image_);

  // Index 1 is B over A.
  ASSERT_EQ(0, OpenVirtualBoxDisk(image_, &list_, 1, true));
  // No file in the chain stores block 2, so it reads as zero.
  EXPECT_EQ(std::string(1, '\0'), ReadByteAt(image_, 8192));  // A does not store block 2
  EXPECT_EQ("b", ReadByteAt(image_, 4096));
  ImageClose(image_);

  // Index 0 is A alone, a normal VDI with no parent.
  ASSERT_EQ(0, OpenVirtualBoxDisk(image_, &list_, 0, true));
  EXPECT_EQ("a", ReadByteAt(image_, 4096));
}

TEST_F(VirtualBoxOpen, ADiskThatIsNoVdiOpensByDetection) {
  // Index 3 is disk.rom: it is not a VDI, so the image type comes from detection.
  ASSERT_EQ(0, OpenVirtualBoxDisk(image_, &list_, 3, true));
  EXPECT_EQ(IMG_RAW_512K, image_->type);
  EXPECT_EQ("r", ReadByteAt(image_, 1000));
}

TEST_F(VirtualBoxOpen, FailuresLeaveTheHandleEmpty) {
  // A FIFO is refused without waiting on it; a missing ancestor makes the
  // chain fail, and the differencing disk alone is no image.
  EXPECT_EQ(ERR_OPEN_FAILED, OpenVirtualBoxDisk(image_, &list_, 4, true));
  EXPECT_EQ(IMG_NONE, image_->type);
  // Index 6 is C with the missing disk as its parent.
  EXPECT_NE(0, OpenVirtualBoxDisk(image_, &list_, 6, true));
  EXPECT_EQ(IMG_NONE, image_->type);
  // Index 5 names a file that does not exist.
  EXPECT_EQ(ERR_OPEN_FAILED, OpenVirtualBoxDisk(image_, &list_, 5, true));
  // Index 7 equals the count, one past the last disk.
  EXPECT_EQ(ERR_OUT_OF_RANGE, OpenVirtualBoxDisk(image_, &list_, 7, true));
  EXPECT_EQ(IMG_NONE, image_->type);
}

TEST_F(VirtualBoxOpen, ParentIndicesMustPointBackwards) {
  const int saved = list_.items[1]->parentIndex;
  // Disk 2's chain goes through disk 1, whose parent is now itself.
  list_.items[1]->parentIndex = 1;  // itself
  EXPECT_EQ(ERR_BAD_FORMAT, OpenVirtualBoxDisk(image_, &list_, 2, true));
  // A parent at a later index than the disk itself.
  list_.items[1]->parentIndex = 5;  // forwards
  EXPECT_EQ(ERR_BAD_FORMAT, OpenVirtualBoxDisk(image_, &list_, 1, true));
  // Below -1, the only negative parent index the reader produces.
  list_.items[1]->parentIndex = -7;
  EXPECT_EQ(ERR_BAD_FORMAT, OpenVirtualBoxDisk(image_, &list_, 1, true));
  // Restored so TearDown frees the list as it was read; the refused opens must also have left the
  // handle empty.
  list_.items[1]->parentIndex = saved;
  EXPECT_EQ(IMG_NONE, image_->type);
}

TEST_F(VirtualBoxOpen, NoMemoryForTheAncestorsIsAFailedOpen) {
  // Making the first allocation fail is enough to stop the open.
  g_memAllocFailAfter = 1;
  EXPECT_EQ(ERR_NO_MEMORY, OpenVirtualBoxDisk(image_, &list_, 2, true));
  g_memAllocFailAfter = 0;
  EXPECT_EQ(IMG_NONE, image_->type);
}

// --- The open flow with a chooser ------------------------------------------------------------------

struct ChooserLog {
  int calls = 0;
  uint32_t seenCount = 0;
  int answer = 0;
  uint32_t index = 0;
};

// Matches the chooser callback that OpenVirtualBoxRegistryChoosing takes; the context is the
// ChooserLog.
int Choose(void* context, const VirtualBoxDiskList* list, uint32_t* index) {
  ChooserLog* log = static_cast<ChooserLog*>(context);
  ++log->calls;
  log->seenCount = list->count;
  *index = log->index;
  return log->answer;
}

TEST_F(VirtualBoxOpen, FlowHandledOnlyForRegistries) {
  struct FlowCase {
    const char* name;
    std::string file;
    int answer;
    uint32_t index;
    bool handled;
    int rc;
    int calls;
  };
  WriteFile(dir_ + "/empty.xml", NewLayout(""));
  WriteFile(dir_ + "/broken.xml", NewLayout("<HardDisk/>"));
  // A raw file or a damaged registry is reported as not handled, without asking the chooser. A
  // registry without disks is handled but fails without asking. A nonzero answer from the chooser
  // comes back as the result.
  const FlowCase cases[] = {
      {"a raw file is no registry", dir_ + "/disk.rom", 0, 0, false, ERR_BAD_FORMAT, 0},
      {"a damaged registry is none either", dir_ + "/broken.xml", 0, 0, false, ERR_BAD_FORMAT, 0},
      {"a registry without disks asks nothing", dir_ + "/empty.xml", 0, 0, true, ERR_BAD_FORMAT, 0},
      {"the user cancels", dir_ + "/VirtualBox.xml", RESULT_CANCELLED, 0, true, RESULT_CANCELLED, 1},
      {"the chooser fails", dir_ + "/VirtualBox.xml", ERR_OUT_OF_RANGE, 0, true, ERR_OUT_OF_RANGE, 1},
      {"the chosen disk opens", dir_ + "/VirtualBox.xml", 0, 2, true, 0, 1},
      {"the chosen disk fails to open", dir_ + "/VirtualBox.xml", 0, 4, true, ERR_OPEN_FAILED, 1},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChooserLog log;
    log.answer = c.answer;
    log.index = c.index;
    // Preset to the opposite of the expected value, so the call must set handled itself.
    bool handled = !c.handled;
    EXPECT_EQ(c.rc, OpenVirtualBoxRegistryChoosing(image_, c.file.c_str(), true, &handled, Choose, &log));
    EXPECT_EQ(c.handled, handled);
    EXPECT_EQ(c.calls, log.calls);
    if (c.calls) {
      // The chooser is shown all seven disks of the registry.
      EXPECT_EQ(7u, log.seenCount);
    }
    // Only a successful open leaves a VDI in the handle; every failure leaves it empty.
    EXPECT_EQ(c.rc == 0 ? IMG_VDI : IMG_NONE, image_->type);
    // Closed so the next case starts with an empty handle.
    ImageClose(image_);
  }
}
}  // namespace
