// The disk and snapshot selection dialogs: their trees, what OK, Enter in the
// tree, Cancel, Escape and the frame's close give, and the main window opening a
// VirtualBox registry and a Parallels bundle through them.
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/fixture.h"
#include "app/parallels_snapshot_dialog.h"
#include "app/vbox_disk_dialog.h"
#include "gui_fixture.h"
#include "support/memory.h"

namespace fs = std::filesystem;

namespace {
using Names = std::vector<std::string>;

// Deletes and recreates the directory under SELECT_TEST_TMP_DIR, so each test starts from an empty
// directory even when an earlier run left files there.
std::string Scratch(const std::string& name) {
  std::string dir = std::string(SELECT_TEST_TMP_DIR) + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Follows getNext from the given item, so it lists one level of siblings only and leaves out their
// children; a null item gives an empty list.
Names Texts(FX::FXTreeItem* first) {
  Names names;
  for (FX::FXTreeItem* i = first; i; i = i->getNext()) names.push_back(i->getText().text());
  return names;
}

// Sends SEL_COMMAND with the given id straight to the dialog's own handler, as a button would,
// without going through the event queue.
void Press(FX::FXWindow* dialog, FX::FXSelector id) { dialog->handle(dialog, FXSEL(FX::SEL_COMMAND, id), nullptr); }

// Searches forward from the start and wraps. On a miss, EXPECT_NE records the failure but still
// returns null, so the caller goes on with a null item.
FX::FXTreeItem* FindItem(FX::FXTreeList* tree, const std::string& text) {
  FX::FXTreeItem* item = tree->findItem(text.c_str(), nullptr, FX::SEARCH_FORWARD | FX::SEARCH_WRAP);
  EXPECT_NE(nullptr, item) << text;
  return item;
}

// What a user does by clicking an item: it becomes current and selected.
void ClickItem(FX::FXTreeList* tree, FX::FXTreeItem* item) {
  // The selection is cleared before the new item is selected, so only the clicked item stays
  // selected; FALSE sends no notification to the tree's target.
  tree->setCurrentItem(item, FALSE);
  tree->killSelection(FALSE);
  tree->selectItem(item, FALSE);
}

// The selection tests reuse OwnedDialogTest, which supplies the owner_ window every dialog here is
// built on.
typedef OwnedDialogTest SelectionTest;

// --- The VirtualBox disk dialog -------------------------------------------------------------------

class DiskList {
 public:
  // Each pair is a path and its parentIndex, an index into this same list; in the tests, -1 marks
  // a disk with no parent (A and D are expected as roots). Entries are kept in the order given,
  // which is the order GetChosenIndex counts in.
  DiskList(std::vector<std::pair<std::string, int>> disks) {
    InitDiskEntryList(&list_);
    for (const auto& d : disks) {
      VirtualBoxDiskEntry* e = static_cast<VirtualBoxDiskEntry*>(MemAlloc(sizeof(VirtualBoxDiskEntry)));
      strcpy(e->path, d.first.c_str());
      e->parentIndex = d.second;
      AppendDiskEntry(&list_, e);
    }
  }
  // The list is cleared when the DiskList goes out of scope, so no dialog built from get() may
  // outlive it.
  ~DiskList() { ClearDiskEntryList(&list_); }
  // The same DiskList can feed several dialogs in turn, as the loop in the clicked-disk test does.
  const VirtualBoxDiskList* get() const { return &list_; }

 private:
  VirtualBoxDiskList list_;
};

typedef CVirtualBoxSelectFileDialog DiskDialog;

// B's parent index 0 is A and C's parent index 1 is B, so A and D are expected as roots, with B
// under A and C under B.
TEST_F(SelectionTest, DiskDialogShowsTheChainsExpandedWithTheFirstDiskSelected) {
  DiskList disks({{"/vm/A.vdi", -1}, {"/vm/snap/B.vdi", 0}, {"/vm/snap/C.vdi", 1}, {"/vm/D.vmdk", -1}});
  DiskDialog dialog(owner_, disks.get());
  FX::FXTreeList* tree = dialog.GetTree();
  // The title and both buttons are compared against the text keys as shown, with the buttons in
  // child order.
  EXPECT_EQ("T29", std::string(dialog.getTitle().text()));
  Names buttons;
  for (FX::FXWindow* b : FindChildren(&dialog, FXMETACLASS(FX::FXButton)))
    buttons.push_back(static_cast<FX::FXButton*>(b)->getText().text());
  EXPECT_EQ((Names{"T30", "T31"}), buttons);
  EXPECT_EQ((Names{"/vm/A.vdi", "/vm/D.vmdk"}), Texts(tree->getFirstItem()));
  FX::FXTreeItem* a = tree->getFirstItem();
  EXPECT_EQ((Names{"/vm/snap/B.vdi"}), Texts(a->getFirst()));
  EXPECT_EQ((Names{"/vm/snap/C.vdi"}), Texts(a->getFirst()->getFirst()));
  EXPECT_TRUE(tree->isItemExpanded(a));
  EXPECT_TRUE(tree->isItemExpanded(a->getFirst()));
  EXPECT_EQ(a, tree->getCurrentItem());
  EXPECT_TRUE(tree->isItemSelected(a));

  // OK at once takes the first disk.
  ModalScript script;
  // The script is filled and started before execute, because execute blocks in the modal loop
  // until the dialog closes; the step runs once the dialog is modal.
  script.Then(WhenModal(FXMETACLASS(DiskDialog), [](FX::FXWindow* w) { Press(w, DiskDialog::ID_OK_BUTTON); }));
  script.Start();
  EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
  // Index 0 is A, the item that is current and selected on opening.
  EXPECT_EQ(0, dialog.GetChosenIndex());
  EXPECT_FALSE(dialog.shown());
}

TEST_F(SelectionTest, DiskDialogGivesTheClickedDisk) {
  DiskList disks({{"/vm/A.vdi", -1}, {"/vm/snap/B.vdi", 0}, {"/vm/snap/C.vdi", 1}, {"/vm/D.vmdk", -1}});
  // The index is the entry's position in the input list, not in the tree: C is nested two levels
  // under A yet has index 2, and D has index 3.
  const struct {
    const char* item;
    int index;
  } cases[] = {{"/vm/snap/C.vdi", 2}, {"/vm/D.vmdk", 3}, {"/vm/snap/B.vdi", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // A new dialog for each case, built from the one shared DiskList.
    DiskDialog dialog(owner_, disks.get());
    ModalScript script;
    // c is captured by reference; this is sound only because the step runs inside this iteration's
    // execute.
    script.Then(WhenModal(FXMETACLASS(DiskDialog), [&c](FX::FXWindow* w) {
      DiskDialog* d = static_cast<DiskDialog*>(w);
      ClickItem(d->GetTree(), FindItem(d->GetTree(), c.item));
      Press(d, DiskDialog::ID_OK_BUTTON);
    }));
    script.Start();
    EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
    EXPECT_EQ(c.index, dialog.GetChosenIndex());
  }
}

// Clicks the item (the tree takes the focus, as a click gives it) and presses
// Enter; true when that ended the dialog, else it is cancelled.
bool ClickAndPressEnter(CTreeChoiceDialog* d, const char* item, FX::FXuint key) {
  // The focus is moved to the tree by hand, so the key goes to the tree as it would after a real
  // click. If the dialog is still shown, Cancel is pressed so the modal loop ends rather than
  // waiting for input.
  ClickItem(d->GetTree(), FindItem(d->GetTree(), item));
  d->GetTree()->setFocus();
  PressKey(d, key);
  if (!d->shown()) return true;
  Press(d, CTreeChoiceDialog::ID_CANCEL_BUTTON);
  return false;
}

// Enter in the tree presses OK: the clicked disk is chosen.
TEST_F(SelectionTest, DiskDialogEnterInTheTreePressesOK) {
  DiskList disks({{"/vm/A.vdi", -1}, {"/vm/snap/B.vdi", 0}, {"/vm/D.vmdk", -1}});
  // Both the main Return key and the keypad Enter are expected to act as OK.
  for (FX::FXuint key : {FX::FXuint(KEY_Return), FX::FXuint(KEY_KP_Enter)}) {
    SCOPED_TRACE(key);
    DiskDialog dialog(owner_, disks.get());
    bool closedByEnter = false;
    ModalScript script;
    script.Then(WhenModal(FXMETACLASS(DiskDialog), [&](FX::FXWindow* w) {
      closedByEnter = ClickAndPressEnter(static_cast<DiskDialog*>(w), "/vm/snap/B.vdi", key);
    }));
    script.Start();
    EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
    EXPECT_TRUE(closedByEnter);
    // Index 1 is B, the clicked disk.
    EXPECT_EQ(1, dialog.GetChosenIndex());
  }
}

// Every way out but OK over a selected item is no choice.
TEST_F(SelectionTest, DiskDialogWaysOutWithoutAChoice) {
  DiskList disks({{"/vm/A.vdi", -1}, {"/vm/B.vdi", -1}});
  // In order: Cancel, OK with nothing selected, Escape, and the frame's close; SCOPED_TRACE(i)
  // names the one that failed.
  const std::vector<std::function<void(DiskDialog*)>> actions = {
      [](DiskDialog* d) { Press(d, DiskDialog::ID_CANCEL_BUTTON); },
      [](DiskDialog* d) {
        // The first item starts out selected, so it is deselected here so that OK finds no
        // selection.
        d->GetTree()->killSelection(FALSE);
        Press(d, DiskDialog::ID_OK_BUTTON);
      },
      [](DiskDialog* d) { PressEscape(d); },
      [](DiskDialog* d) { CloseFromFrame(d); },
  };
  for (size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    DiskDialog dialog(owner_, disks.get());
    ModalScript script;
    script.Then(WhenModal(FXMETACLASS(DiskDialog), [&](FX::FXWindow* w) { actions[i](static_cast<DiskDialog*>(w)); }));
    script.Start();
    // Only a result other than ID_ACCEPT is checked, since the different ways out need not give
    // the same code.
    EXPECT_NE(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
    // Shows that the step really ran, so the result comes from the action and not from a dialog
    // that never went modal.
    EXPECT_TRUE(script.Finished());
  }
}

// --- The Parallels snapshot dialog ----------------------------------------------------------------

const std::string NUL = "{00000000-0000-0000-0000-000000000000}";

// Holds the strings that the list's TextViews point into, so the object must outlive every dialog
// built from get().
class SnapshotList {
 public:
  // Every string is stored before any view is taken. Growing texts_ moves its strings, and with
  // short strings that moves their data, so a view taken earlier could point at freed memory.
  explicit SnapshotList(const std::vector<std::pair<std::string, std::string>>& shots) {
    for (const auto& s : shots) {
      texts_.push_back(s.first);
      texts_.push_back(s.second);
    }
    for (size_t i = 0; i < shots.size(); ++i) {
      // texts_ alternates GUID and parent, so entry i is at 2*i and its parent at 2*i+1.
      guids_.push_back(MakeTextView(texts_[2 * i].data(), uint32_t(texts_[2 * i].size())));
      parents_.push_back(MakeTextView(texts_[2 * i + 1].data(), uint32_t(texts_[2 * i + 1].size())));
    }
    // The list points into guids_ and parents_, so neither vector may grow after this.
    list_ = ParallelsSnapshotList{nullptr, uint32_t(shots.size()), guids_.data(), parents_.data()};
  }
  const ParallelsSnapshotList* get() const { return &list_; }

 private:
  std::vector<std::string> texts_;
  std::vector<TextView> guids_, parents_;
  ParallelsSnapshotList list_;
};

typedef CParallelsDiskSelectorDialog SnapshotDialog;

TEST_F(SelectionTest, SnapshotDialogTreeAndChoice) {
  // {r} and {r2} have NUL as parent and are expected as the roots. {c} names its parent as {R} yet
  // is expected under {r}, so parent GUIDs are expected to match regardless of case. {orphan},
  // whose parent {gone} is not in the list, is expected to be absent.
  SnapshotList shots({{"{r}", NUL}, {"{c}", "{R}"}, {"{orphan}", "{gone}"}, {"{r2}", NUL}, {"{g}", "{c}"}});
  SnapshotDialog dialog(owner_, shots.get());
  FX::FXTreeList* tree = dialog.GetTree();
  EXPECT_EQ("T29", std::string(dialog.getTitle().text()));
  EXPECT_EQ((Names{"{r}", "{r2}"}), Texts(tree->getFirstItem()));
  FX::FXTreeItem* r = tree->getFirstItem();
  EXPECT_EQ((Names{"{c}"}), Texts(r->getFirst()));
  EXPECT_EQ((Names{"{g}"}), Texts(r->getFirst()->getFirst()));
  EXPECT_TRUE(tree->isItemExpanded(r));
  EXPECT_TRUE(tree->isItemExpanded(r->getFirst()));
  // r's next sibling is {r2}, which has no children.
  EXPECT_FALSE(tree->isItemExpanded(r->getNext()));  // no children
  // Unlike the disk dialog, no item is expected to be selected on opening.
  for (FX::FXTreeItem* i = r; i; i = i->getNext()) EXPECT_FALSE(tree->isItemSelected(i));

  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(SnapshotDialog), [](FX::FXWindow* w) {
    SnapshotDialog* d = static_cast<SnapshotDialog*>(w);
    ClickItem(d->GetTree(), FindItem(d->GetTree(), "{g}"));
    Press(d, SnapshotDialog::ID_OK_BUTTON);
  }));
  script.Start();
  EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
  // The chosen view is the list's own.
  EXPECT_EQ(shots.get()->guids[4].data, dialog.GetChosenGuid().data);
  // Length 3 is that of "{g}", the clicked snapshot.
  EXPECT_EQ(3u, dialog.GetChosenGuid().length);
}

TEST_F(SelectionTest, SnapshotDialogEnterInTheTreePressesOK) {
  SnapshotList shots({{"{r}", NUL}, {"{c}", "{r}"}});
  SnapshotDialog dialog(owner_, shots.get());
  bool closedByEnter = false;
  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(SnapshotDialog), [&](FX::FXWindow* w) {
    closedByEnter = ClickAndPressEnter(static_cast<SnapshotDialog*>(w), "{c}", KEY_Return);
  }));
  script.Start();
  EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
  EXPECT_TRUE(closedByEnter);
  // guids[1] is {c}, and again the list's own view is expected.
  EXPECT_EQ(shots.get()->guids[1].data, dialog.GetChosenGuid().data);
}

TEST_F(SelectionTest, SnapshotDialogWaysOutWithoutAChoice) {
  SnapshotList shots({{"{r}", NUL}, {"{c}", "{r}"}});
  const std::vector<std::function<void(SnapshotDialog*)>> actions = {
      // OK at once: the first item is current but nothing is selected.
      [](SnapshotDialog* d) { Press(d, SnapshotDialog::ID_OK_BUTTON); },
      [](SnapshotDialog* d) { Press(d, SnapshotDialog::ID_CANCEL_BUTTON); },
      [](SnapshotDialog* d) { PressEscape(d); },
      [](SnapshotDialog* d) { CloseFromFrame(d); },
  };
  for (size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    SnapshotDialog dialog(owner_, shots.get());
    ModalScript script;
    script.Then(
        WhenModal(FXMETACLASS(SnapshotDialog), [&](FX::FXWindow* w) { actions[i](static_cast<SnapshotDialog*>(w)); }));
    script.Start();
    EXPECT_NE(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
    EXPECT_TRUE(script.Finished());
  }
}

TEST_F(SelectionTest, SnapshotDialogWithoutSnapshotsIsEmpty) {
  // Each entry names the other as its parent and neither has NUL, so no root exists and the tree
  // is expected to be empty.
  SnapshotList shots({{"{x}", "{y}"}, {"{y}", "{x}"}});
  SnapshotDialog dialog(owner_, shots.get());
  EXPECT_EQ(0, dialog.GetTree()->getNumItems());
  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(SnapshotDialog), [](FX::FXWindow* w) { Press(w, SnapshotDialog::ID_OK_BUTTON); }));
  script.Start();
  // With an empty tree, OK is expected to give ID_CANCEL itself, not just some code other than
  // ID_ACCEPT.
  EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_CANCEL), dialog.execute(FX::PLACEMENT_OWNER));
}

// --- Through the main window --------------------------------------------------------------------

class SelectOpenTest : public MainWindowTest {
 protected:
  // The top-level texts of the main window's tree, without children.
  Names Roots() { return Texts(window_->GetTree()->getFirstItem()); }
  // The script is started before OpenImage, which runs the dialogs and message boxes modally;
  // Finished then checks that each queued step took place.
  void Open(const std::string& path, ModalScript* script) {
    script->Start();
    window_->OpenImage(path.c_str());
    EXPECT_TRUE(script->Finished());
  }
};

// Places the given HardDisk elements inside the VirtualBox, Global, MediaRegistry and HardDisks
// elements.
std::string Registry(const std::string& disks) {
  return "<?xml version=\"1.0\"?>\n<VirtualBox><Global><MediaRegistry><HardDisks>" + disks +
         "</HardDisks></MediaRegistry></Global></VirtualBox>\n";
}

TEST_F(SelectOpenTest, RegistryDiskChosenInTheDialogIsMounted) {
  const std::string disk = FixtureImagePath("containers/vdi-static");
  ASSERT_FALSE(disk.empty());
  const std::string dir = Scratch("registry");
  WriteFileBytes(dir + "/VirtualBox.xml",
                 Registry("<HardDisk location=\"missing.vdi\"/><HardDisk location=\"" + disk + "\"/>"));
  ModalScript script;
  Names shown;
  script.Then(WhenModal(FXMETACLASS(DiskDialog), [&](FX::FXWindow* w) {
    DiskDialog* d = static_cast<DiskDialog*>(w);
    shown = Texts(d->GetTree()->getFirstItem());
    ClickItem(d->GetTree(), FindItem(d->GetTree(), disk));
    Press(d, DiskDialog::ID_OK_BUTTON);
  }));
  Open(dir + "/VirtualBox.xml", &script);
  EXPECT_EQ((Names{dir + "/missing.vdi", disk}), shown);
  EXPECT_TRUE(window_->IsImageOpen());
  EXPECT_EQ((Names{"FAT(2048[24576])", "EXT2(26624[38896])"}), Roots());
  // The title is expected to carry the registry's file name, not the disk's.
  EXPECT_EQ("VirtualBox.xml - MOX", std::string(window_->getTitle().text()));
}

TEST_F(SelectOpenTest, RegistryCancelledOrFailing) {
  const std::string dir = Scratch("registry-fail");
  WriteFileBytes(dir + "/VirtualBox.xml", Registry("<HardDisk location=\"missing.vdi\"/>"));
  WriteFileBytes(dir + "/empty.xml", Registry(""));

  // Cancel: nothing reported, nothing open.
  ModalScript cancel;
  cancel.Then(WhenModal(FXMETACLASS(DiskDialog), [](FX::FXWindow* w) { Press(w, DiskDialog::ID_CANCEL_BUTTON); }));
  Open(dir + "/VirtualBox.xml", &cancel);
  EXPECT_FALSE(window_->IsImageOpen());

  // The chosen disk cannot be opened: text 20.
  ModalRecord box;
  ModalScript fail;
  // OK at once takes the first and only disk, missing.vdi, which does not exist. The second step
  // then records the message box and dismisses it.
  fail.Then(WhenModal(FXMETACLASS(DiskDialog), [](FX::FXWindow* w) { Press(w, DiskDialog::ID_OK_BUTTON); }))
      .Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK));
  Open(dir + "/VirtualBox.xml", &fail);
  EXPECT_EQ("T19", box.title);
  EXPECT_EQ("T20", box.text);
  EXPECT_FALSE(window_->IsImageOpen());

  // A registry without disks: text 20 without a dialog.
  ModalRecord emptyBox;
  ModalScript empty;
  empty.Then(AnswerMessageBox(&emptyBox, FX::FXMessageBox::ID_CLICKED_OK));
  // Only a message box step is queued, so Finished also shows that no disk dialog appeared.
  Open(dir + "/empty.xml", &empty);
  EXPECT_EQ("T20", emptyBox.text);
}

// A two-snapshot bundle of Plain layers without any partition map: the
// chosen snapshot opens, and the volume scan then reports text 24.
TEST_F(SelectOpenTest, BundleSnapshotChosenInTheDialog) {
  const std::string dir = Scratch("bundle");
  // Each layer file holds a single repeated letter, so neither carries a partition map.
  WriteFileBytes(dir + "/r.hds", std::string(8192, 'r'));
  WriteFileBytes(dir + "/c.hds", std::string(8192, 'c'));
  WriteFileBytes(dir + "/DiskDescriptor.xml",
                 "<Parallels_disk_image Version=\"1.0\"><Disk_Parameters><Disk_size>16</Disk_size>"
                 "<Heads>16</Heads><Sectors>63</Sectors><Padding>0</Padding></Disk_Parameters><StorageData>"
                 "<Storage><Start>0</Start><End>16</End>"
                 "<Image><GUID>{r}</GUID><Type>Plain</Type><File>r.hds</File></Image>"
                 "<Image><GUID>{c}</GUID><Type>Plain</Type><File>c.hds</File></Image></Storage></StorageData>"
                 "<Snapshots><Shot><GUID>{r}</GUID><ParentGUID>" +
                     NUL +
                     "</ParentGUID></Shot>"
                     "<Shot><GUID>{c}</GUID><ParentGUID>{r}</ParentGUID></Shot></Snapshots></Parallels_disk_image>");
  ModalRecord box;
  ModalScript script;
  script
      .Then(WhenModal(FXMETACLASS(SnapshotDialog),
                      [](FX::FXWindow* w) {
                        SnapshotDialog* d = static_cast<SnapshotDialog*>(w);
                        // Choosing {c}, the child snapshot.
                        ClickItem(d->GetTree(), FindItem(d->GetTree(), "{c}"));
                        Press(d, SnapshotDialog::ID_OK_BUTTON);
                      }))
      .Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK));
  Open(dir + "/DiskDescriptor.xml", &script);
  EXPECT_EQ("T24", box.text);
  // After the volume scan's message, no image is expected to remain open.
  EXPECT_FALSE(window_->IsImageOpen());

  // OK without a selection is a cancel: nothing reported.
  ModalScript cancel;
  // Nothing is selected on opening, so OK at once chooses nothing. No message box step is queued.
  cancel.Then(WhenModal(FXMETACLASS(SnapshotDialog), [](FX::FXWindow* w) { Press(w, SnapshotDialog::ID_OK_BUTTON); }));
  Open(dir + "/DiskDescriptor.xml", &cancel);
  EXPECT_FALSE(window_->IsImageOpen());
}
}  // namespace
