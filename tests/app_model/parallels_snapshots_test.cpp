// Parallels snapshot choice: the selection tree's order over descriptors and
// hand-made lists (parentage, descriptor order, ASCII case, loops, duplicates,
// long GUIDs, depth), and the open at a chosen snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/mox_directory.h"
#include "app/parallels_snapshots.h"
#include "support/memory.h"
#include "support/test_seams.h"

namespace fs = std::filesystem;

namespace {
// Each row is a GUID and the index of its parent row, -1 for a top-level row.
typedef std::vector<std::pair<std::string, int>> Rows;  // GUID, parent row

// Gives each test a fresh, emptied directory under the temp dir.
std::string Scratch(const std::string& name) {
  std::string dir = std::string(MOX_TEST_TMP_DIR) + "/parallels/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A snapshot list over texts held here (GUID, ParentGUID pairs).
class HandList {
 public:
  // All texts are stored before any view is taken: later push_back calls could reallocate texts_
  // and move the strings' bytes, leaving earlier views dangling. GUID i sits at 2i, its ParentGUID
  // at 2i + 1.
  explicit HandList(const std::vector<std::pair<std::string, std::string>>& shots) {
    for (const auto& s : shots) {
      texts_.push_back(s.first);
      texts_.push_back(s.second);
    }
    for (size_t i = 0; i < shots.size(); ++i) {
      guids_.push_back(MakeTextView(texts_[2 * i].data(), uint32_t(texts_[2 * i].size())));
      parents_.push_back(MakeTextView(texts_[2 * i + 1].data(), uint32_t(texts_[2 * i + 1].size())));
    }
    // No descriptor text backs a hand-made list.
    list_.text = nullptr;
    list_.count = uint32_t(shots.size());
    list_.guids = guids_.data();
    list_.parentGuids = parents_.data();
  }
  const ParallelsSnapshotList* get() const { return &list_; }

 private:
  std::vector<std::string> texts_;
  std::vector<TextView> guids_, parents_;
  ParallelsSnapshotList list_;
};

// Builds the order, turns it into rows and checks two rules on every build: each row's parent
// comes before it, and hasChildren is set exactly on rows that some row names as parent. The top
// defaults to the null GUID, meaning snapshots with no parent.
Rows OrderOf(const ParallelsSnapshotList* list, bool* complete, TextView top = ParallelsNullGuid()) {
  ParallelsSnapshotOrder order;
  Rows rows;
  EXPECT_EQ(0, ParallelsSnapshotOrderBuild(&order, list, top));
  std::vector<bool> parentOfSome(order.count, false);
  for (uint32_t i = 0; i < order.count; ++i) {
    const TextView& g = list->guids[order.items[i].snapshot];
    rows.emplace_back(std::string(g.data, g.length), order.items[i].parent);
    // Parents come before their children.
    EXPECT_LT(order.items[i].parent, int32_t(i));
    if (order.items[i].parent >= 0) parentOfSome[size_t(order.items[i].parent)] = true;
  }
  // hasChildren marks exactly the rows that are some row's parent.
  for (uint32_t i = 0; i < order.count; ++i) EXPECT_EQ(parentOfSome[i], order.items[i].hasChildren) << "row " << i;
  *complete = order.complete;
  ParallelsSnapshotOrderFree(&order);
  return rows;
}

const std::string NUL = "{00000000-0000-0000-0000-000000000000}";

struct OrderCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> shots;
  Rows rows;
  bool complete;
};

TEST(ParallelsSnapshotOrder, TreeOrderOfHandMadeLists) {
  // Braces included, g127 is 127 bytes long and g128 is 128.
  const std::string g127 = "{" + std::string(125, 'a') + "}";
  const std::string g128 = "{" + std::string(126, 'b') + "}";
  // Trace of the second case: r1 takes row 0, its children c2 and c3 follow in descriptor order
  // with c2's child g right after c2 (rows 1 to 3), then r2 gets row 4 and c1 row 5, though c1 was
  // listed before r2. In the duplicates case both {b} rows hang under the first {a}.
  const OrderCase cases[] = {
      {"one root", {{"{r}", NUL}}, {{"{r}", -1}}, true},
      {"children under their parents, siblings in descriptor order, depth first",
       {{"{r1}", NUL}, {"{c1}", "{r2}"}, {"{r2}", NUL}, {"{c2}", "{r1}"}, {"{g}", "{c2}"}, {"{c3}", "{r1}"}},
       {{"{r1}", -1}, {"{c2}", 0}, {"{g}", 1}, {"{c3}", 0}, {"{r2}", -1}, {"{c1}", 4}},
       true},
      {"ParentGUIDs match without regard to ASCII case",
       {{"{5eed0001-abcd}", "{00000000-0000-0000-0000-000000000000}"}, {"{kid}", "{5EED0001-ABCD}"}},
       {{"{5eed0001-abcd}", -1}, {"{kid}", 0}}, true},
      {"a snapshot whose parent is not listed does not appear",
       {{"{r}", NUL}, {"{orphan}", "{gone}"}, {"{c}", "{orphan}"}}, {{"{r}", -1}}, true},
      {"a snapshot that names itself as parent and is the null GUID does not appear",
       {{NUL, NUL}, {"{r}", NUL}, {"{c}", "{r}"}}, {{"{r}", -1}, {"{c}", 0}}, true},
      {"a snapshot that is its own parent hangs nowhere", {{"{r}", NUL}, {"{s}", "{s}"}}, {{"{r}", -1}}, true},
      {"a loop below a root stops where a GUID would repeat",
       {{"{r}", NUL}, {"{a}", "{r}"}, {"{b}", "{a}"}, {"{A}", "{b}"}, {"{r}", "{b}"}},
       {{"{r}", -1}, {"{a}", 0}, {"{b}", 1}}, true},
      {"a loop unreachable from the top does not appear", {{"{x}", "{y}"}, {"{y}", "{x}"}}, {}, true},
      {"duplicated GUIDs appear once each",
       {{"{a}", NUL}, {"{a}", NUL}, {"{b}", "{a}"}, {"{b}", "{a}"}},
       {{"{a}", -1}, {"{b}", 0}, {"{b}", 0}, {"{a}", -1}}, true},
      {"a GUID of 127 bytes is shown", {{g127, NUL}}, {{g127, -1}}, true},
      {"a GUID of 128 bytes stops the filling, keeping the rows before it",
       {{"{r}", NUL}, {"{c}", "{r}"}, {g128, "{r}"}, {"{late}", NUL}}, {{"{r}", -1}, {"{c}", 0}}, false},
      {"an empty list", {}, {}, true},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    HandList list(c.shots);
    // Starts at the opposite of the expectation, so the check proves OrderOf wrote it.
    bool complete = !c.complete;
    EXPECT_EQ(c.rows, OrderOf(list.get(), &complete));
    EXPECT_EQ(c.complete, complete);
  }
}

TEST(ParallelsSnapshotOrder, BelowAGivenGuid) {
  // Below {r}, its child {a} becomes a top row, and {c} does too, since its ParentGUID "{R}"
  // matches without regard to case.
  HandList list({{"{r}", NUL}, {"{a}", "{r}"}, {"{b}", "{a}"}, {"{c}", "{R}"}});
  bool complete = false;
  EXPECT_EQ((Rows{{"{a}", -1}, {"{b}", 0}, {"{c}", -1}}), OrderOf(list.get(), &complete, MakeTextView("{r}", 3)));
  EXPECT_TRUE(complete);
}

// Duplicates that would multiply at every level, a chain deeper than any
// bundle can open, and many roots: bounded rows, bounded time.
TEST(ParallelsSnapshotOrder, DamagedDescriptorsStayBounded) {
  // Sixty levels, each GUID listed twice: the rows must number exactly the 120 entries, not grow
  // with every level.
  std::vector<std::pair<std::string, std::string>> dup;
  std::string parent = NUL;
  for (int level = 0; level < 60; ++level) {
    std::string g = "{l" + std::to_string(level) + "}";
    dup.emplace_back(g, parent);
    dup.emplace_back(g, parent);
    parent = g;
  }
  HandList dupList(dup);
  bool complete = false;
  EXPECT_EQ(dup.size(), OrderOf(dupList.get(), &complete).size());

  std::vector<std::pair<std::string, std::string>> chain;
  parent = NUL;
  for (int i = 0; i < 300; ++i) {
    std::string g = "{c" + std::to_string(i) + "}";
    chain.emplace_back(g, parent);
    parent = g;
  }
  HandList chainList(chain);
  Rows rows = OrderOf(chainList.get(), &complete);
  // A 300-deep chain stops at PARALLELS_MAX_CHAIN rows; each row's parent is the row before it, so
  // the last row's parent is PARALLELS_MAX_CHAIN - 2.
  ASSERT_EQ(size_t(PARALLELS_MAX_CHAIN), rows.size());
  EXPECT_EQ(int(PARALLELS_MAX_CHAIN) - 2, rows.back().second);

  std::vector<std::pair<std::string, std::string>> roots;
  // Twenty thousand roots all appear, in descriptor order.
  for (int i = 0; i < 20000; ++i) roots.emplace_back("{" + std::to_string(i) + "}", NUL);
  HandList rootList(roots);
  rows = OrderOf(rootList.get(), &complete);
  ASSERT_EQ(roots.size(), rows.size());
  EXPECT_EQ("{19999}", rows.back().first);
}

TEST(ParallelsSnapshotOrder, NoMemoryGivesAnEmptyOrder) {
  HandList list({{"{r}", NUL}, {"{c}", "{r}"}});
  // For each n from 1 to 6 the build must fail with ERR_NO_MEMORY and leave count 0 and items
  // null; the seam is reset right after each build.
  for (int n = 1; n <= 6; ++n) {
    ParallelsSnapshotOrder order;
    g_memAllocFailAfter = n;
    EXPECT_EQ(ERR_NO_MEMORY, ParallelsSnapshotOrderBuild(&order, list.get(), ParallelsNullGuid())) << n;
    g_memAllocFailAfter = 0;
    EXPECT_EQ(0u, order.count);
    EXPECT_EQ(nullptr, order.items);
  }
}

// --- Bundles on disk ---------------------------------------------------------------------------------

std::string Descriptor(const std::string& storages, const std::vector<std::pair<std::string, std::string>>& shots) {
  // A minimal descriptor: fixed geometry, the given storage blocks, and one Shot element per GUID
  // and ParentGUID pair.
  std::string d =
      "<Parallels_disk_image Version=\"1.0\">\n  <Disk_Parameters>\n    <Disk_size>16</Disk_size>\n"
      "    <Cylinders>1</Cylinders>\n    <Heads>16</Heads>\n    <Sectors>63</Sectors>\n    <Padding>0</Padding>\n"
      "  </Disk_Parameters>\n  <StorageData>\n" +
      storages + "  </StorageData>\n  <Snapshots>\n";
  for (const auto& s : shots)
    d += "    <Shot><GUID>" + s.first + "</GUID><ParentGUID>" + s.second + "</ParentGUID></Shot>\n";
  return d + "  </Snapshots>\n</Parallels_disk_image>\n";
}

std::string Storage(int start, int end, const std::vector<std::pair<std::string, std::string>>& images) {
  // One storage block over sectors start to end, with one plain image per GUID and file name.
  std::string s = "    <Storage><Start>" + std::to_string(start) + "</Start><End>" + std::to_string(end) + "</End>";
  for (const auto& i : images)
    s += "<Image><GUID>" + i.first + "</GUID><Type>Plain</Type><File>" + i.second + "</File></Image>";
  return s + "</Storage>\n";
}

// Orders the listing only when it succeeded; the list is freed either way, and rc reports the
// listing's result.
Rows ListedRows(const std::string& path, int* rc) {
  ParallelsSnapshotList list;
  ParallelsSnapshotListInit(&list);
  Rows rows;
  *rc = ParallelsListSnapshots(&list, path.c_str());
  if (*rc == 0) {
    bool complete = false;
    rows = OrderOf(&list, &complete);
  }
  ParallelsSnapshotListFree(&list);
  return rows;
}

TEST(ParallelsSnapshotOrder, FixtureBundleListsRootThenChild) {
  const Rows expected = {{"{5eed0001-0001-4000-8000-000000000001}", -1},
                         {"{5eed0001-0002-4000-8000-000000000002}", 0}};
  const std::string bundle = std::string(MOX_FIXTURES_DIR) + "/containers/parallels-bundle.hdd";
  // The same listing is expected from the descriptor file and from the bundle directory given with
  // a trailing slash.
  for (const std::string& path : {bundle + "/DiskDescriptor.xml", bundle + "/"}) {
    SCOPED_TRACE(path);
    int rc = -1;
    EXPECT_EQ(expected, ListedRows(path, &rc));
    EXPECT_EQ(0, rc);
  }
}

const std::string R = "{5eed0001-0001-4000-8000-00000000000a}";
const std::string C = "{5eed0001-0002-4000-8000-00000000000b}";

class ParallelsOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child C reads sectors 0 to 8 from c0.hds and 8 to 16 from r1.hds, since only R has an
    // image there; R reads r0.hds and r1.hds.
    dir_ = Scratch("open");
    // Sectors 0-8: the root's file and the child's; 8-16: the root's only.
    WriteFile(dir_ + "/r0.hds", std::string(4096, 'r'));
    WriteFile(dir_ + "/c0.hds", std::string(4096, 'c'));
    WriteFile(dir_ + "/r1.hds", std::string(4096, 's'));
    // The child is listed first.
    const std::string storages = Storage(8, 16, {{R, "r1.hds"}}) + Storage(0, 8, {{C, "c0.hds"}, {R, "r0.hds"}});
    WriteFile(dir_ + "/DiskDescriptor.xml", Descriptor(storages, {{C, R}, {R, NUL}}));
    path_ = dir_ + "/DiskDescriptor.xml";
    // The same with the child's ParentGUID in upper case.
    std::string upperR = R;
    // Same descriptor, but the child's ParentGUID is upper case.
    for (char& ch : upperR) ch = char(toupper(ch));
    WriteFile(dir_ + "/upper.xml", Descriptor(storages, {{C, upperR}, {R, NUL}}));
    image_ = ImageNew();
    ImageInit(image_);
  }
  void TearDown() override {
    ImageClose(image_);
    MemFree(image_);
  }
  // One byte at the offset as text, or "failed" when the read fails.
  std::string ByteAt(uint64_t offset) {
    char byte = 0;
    if (ImageRead(image_, offset, 1, &byte) != 0) return "failed";
    return std::string(1, byte);
  }
  std::string dir_, path_;
  ImageHandle* image_ = nullptr;
};

TEST_F(ParallelsOpen, ListingMatchesParentsIgnoringCase) {
  for (const std::string& path : {path_, dir_ + "/upper.xml"}) {
    int rc = -1;
    EXPECT_EQ((Rows{{R, -1}, {C, 0}}), ListedRows(path, &rc));
    EXPECT_EQ(0, rc);
  }
  // The bundle itself follows ParentGUIDs exactly: listed, the child cannot be opened.
  EXPECT_EQ(ERR_BAD_FORMAT, ParallelsOpenSnapshotGuid(image_, (dir_ + "/upper.xml").c_str(), true,
                                                      MakeTextView(C.data(), uint32_t(C.size()))));
}

TEST_F(ParallelsOpen, OpensAtTheChosenSnapshot) {
  ASSERT_EQ(0, ParallelsOpenSnapshotGuid(image_, path_.c_str(), true, MakeTextView(C.data(), uint32_t(C.size()))));
  EXPECT_EQ(IMG_PARALLELS_BUNDLE, image_->type);
  EXPECT_EQ("c", ByteAt(0));
  // 8 * 512 = 4096 is the first byte of sector 8, which only r1.hds covers.
  EXPECT_EQ("s", ByteAt(8 * 512));
  // The handle is closed before it is opened again at the root snapshot.
  ImageClose(image_);
  ASSERT_EQ(0, ParallelsOpenSnapshotGuid(image_, path_.c_str(), true, MakeTextView(R.data(), uint32_t(R.size()))));
  EXPECT_EQ("r", ByteAt(0));
}

TEST_F(ParallelsOpen, GuidBufferBound) {
  const std::string g63(63, 'g'), g64(64, 'g');
  // 63 bytes fit the buffer (no such snapshot); 64 do not.
  EXPECT_EQ(ERR_BAD_FORMAT, ParallelsOpenSnapshotGuid(image_, path_.c_str(), true, MakeTextView(g63.data(), 63)));
  // A refused GUID leaves the image unopened.
  EXPECT_EQ(ERR_OUT_OF_RANGE, ParallelsOpenSnapshotGuid(image_, path_.c_str(), true, MakeTextView(g64.data(), 64)));
  EXPECT_EQ(IMG_NONE, image_->type);
}

struct ChooserAnswer {
  // What the chooser returns and hands back, plus how often it was called and how many snapshots
  // it saw.
  int rc;
  std::string guid;
  int calls = 0;
  uint32_t seenCount = 0;
};

// Stands in for the snapshot choice: records the call and returns the preset GUID and code.
int Choose(void* context, const ParallelsSnapshotList* list, TextView* guid) {
  ChooserAnswer* a = static_cast<ChooserAnswer*>(context);
  ++a->calls;
  a->seenCount = list->count;
  *guid = MakeTextView(a->guid.data(), uint32_t(a->guid.size()));
  return a->rc;
}

TEST_F(ParallelsOpen, FlowHandledOnlyForBundles) {
  WriteFile(dir_ + "/raw.img", std::string(4096, 'x'));
  WriteFile(dir_ + "/decl.xml", "<?xml version=\"1.0\"?>" + Descriptor(Storage(0, 16, {}), {{R, NUL}}));
  std::string upperC = C;
  for (char& ch : upperC) ch = char(toupper(ch));
  struct FlowCase {
    const char* name;
    std::string path;
    int answer;
    std::string guid;
    bool handled;
    int rc;
    int calls;
  };
  // Not a bundle, a descriptor behind an XML declaration and a missing file come back unhandled
  // without asking; each bundle case asks exactly once.
  const FlowCase cases[] = {
      {"not a bundle", dir_ + "/raw.img", 0, C, false, ERR_BAD_FORMAT, 0},
      {"a descriptor behind an XML declaration", dir_ + "/decl.xml", 0, C, false, ERR_BAD_FORMAT, 0},
      {"a missing file", dir_ + "/none.xml", 0, C, false, ERR_OPEN_FAILED, 0},
      {"the user cancels", path_, RESULT_CANCELLED, C, true, RESULT_CANCELLED, 1},
      {"the child is chosen", path_, 0, C, true, 0, 1},
      {"the bundle's own match is case-sensitive", path_, 0, upperC, true, ERR_BAD_FORMAT, 1},
      {"a GUID too long for the open", path_, 0, std::string(64, 'g'), true, ERR_OUT_OF_RANGE, 1},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChooserAnswer answer{c.answer, c.guid};
    // Starts at the opposite of the expectation, so the check proves the call set it.
    bool handled = !c.handled;
    EXPECT_EQ(c.rc, OpenParallelsSnapshotChoosing(image_, c.path.c_str(), true, &handled, Choose, &answer));
    EXPECT_EQ(c.handled, handled);
    EXPECT_EQ(c.calls, answer.calls);
    if (c.calls) {
      // The chooser sees both snapshots of the bundle.
      EXPECT_EQ(2u, answer.seenCount);
    }
    // The image is a bundle only after a successful open; every failure leaves it unopened.
    EXPECT_EQ(c.rc == 0 ? IMG_PARALLELS_BUNDLE : IMG_NONE, image_->type);
    // Closed after each case so the next one starts on an empty handle.
    ImageClose(image_);
  }
}

// Detection opens only a bundle of one snapshot; this one needs the choice.
TEST_F(ParallelsOpen, DetectionRefusesTwoSnapshots) {
  // Opening the two-snapshot descriptor directly must fail and leave no image type set.
  EXPECT_NE(0, ImageOpen(image_, path_.c_str(), true));
  EXPECT_EQ(IMG_NONE, image_->type);
}
}  // namespace
