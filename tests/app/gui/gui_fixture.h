// Shared set-up of the in-process window tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/message_catalog.h"
#include "app/mox_main.h"
#include "app/raw_geometry_dialog.h"
#include "app_test_support.h"

// Reaches into the main window for what the tests arrange directly.
class CMoxMainTestAccess {
 public:
  // Lets the tree browse without an image file (fake roots added with AddVolumeRoot).
  static void PretendImageOpen(CMoxMain* window) {
    if (window->image_) return;
    window->image_ = ImageNew();
    ImageInit(window->image_);
  }
  // Every pointer the window's destructor may free or follow, and its numbers.
  static std::vector<const void*> OwnedPointers(const CMoxMain* w) {
    std::vector<const void*> p = {w->menuBar_, w->statusBar_, w->splitter_, w->tree_,   w->list_,
                                  w->image_,   w->volumes_,   w->errorSignal_, w->listDirectory_.get()};
    for (FX::FXMenuPane* pane : w->menuPanes_) p.push_back(pane);
    for (FX::FXIcon* icon : w->icons_) p.push_back(icon);
    return p;
  }
  static std::vector<FX::FXint> Numbers(const CMoxMain* w) {
    return {w->groupSize_, w->sortMode_, w->treeTags_.no(), w->listTags_.no(), w->startupPath_.length(),
            w->groupSeparator_.length(), w->lastOpenDirectory_.length(), w->lastExtractDirectory_.length()};
  }
};

// Accepts the raw-geometry dialog as it is filled; with `shown`, keeps its
// five fields (offset, sectors, heads, sectors per track, sector size).
inline ModalScript::Step AcceptGeometry(std::vector<std::string>* shown) {
  return WhenModal(FXMETACLASS(CBetaHardDiskInformationDialog), [shown](FX::FXWindow* w) {
    CBetaHardDiskInformationDialog* d = static_cast<CBetaHardDiskInformationDialog*>(w);
    if (shown)
      *shown = {d->offsetField->getText().text(), d->sectorCountField->getText().text(),
                d->headsField->getText().text(), d->sectorsPerTrackField->getText().text(),
                d->sectorSizeList->getItemText(d->sectorSizeList->getCurrentItem()).text()};
    d->handle(d, FXSEL(FX::SEL_COMMAND, CBetaHardDiskInformationDialog::ID_OK_BUTTON), nullptr);
  });
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = TestApp();
    UseNumberedCatalogue();
    // Widgets take the application's font when they are made, and the fixed-size
    // dialogs grow with it: every test starts from the toolkit's default font.
    app_->setNormalFont(TestAppDefaultFont());
  }
  void TearDown() override {
    // Nothing modal may be left over for the next test.
    EXPECT_EQ(nullptr, app_->getModalWindow());
  }

  FX::FXApp* app_ = nullptr;
  Watchdog watchdog_{60};
};

// A test whose dialogs have a shown window as their owner (deleted at the end).
class OwnedDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    owner_ = new FX::FXMainWindow(app_, "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner_->create();
    owner_->show(FX::PLACEMENT_SCREEN);
  }
  void TearDown() override {
    GuiTest::TearDown();
    delete owner_;
  }
  FX::FXMainWindow* owner_ = nullptr;
};

// A test with a created main window (deleted at the end).
class MainWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    window_ = new CMoxMain(app_);
    window_->create();
  }
  void TearDown() override {
    GuiTest::TearDown();
    delete window_;
    window_ = nullptr;
  }
  // Adds a root over a fake tree and lets the window browse it.
  FX::FXTreeItem* AddFakeRoot(FakeNode* node, const char* name, FX::FXuint start) {
    CMoxMainTestAccess::PretendImageOpen(window_);
    return window_->AddVolumeRoot(new FakeDirectory(node, name, true, start, &stats_));
  }
  // Text of list row i (name, size and date fields separated by tabs).
  std::string Row(int i) { return window_->GetList()->getItemText(i).text(); }
  std::vector<std::string> ListNames() {
    std::vector<std::string> names;
    for (int i = 0; i < window_->GetList()->getNumItems(); ++i) {
      std::string row = Row(i);
      names.push_back(row.substr(0, row.find('\t')));
    }
    return names;
  }
  std::vector<std::string> ChildTexts(FX::FXTreeItem* item) {
    std::vector<std::string> texts;
    for (FX::FXTreeItem* c = item->getFirst(); c; c = c->getNext()) texts.push_back(c->getText().text());
    return texts;
  }

  CMoxMain* window_ = nullptr;
  FakeVolumeStats stats_;
};
