// Shared set-up of the in-process window tests.
#pragma once
#include <gtest/gtest.h>

#include "app/message_catalog.h"
#include "app/mox_main.h"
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
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = TestApp();
    UseNumberedCatalogue();
  }
  void TearDown() override {
    // Nothing modal may be left over for the next test.
    EXPECT_EQ(nullptr, app_->getModalWindow());
  }

  FX::FXApp* app_ = nullptr;
  Watchdog watchdog_{60};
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
