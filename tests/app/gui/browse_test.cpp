// Browsing a volume in the tree and the list, over an in-memory directory tree:
// loading on select and expand, the list's rows and orders, failed listings, the
// recursive load and the Extract commands.
#include <fox-1.6/fxkeys.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui_fixture.h"

namespace {
using Names = std::vector<std::string>;

// Fixture with one fake volume root whose in-memory tree the tests change before listing it. Its
// directory nodes are shared pointers, so one node can sit in several places or form a loop.
class BrowseTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The third argument of Sized and Dir reads as a time in seconds; the date column shows it to
    // the minute. For example, Docs at 400 shows 00:06, and Big.bin at 100 shows 00:01.
    auto link = FakeNode::Sized("shortcut", 11, 40);
    // A link row shows "[LINK]" in the size column but still sorts by its size of 11.
    link->link = true;
    auto hidden = FakeNode::Sized("hidden.sys", 5, 40);
    // An invisible node never reaches the list: the root lists five rows, not six.
    hidden->visible = false;
    // Child order matters to later tests: children[2] is zeta, children[3] is Docs, and Docs's
    // children[0] is Guide.
    root_ = FakeNode::Dir("", {FakeNode::File("readme.txt", "hello", 300), FakeNode::Sized("Big.bin", 1234567, 100),
                               FakeNode::Dir("zeta", {FakeNode::File("z.txt", "zz")}, 50),
                               FakeNode::Dir("Docs", {FakeNode::Dir("Guide", {FakeNode::File("use.txt", "use it")}),
                                                      FakeNode::File("a.txt", "aaa")},
                                             400),
                               link, hidden});
    // The root item shows the given label instead of the node's empty name; the last argument is
    // the key that the tree sort orders roots by.
    rootItem_ = AddFakeRoot(root_.get(), "FAT(0[2880])", 0);
  }
  // Both helpers pass TRUE so the tree notifies its target, which is what makes the window load
  // and list.
  void Select(FX::FXTreeItem* item) { window_->GetTree()->selectItem(item, TRUE); }
  void Expand(FX::FXTreeItem* item) { window_->GetTree()->expandTree(item, TRUE); }
  // Scans only direct children and returns the first whose text matches, or nullptr.
  FX::FXTreeItem* Child(FX::FXTreeItem* item, const std::string& text) {
    for (FX::FXTreeItem* c = item->getFirst(); c; c = c->getNext())
      if (text == c->getText().text()) return c;
    return nullptr;
  }

  std::shared_ptr<FakeNode> root_;
  FX::FXTreeItem* rootItem_ = nullptr;
};

TEST_F(BrowseTest, ARootStartsWithAPlaceholderAndSelectingListsItOnce) {
  // Before any listing, an unloaded directory carries a single placeholder child so the tree can
  // offer to expand it.
  EXPECT_EQ(Names{"aaaaaaaaaaa"}, ChildTexts(rootItem_));
  EXPECT_EQ(window_->GetIcon(3), rootItem_->getOpenIcon());
  EXPECT_EQ(window_->GetIcon(3), rootItem_->getClosedIcon());
  Select(rootItem_);
  EXPECT_EQ(1, stats_.listings.load());
  // Only directories become tree children; files appear only in the list.
  EXPECT_EQ((Names{"Docs", "zeta"}), ChildTexts(rootItem_));  // sorted by name, no case
  FX::FXTreeItem* docs = Child(rootItem_, "Docs");
  ASSERT_NE(nullptr, docs);
  EXPECT_EQ(window_->GetIcon(7), docs->getOpenIcon());
  EXPECT_EQ(window_->GetIcon(5), docs->getClosedIcon());
  EXPECT_EQ(Names{"aaaaaaaaaaa"}, ChildTexts(docs));
  // The list puts directories first, then files by name ignoring case, so "Big.bin" precedes
  // "readme.txt".
  EXPECT_EQ((Names{"Docs", "zeta", "Big.bin", "readme.txt", "shortcut"}), ListNames());
  // Selecting an already loaded item lists nothing again; the listing count stays at one.
  Select(rootItem_);
  EXPECT_EQ(1, stats_.listings.load());  // loaded once
  // The tree item's data is a CTreeTag; the list reports the same directory object as the one it
  // was filled from.
  EXPECT_EQ(window_->GetListDirectory(), static_cast<CMoxMain::CTreeTag*>(rootItem_->getData())->directory.get());
}

TEST_F(BrowseTest, RowsShowGroupedSizesDirectoryAndLinkTextsAndDates) {
  // The window is rebuilt after switching catalogues so that its texts, "<DIR>", "[LINK]" and the
  // date format, come from the program catalogue.
  UseProgramCatalogue();
  delete window_;
  window_ = new CMoxMain(app_);
  window_->create();
  rootItem_ = AddFakeRoot(root_.get(), "FAT(0[2880])", 0);
  Select(rootItem_);
  ASSERT_EQ(5, window_->GetList()->getNumItems());
  // TZ=UTC for these tests; the catalogue's date format is "%Y-%m-%d %H:%M".
  EXPECT_EQ("Docs\t<DIR>\t1970-01-01 00:06", Row(0));
  EXPECT_EQ("zeta\t<DIR>\t1970-01-01 00:00", Row(1));
  // Sizes are grouped by thousands: 1234567 shows as "1,234,567".
  EXPECT_EQ("Big.bin\t1,234,567\t1970-01-01 00:01", Row(2));
  EXPECT_EQ("readme.txt\t5\t1970-01-01 00:05", Row(3));
  EXPECT_EQ("shortcut\t[LINK]\t1970-01-01 00:00", Row(4));
  FXIconItemEx* dir = dynamic_cast<FXIconItemEx*>(window_->GetList()->getItem(0));
  ASSERT_NE(nullptr, dir);
  // The list's mini icon for a directory is index 5, the same icon as the tree's closed folder.
  EXPECT_EQ(window_->GetIcon(6), dir->getBigIcon());
  EXPECT_EQ(window_->GetIcon(5), dir->getMiniIcon());
  EXPECT_EQ(window_->GetIcon(10), window_->GetList()->getItem(3)->getBigIcon());
  EXPECT_EQ(window_->GetIcon(9), window_->GetList()->getItem(3)->getMiniIcon());
}

TEST_F(BrowseTest, EverySortOrderFromTheHeader) {
  Select(rootItem_);
  CMoxList* list = window_->GetList();
  // Sends the header-change command that a header click produces, with the column index as the
  // message data.
  auto click = [&](FX::FXival column) {
    list->handle(list->getHeader(), FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE),
                 reinterpret_cast<void*>(column));
  };
  // Clicking the current column reverses it; reversing also moves directories after files.
  click(0);  // name, descending: directories last
  EXPECT_EQ((Names{"shortcut", "readme.txt", "Big.bin", "zeta", "Docs"}), ListNames());
  // A new column starts ascending with directories first; here sizes 5, 11 and 1234567 give
  // readme.txt, shortcut, Big.bin.
  click(1);
  EXPECT_EQ((Names{"Docs", "zeta", "readme.txt", "shortcut", "Big.bin"}), ListNames());
  click(1);  // largest file first
  EXPECT_EQ((Names{"Big.bin", "shortcut", "readme.txt", "zeta", "Docs"}), ListNames());
  // Date ascending: zeta (50) before Docs (400), then shortcut (40), Big.bin (100), readme.txt
  // (300).
  click(2);
  EXPECT_EQ((Names{"zeta", "Docs", "shortcut", "Big.bin", "readme.txt"}), ListNames());
  click(2);
  EXPECT_EQ((Names{"readme.txt", "Big.bin", "shortcut", "Docs", "zeta"}), ListNames());
  // The order survives a refill.
  Select(Child(rootItem_, "Docs"));
  // Still date descending after the refill, so the file comes before the directory.
  EXPECT_EQ((Names{"a.txt", "Guide"}), ListNames());
  // Switching to the name column starts ascending again, directories first.
  click(0);
  EXPECT_EQ((Names{"Guide", "a.txt"}), ListNames());
}

TEST_F(BrowseTest, ExpandingLoadsWithoutTouchingTheList) {
  Expand(rootItem_);
  EXPECT_EQ((Names{"Docs", "zeta"}), ChildTexts(rootItem_));
  // Expansion loads the tree's children but leaves the list empty.
  EXPECT_EQ(0, window_->GetList()->getNumItems());
  EXPECT_EQ(1, stats_.listings.load());
}

TEST_F(BrowseTest, SortTreeOrdersRootsByStartSector) {
  // A node on the stack is enough here: these roots are only sorted, never selected or listed.
  FakeNode other;
  other.directory = true;
  AddFakeRoot(&other, "NTFS(63[100])", 63);
  AddFakeRoot(&other, "EXT2(20[10])", 20);
  // Roots were added with keys 0, 63, 20; the sort puts them in the order 0, 20, 63.
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_SORT_TREE), nullptr);
  std::vector<std::string> roots;
  for (FX::FXTreeItem* i = window_->GetTree()->getFirstItem(); i; i = i->getNext()) roots.push_back(i->getText().text());
  EXPECT_EQ((Names{"FAT(0[2880])", "EXT2(20[10])", "NTFS(63[100])"}), roots);
}

TEST_F(BrowseTest, AFailedListingOnSelectionIsReportedLaterAndLeavesTheList) {
  Select(rootItem_);
  // The failure is set after the root's listing, so zeta already has its tree item and
  // placeholder.
  root_->children[2]->failListing = true;  // zeta
  FX::FXTreeItem* zeta = Child(rootItem_, "zeta");
  ModalRecord box;
  ModalScript script;
  script.Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK));
  Select(zeta);
  // The error box is not opened while the selection is being handled; it appears only once events
  // run.
  EXPECT_EQ(nullptr, app_->getModalWindow());  // not from inside the selection
  script.Start();
  ASSERT_TRUE(RunEventsUntil([&] { return script.Finished(); }, 5000));
  EXPECT_EQ("T19", box.title);
  EXPECT_EQ("T22", box.text);
  // The failed listing leaves the list with the five rows of the root.
  EXPECT_EQ(5, window_->GetList()->getNumItems());  // still the root's rows
  EXPECT_EQ(Names{"aaaaaaaaaaa"}, ChildTexts(zeta));
  // The next selection tries again.
  root_->children[2]->failListing = false;
  // Selecting the root first makes the next selection of zeta a new one, which retries the
  // listing.
  Select(rootItem_);
  Select(zeta);
  EXPECT_EQ(Names{"z.txt"}, ListNames());
}

TEST_F(BrowseTest, AFailedListingOnExpansionIsReportedAtOnce) {
  root_->failListing = true;
  ModalRecord box;
  ModalScript script;
  script.Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK)).Start();
  Expand(rootItem_);
  // On expansion the message box runs before Expand returns, with no events pumped.
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ("T22", box.text);
  // The failed root keeps its placeholder, so it can be loaded later.
  EXPECT_EQ(Names{"aaaaaaaaaaa"}, ChildTexts(rootItem_));
  // The placeholder carries no data: selecting or expanding it does nothing.
  FX::FXTreeItem* placeholder = rootItem_->getFirst();
  Select(placeholder);
  Expand(placeholder);
  // LoadTreeChildren returns 0 for an item without data and for nullptr, and does nothing to the
  // list.
  EXPECT_EQ(0, window_->LoadTreeChildren(placeholder, true));
  EXPECT_EQ(0, window_->LoadTreeChildren(nullptr, false));
  EXPECT_EQ(0, window_->GetList()->getNumItems());
}

TEST_F(BrowseTest, ARecursiveLoadThatFailsLeavesNoHalfMadeDirectory) {
  // Docs/Guide cannot be listed; Docs has a second sub-directory behind it.
  root_->children[3]->children.push_back(FakeNode::Dir("More", {FakeNode::File("m.txt", "m")}));
  root_->children[3]->children[0]->failListing = true;
  Select(rootItem_);
  FX::FXTreeItem* docs = Child(rootItem_, "Docs");
  // The second argument asks for a recursive load; a non-zero result reports the failure.
  EXPECT_NE(0, window_->LoadTreeChildren(docs, true));
  // Docs shows all of its sub-directories; Guide can be tried again.
  EXPECT_EQ((Names{"Guide", "More"}), ChildTexts(docs));
  // Guide keeps its placeholder because its own listing failed.
  EXPECT_EQ(Names{"aaaaaaaaaaa"}, ChildTexts(Child(docs, "Guide")));
  root_->children[3]->children[0]->failListing = false;
  EXPECT_EQ(0, window_->LoadTreeChildren(docs, true));
  // More has only a file, so after loading it has no tree children at all.
  EXPECT_EQ(Names{}, ChildTexts(Child(docs, "More")));  // loaded: no placeholder left
  Select(Child(docs, "Guide"));
  EXPECT_EQ(Names{"use.txt"}, ListNames());
}

TEST_F(BrowseTest, ARecursiveLoadRefusesADirectoryThatListsItsAncestor) {
  // zeta lists the root again: a loop an image can contain.
  root_->children[2]->children.push_back(root_);
  Select(rootItem_);
  FX::FXTreeItem* zeta = Child(rootItem_, "zeta");
  EXPECT_NE(0, window_->LoadTreeChildren(zeta, true));
  // Without this the root and zeta would hold each other's shared pointers and never be freed.
  root_->children[2]->children.pop_back();  // break the reference cycle of the fixture
}

// Extract: the destination dialog, then the files under it.
ModalScript::Step ChooseFolder(const std::string& folder) {
  // Step that waits for the folder dialog, checks its title, sets the folder and accepts as if OK
  // were pressed.
  return WhenModal(FXMETACLASS(FX::FXDirDialog), [folder](FX::FXWindow* w) {
    FX::FXDirDialog* dialog = static_cast<FX::FXDirDialog*>(w);
    EXPECT_EQ("T21", std::string(dialog->getTitle().text()));
    dialog->setDirectory(folder.c_str());
    dialog->handle(dialog, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
  });
}

// Compares only the text before the first tab, the name column, and selects every matching row, so
// duplicate names are all selected.
void SelectRows(CMoxList* list, const Names& names) {
  for (int i = 0; i < list->getNumItems(); ++i) {
    std::string row = list->getItemText(i).text();
    for (const std::string& n : names)
      if (row.substr(0, row.find('\t')) == n) list->selectItem(i);
  }
}

TEST_F(BrowseTest, ExtractCopiesTheSelectedRowsAndTheirSubtrees) {
  Select(rootItem_);
  SelectRows(window_->GetList(), {"Docs", "readme.txt"});
  std::string dest = ScratchDir("extract_rows");
  ModalScript script;
  script.Then(ChooseFolder(dest)).Start();
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_EXTRACT_IN_GUI_THREAD), nullptr);
  // Waits until the folder step has run and no modal window remains, so extraction and its dialogs
  // have ended.
  ASSERT_TRUE(RunEventsUntil([&] { return script.Finished() && !app_->getModalWindow(); }, 10000));
  EXPECT_EQ("hello", ReadFileBytes(dest + "/readme.txt"));
  EXPECT_EQ("aaa", ReadFileBytes(dest + "/Docs/a.txt"));
  EXPECT_EQ("use it", ReadFileBytes(dest + "/Docs/Guide/use.txt"));
  struct stat st;
  // Only the selected rows are copied, with the whole subtree under a selected directory.
  EXPECT_NE(0, stat((dest + "/zeta").c_str(), &st));  // not selected
  // The subtree below Docs now shows in the tree too.
  EXPECT_EQ((Names{"Guide"}), ChildTexts(Child(rootItem_, "Docs")));
}

// The tree's current item and the list's directory differ here; extraction must take the list's
// directory.
TEST_F(BrowseTest, ExtractUsesTheDirectoryTheRowsCameFrom) {
  // The list shows Docs; then zeta fails to list on selection, so the tree's
  // current item is zeta while the rows are still Docs's.
  Select(rootItem_);
  Select(Child(rootItem_, "Docs"));
  root_->children[2]->failListing = true;
  ModalScript errors;
  errors.Then(AnswerMessageBox(nullptr, FX::FXMessageBox::ID_CLICKED_OK)).Start();
  Select(Child(rootItem_, "zeta"));
  // The answered error box leaves the list showing Docs's rows.
  ASSERT_TRUE(RunEventsUntil([&] { return errors.Finished(); }, 5000));
  SelectRows(window_->GetList(), {"a.txt"});
  std::string dest = ScratchDir("extract_list_directory");
  ModalScript script;
  script.Then(ChooseFolder(dest)).Start();
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_EXTRACT_IN_GUI_THREAD), nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return script.Finished() && !app_->getModalWindow(); }, 10000));
  // a.txt lands directly in the destination, taken from Docs and not from zeta.
  EXPECT_EQ("aaa", ReadFileBytes(dest + "/a.txt"));
}

TEST_F(BrowseTest, ExtractWithAnUnloadableSubtreeReportsAndWritesNothing) {
  Select(rootItem_);
  root_->children[3]->children[0]->failListing = true;  // Docs/Guide
  SelectRows(window_->GetList(), {"Docs", "readme.txt"});
  std::string dest = ScratchDir("extract_unloadable");
  ModalRecord box;
  ModalScript script;
  // The error box follows the folder dialog, so the subtree is loaded after the destination is
  // chosen.
  script.Then(ChooseFolder(dest)).Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK)).Start();
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_EXTRACT), nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return script.Finished() && !app_->getModalWindow(); }, 10000));
  EXPECT_EQ("T22", box.text);
  struct stat st;
  EXPECT_NE(0, stat((dest + "/Docs").c_str(), &st));
  // Even readme.txt, which could be read, is not written: the failure stops the extraction before
  // any file goes out.
  EXPECT_NE(0, stat((dest + "/readme.txt").c_str(), &st));
}

// Extract that ends with error text 22: nothing is written, and every directory
// was listed at most once.
void ExpectRefusedExtract(CMoxMain* window, FX::FXApp* app, const Names& rows, const std::string& scratch,
                          const FakeVolumeStats& stats, int directories) {
  // Captures the listing count first, so only listings made by this extraction count against the
  // bound.
  SelectRows(window->GetList(), rows);
  std::string dest = ScratchDir(scratch);
  int listed = stats.listings.load();
  ModalRecord box;
  ModalScript script;
  script.Then(ChooseFolder(dest)).Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK)).Start();
  window->handle(window, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_EXTRACT_IN_GUI_THREAD), nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return script.Finished() && !app->getModalWindow(); }, 10000));
  EXPECT_EQ("T22", box.text);
  EXPECT_LE(stats.listings.load() - listed, directories);
  // rmdir succeeds only on an empty folder, which shows nothing was written; it also removes the
  // scratch folder.
  EXPECT_EQ(0, rmdir(dest.c_str()));  // still empty
}

TEST_F(BrowseTest, ExtractOfTwoRowsThatNameOneDirectoryIsRefused) {
  // One node added twice gives two rows named Shared; SelectRows selects both, and the Shared
  // directory may be listed only once.
  auto shared = FakeNode::Dir("Shared", {FakeNode::File("s.txt", "s")});
  root_->children.push_back(shared);
  root_->children.push_back(shared);
  Select(rootItem_);
  ExpectRefusedExtract(window_, app_, {"Shared"}, "extract_two_rows", stats_, 1);
}

TEST_F(BrowseTest, ExtractOfThirtyLevelsThatEachNameTheNextTwiceEndsAtOnce) {
  // d0 to d29 each hold the next level twice: 2^30 paths lead to d30.
  auto level = FakeNode::Dir("d30", {FakeNode::File("leaf.txt", "leaf")});
  // Each level holds the level below twice, so walking every path would visit d30 2^30 times; d0
  // to d30 are just 31 distinct directories.
  for (int i = 29; i >= 0; --i) level = FakeNode::Dir("d" + std::to_string(i), {level, level});
  root_->children.push_back(level);
  Select(rootItem_);
  // At most 31 listings: each distinct directory is listed at most once before the refusal.
  ExpectRefusedExtract(window_, app_, {"d0"}, "extract_thirty_levels", stats_, 31);
}

TEST_F(BrowseTest, ExtractOfTheRootCopiesATreeTwoThousandLevelsDeep) {
  // d/d/.../d/leaf.txt beside the root's other rows: deeper than any bound a
  // walk of call frames would need, and its host paths pass PATH_MAX.
  const int kLevels = 2000;
  // Each level adds "/d", two bytes, to a path, so the deepest file lies about 4000 bytes below
  // the destination.
  auto level = FakeNode::Dir("d", {FakeNode::File("leaf.txt", "leaf")});
  for (int i = 1; i < kLevels; ++i) level = FakeNode::Dir("d", {level});
  root_->children.push_back(level);
  Select(rootItem_);
  // Selects every row, the new chain included.
  for (int i = 0; i < window_->GetList()->getNumItems(); ++i) window_->GetList()->selectItem(i);
  std::string dest = ScratchDir("extract_deep_root");
  ModalScript script;
  script.Then(ChooseFolder(dest)).Start();
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_EXTRACT), nullptr);
  // A longer wait than elsewhere: two thousand levels are loaded and written.
  ASSERT_TRUE(RunEventsUntil([&] { return script.Finished() && !app_->getModalWindow(); }, 60000));
  EXPECT_EQ("hello", ReadFileBytes(dest + "/readme.txt"));
  EXPECT_EQ("use it", ReadFileBytes(dest + "/Docs/Guide/use.txt"));
  // Down the copy by open folders, as no whole path reaches the bottom.
  int at = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int i = 0; i < kLevels && at >= 0; ++i) {
    // Opens each level relative to the one above, so no full path is needed; O_NOFOLLOW rejects a
    // link in place of a folder.
    int next = openat(at, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    EXPECT_GE(next, 0) << "level " << i;
    // The parent is closed before moving down, so only one descriptor is open at a time; a failed
    // open ends the loop.
    close(at);
    at = next;
  }
  ASSERT_GE(at, 0);
  int leaf = openat(at, "leaf.txt", O_RDONLY | O_CLOEXEC);
  close(at);
  ASSERT_GE(leaf, 0);
  // The zeroed buffer, larger than the four expected bytes, keeps the text terminated for the
  // comparison.
  char bytes[8] = {};
  EXPECT_EQ(4, read(leaf, bytes, sizeof bytes));
  close(leaf);
  EXPECT_EQ("leaf", std::string(bytes));
  // The tree shows the whole chain, loaded down to the last level.
  FX::FXTreeItem* item = rootItem_;
  for (int i = 0; i < kLevels; ++i) {
    item = Child(item, "d");
    ASSERT_NE(item, nullptr) << "level " << i;
  }
  // The last "d" holds only leaf.txt, so it has no tree children and no placeholder left.
  EXPECT_EQ(Names{}, ChildTexts(item));
  // Closing takes the deep tree down as well.
  window_->CloseImage();
  // CloseImage removes every root, including the 2000-level chain.
  EXPECT_EQ(nullptr, window_->GetTree()->getFirstItem());
}

TEST_F(BrowseTest, ExtractIntoAnUnwritableFolderReportsTheFailure) {
  Select(rootItem_);
  SelectRows(window_->GetList(), {"readme.txt"});
  ModalRecord box;
  ModalScript script;
  // A folder under /proc cannot take new files, so the write fails and the box shows text T23.
  script.Then(ChooseFolder("/proc")).Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK)).Start();
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_EXTRACT_IN_GUI_THREAD), nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return script.Finished() && !app_->getModalWindow(); }, 10000));
  EXPECT_EQ("T23", box.text);
}

TEST_F(BrowseTest, CancellingTheDestinationDialogDoesNothing) {
  Select(rootItem_);
  SelectRows(window_->GetList(), {"readme.txt"});
  ModalScript script;
  // Escape closes the folder dialog as Cancel, so no extraction starts.
  script.Then(WhenModal(FXMETACLASS(FX::FXDirDialog), [](FX::FXWindow* w) { PressEscape(w); })).Start();
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_EXTRACT), nullptr);
  // The script has finished by the time handle returns: the dialog ran modally inside the command.
  EXPECT_TRUE(script.Finished());
}

// Right-clicks the list and closes the pop-up again; its commands as
// "text/selector/accelerator text".
Names ShowAndClosePopUp(CMoxMain* window) {
  // Each entry has the form text/selector/accelerator text.
  Names commands;
  ModalScript script;
  script.Then([&](FX::FXWindow* modal) {
    // The step declines any modal window that is not a menu pane, so the script keeps waiting.
    if (!modal || !modal->isMemberOf(FXMETACLASS(FX::FXMenuPane))) return false;
    for (FX::FXWindow* w : FindChildren(modal, FXMETACLASS(FX::FXMenuCommand))) {
      FX::FXMenuCommand* c = static_cast<FX::FXMenuCommand*>(w);
      commands.push_back(std::string(c->getText().text()) + "/" + std::to_string(c->getSelector()) + "/" +
                         c->getAccelText().text());
    }
    // Popping the menu down ends its modal loop, so the right-click handler can return.
    static_cast<FX::FXMenuPane*>(modal)->popdown();
    return true;
  }).Start();
  FX::FXEvent event;
  // Root coordinates of the click, where the pop-up is placed.
  event.root_x = 100;
  event.root_y = 100;
  window->handle(window->GetList(), FXSEL(FX::SEL_RIGHTBUTTONRELEASE, CMoxMain::ID_LIST), &event);
  EXPECT_TRUE(script.Finished());
  return commands;
}

TEST_F(BrowseTest, PopUpMenuOffersExtract) {
  Select(rootItem_);
  // With the test catalogue the Extract command has selector 63 and no accelerator text.
  EXPECT_EQ(Names{"T13/63/"}, ShowAndClosePopUp(window_));
}

// Ctrl-E, as the keyboard delivers it to the main window; true when it brought up
// the destination dialog (which is then cancelled).
bool CtrlEOpensTheFolderDialog(CMoxMain* window) {
  bool shown = false;
  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(FX::FXDirDialog), [&](FX::FXWindow* w) {
    shown = true;
    PressEscape(w);
  })).Start();
  FX::FXEvent event;
  // The key is sent as a press and then a release, both to the main window, as the keyboard would
  // deliver them.
  event.type = FX::SEL_KEYPRESS;
  event.code = KEY_e;
  event.state = FX::CONTROLMASK;
  window->handle(window, FXSEL(FX::SEL_KEYPRESS, 0), &event);
  event.type = FX::SEL_KEYRELEASE;
  window->handle(window, FXSEL(FX::SEL_KEYRELEASE, 0), &event);
  // Its result is ignored; shown reports whether the folder dialog appeared within the wait.
  RunEventsUntil([&] { return script.Finished(); }, 2000);
  return shown;
}

TEST_F(BrowseTest, CtrlEStillWorksAfterThePopUpMenuWasShown) {
  // The window is rebuilt so that its menus take their texts from the program catalogue.
  UseProgramCatalogue();  // its Extract text carries the Ctrl-E accelerator
  delete window_;
  window_ = new CMoxMain(app_);
  window_->create();
  rootItem_ = AddFakeRoot(root_.get(), "FAT(0[2880])", 0);
  Select(rootItem_);
  SelectRows(window_->GetList(), {"readme.txt"});
  EXPECT_TRUE(CtrlEOpensTheFolderDialog(window_));
  // The pop-up still names the key.
  EXPECT_EQ(Names{"Extract Selection.../63/Ctl-E"}, ShowAndClosePopUp(window_));
  // The second check shows that showing and closing the pop-up did not take the key away.
  EXPECT_TRUE(CtrlEOpensTheFolderDialog(window_));
}

TEST_F(BrowseTest, CloseEmptiesTheViewsUnmountsAndResetsTheTitle) {
  Select(rootItem_);
  // A title that closing must reset to "MOX".
  window_->setTitle("x - MOX");
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_CLOSE), nullptr);
  EXPECT_EQ(0, window_->GetTree()->getNumItems());
  EXPECT_EQ(0, window_->GetList()->getNumItems());
  // Closing unmounts the volume once.
  EXPECT_EQ(1, stats_.unmounts.load());
  EXPECT_EQ(nullptr, window_->GetListDirectory());
  EXPECT_FALSE(window_->IsImageOpen());
  EXPECT_EQ("MOX", std::string(window_->getTitle().text()));
  // Again with nothing open: no message, same state.
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_CLOSE), nullptr);
  EXPECT_EQ("MOX", std::string(window_->getTitle().text()));
  EXPECT_EQ(nullptr, app_->getModalWindow());
}
}  // namespace
