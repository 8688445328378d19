// The main window itself: layout and menus, how the event loop ends (Quit, the
// frame's close, a font change and the rebuild), and the list's header and rows.
#include <cstdio>
#include <cstring>
#include <new>

#include "gui_fixture.h"

#include <fox-1.6/FXDCWindow.h>

namespace {
// A separator is recorded as "-" with a null target and selector 0.
struct MenuLine {
  std::string text;
  FX::FXObject* target;
  FX::FXSelector selector;
};

// Walks only the pane's direct children. Separators and commands become lines, and any other
// widget is skipped.
std::vector<MenuLine> MenuLines(FX::FXMenuPane* pane) {
  std::vector<MenuLine> lines;
  for (FX::FXWindow* w = pane->getFirst(); w; w = w->getNext()) {
    if (w->isMemberOf(FXMETACLASS(FX::FXMenuSeparator))) {
      lines.push_back({"-", nullptr, 0});
    } else if (w->isMemberOf(FXMETACLASS(FX::FXMenuCommand))) {
      FX::FXMenuCommand* c = static_cast<FX::FXMenuCommand*>(w);
      lines.push_back({c->getText().text(), c->getTarget(), c->getSelector()});
    }
  }
  return lines;
}

// The meta-class factory's window: default-constructed over memory full of
// garbage. Every member of the window's own must be set: its destructor frees the
// menu panes, the icons and the signal and closes the image.
class FactoryMadeWindow : public CMoxMain {
 public:
  // Runs CMoxMain's default constructor so that the test can build the window with placement new
  // over prepared memory.
  FactoryMadeWindow() {}
};

TEST(MainWindowFactory, ADefaultConstructedWindowSetsEveryMember) {
  // Raw storage filled with 0xA5, so any member the constructor leaves unset reads as non-null or
  // non-zero and fails the checks.
  void* storage = ::operator new(sizeof(FactoryMadeWindow));
  memset(storage, 0xA5, sizeof(FactoryMadeWindow));
  CMoxMain* window = new (storage) FactoryMadeWindow;
  // Every owned pointer must be null after default construction.
  for (const void* p : CMoxMainTestAccess::OwnedPointers(window)) EXPECT_EQ(nullptr, p);
  // The numbers must be zero, except the sort mode, which starts at name ascending.
  EXPECT_EQ((std::vector<FX::FXint>{0, SORT_NAME_ASC, 0, 0, 0, 0, 0, 0}), CMoxMainTestAccess::Numbers(window));
  EXPECT_FALSE(window->IsImageOpen());
  // The toolkit's part of a default-constructed window only becomes whole when it
  // is loaded from a stream, so it is not destroyed here; the window's own
  // members hold nothing that needs releasing.
  ::operator delete(storage);
  // The window's meta-class must derive from FXMainWindow.
  EXPECT_TRUE(FXMETACLASS(CMoxMain)->isSubClassOf(FXMETACLASS(FX::FXMainWindow)));
}

TEST_F(MainWindowTest, LayoutMenusAndColumns) {
  EXPECT_EQ("MOX", std::string(window_->getTitle().text()));
  EXPECT_EQ(720, window_->getWidth());
  EXPECT_EQ(440, window_->getHeight());
  EXPECT_TRUE(window_->shown());
  // The big icon is icon 2 and the mini icon is icon 1.
  EXPECT_EQ(window_->GetIcon(2), window_->getIcon());
  EXPECT_EQ(window_->GetIcon(1), window_->getMiniIcon());
  for (int n = 1; n <= 10; ++n) {
    // Icons 2, 6, 8 and 10 are 32 pixels wide and the rest are 16. A non-zero id means the icon
    // was created.
    const bool big = n == 2 || n == 6 || n == 8 || n == 10;
    EXPECT_EQ(big ? 32 : 16, window_->GetIcon(n)->getWidth()) << n;
    EXPECT_TRUE(window_->GetIcon(n)->id() != 0) << n;
  }

  std::vector<std::string> titles;
  for (FX::FXWindow* w : FindChildren(window_, FXMETACLASS(FX::FXMenuTitle)))
    titles.push_back(static_cast<FX::FXMenuTitle*>(w)->getText().text());
  // Menu title texts, read from the catalogue by number.
  EXPECT_EQ((std::vector<std::string>{"T8", "T12", "T15"}), titles);

  std::vector<MenuLine> file = MenuLines(window_->GetMenuPane(0));
  // The File menu holds four lines: Open, Close, a separator, then Quit, which targets the
  // application rather than the window.
  ASSERT_EQ(4u, file.size());
  EXPECT_EQ("T9", file[0].text);
  EXPECT_EQ(window_, file[0].target);
  EXPECT_EQ(FX::FXSelector(CMoxMain::ID_OPEN), file[0].selector);
  EXPECT_EQ("T10", file[1].text);
  EXPECT_EQ(FX::FXSelector(CMoxMain::ID_CLOSE), file[1].selector);
  EXPECT_EQ("-", file[2].text);
  EXPECT_EQ("T11", file[3].text);
  EXPECT_EQ(app_, file[3].target);
  EXPECT_EQ(FX::FXSelector(FX::FXApp::ID_QUIT), file[3].selector);

  std::vector<MenuLine> extract = MenuLines(window_->GetMenuPane(1));
  ASSERT_EQ(2u, extract.size());
  EXPECT_EQ("T13", extract[0].text);
  EXPECT_EQ(63u, extract[0].selector);  // on the worker thread
  EXPECT_EQ("T14", extract[1].text);
  EXPECT_EQ(64u, extract[1].selector);  // in the GUI thread

  std::vector<MenuLine> view = MenuLines(window_->GetMenuPane(2));
  ASSERT_EQ(2u, view.size());
  EXPECT_EQ("T16", view[0].text);
  EXPECT_EQ(FX::FXSelector(CMoxMain::ID_SORT_TREE), view[0].selector);
  EXPECT_EQ("FONT(F)", view[1].text);  // the label keeps the '&' as its hot key
  EXPECT_EQ(FX::FXSelector(CMoxMain::ID_FONT), view[1].selector);

  CMoxList* list = window_->GetList();
  // Name, size and date columns. The size column is right-justified.
  ASSERT_EQ(3, list->getNumHeaders());
  EXPECT_EQ("T2", std::string(list->getHeaderText(0).text()));
  EXPECT_EQ("T3", std::string(list->getHeaderText(1).text()));
  EXPECT_EQ("T6", std::string(list->getHeaderText(2).text()));
  EXPECT_EQ(200, list->getHeaderSize(0));
  EXPECT_EQ(100, list->getHeaderSize(1));
  EXPECT_EQ(160, list->getHeaderSize(2));
  EXPECT_EQ(FX::FXuint(FX::FXHeaderItem::RIGHT), list->getHeader()->getItemJustify(1));
  // Nothing is open yet, so the tree is empty and sorting is by name ascending.
  EXPECT_EQ(0, window_->GetTree()->getNumItems());
  EXPECT_EQ(SORT_NAME_ASC, window_->GetSortMode());
}

// Sends a command through a menu line, as choosing it does.
void Choose(const MenuLine& line, FX::FXObject* sender) {
  // Sends the line's command to its target with the given sender.
  line.target->handle(sender, FXSEL(FX::SEL_COMMAND, line.selector), nullptr);
}

// The step runs once the loop is running and chooses Quit, the fourth line of the File menu; run
// must then return 0.
TEST_F(MainWindowTest, QuitEndsTheLoopWithZero) {
  ModalScript script;
  script.Then([&](FX::FXWindow*) {
    Choose(MenuLines(window_->GetMenuPane(0))[3], window_);
    return true;
  }).Start();
  EXPECT_EQ(0, app_->run());
}

// Closing from the frame ends the loop with 0, and the window must still exist and be shown
// afterwards.
TEST_F(MainWindowTest, ClosingTheWindowFromItsFrameEndsTheLoopWithZero) {
  ModalScript script;
  script.Then([&](FX::FXWindow*) {
    CloseFromFrame(window_);
    return true;
  }).Start();
  EXPECT_EQ(0, app_->run());
  EXPECT_TRUE(window_->shown());  // the window is not deleted behind main's back
}

// Returns an empty string when no font file can be read.
FX::FXString SavedFont() {
  FX::FXString description;
  return ReadFontFile(FontFilePath(), &description) ? description : FX::FXString();
}

// The font dialog: pick a size that differs from the current one and accept.
ModalScript::Step AcceptOtherFont(FX::FXFontDesc* chosen) {
  return WhenModal(FXMETACLASS(FX::FXFontDialog), [chosen](FX::FXWindow* w) {
    FX::FXFontDialog* dialog = static_cast<FX::FXFontDialog*>(w);
    FX::FXFontDesc desc;
    dialog->getFontSelection(desc);
    // Toggles between 140 and 120, so the chosen size always differs from the current one.
    desc.size = desc.size == 140 ? 120 : 140;
    dialog->setFontSelection(desc);
    *chosen = desc;
    // Accepting sends the dialog its own ID_ACCEPT, as the OK button would.
    dialog->handle(dialog, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
  });
}

// The font file is removed first, so a file written by mistake would show up.
TEST_F(MainWindowTest, CancellingTheFontDialogChangesNothing) {
  remove(FontFilePath().text());
  FX::FXFont* before = app_->getNormalFont();
  ModalScript script;
  script.Then([&](FX::FXWindow*) {
          // handle runs the font dialog's modal loop inside this call. The next step presses
          // Escape there, and stop(7) then ends run, so a result of 7 proves that cancelling did
          // not end the loop itself.
          window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_FONT), nullptr);
          app_->stop(7);
          return true;
        })
      .Then(WhenModal(FXMETACLASS(FX::FXFontDialog), [](FX::FXWindow* w) {
        EXPECT_EQ("Change Font", std::string(static_cast<FX::FXTopWindow*>(w)->getTitle().text()));
        PressEscape(w);
      }))
      .Start();
  EXPECT_EQ(7, app_->run());
  EXPECT_EQ(before, app_->getNormalFont());
  EXPECT_TRUE(SavedFont().empty());
}

// No stop here, so RESTART_EXIT_CODE must come from the font handler ending the loop after it
// saves the font.
TEST_F(MainWindowTest, FontChangeSavesTheFontAndEndsTheLoopWithRestart) {
  remove(FontFilePath().text());
  FX::FXFontDesc chosen;
  ModalScript script;
  script.Then([&](FX::FXWindow*) {
          window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_FONT), nullptr);
          return true;
        })
      .Then(AcceptOtherFont(&chosen))
      .Start();
  EXPECT_EQ(RESTART_EXIT_CODE, app_->run());
  EXPECT_EQ(1365, RESTART_EXIT_CODE);
  FX::FXString saved = SavedFont();
  ASSERT_FALSE(saved.empty());
  // The saved description must equal the new normal font's description.
  EXPECT_STREQ(app_->getNormalFont()->getFont().text(), saved.text());
  FX::FXFontDesc now;
  app_->getNormalFont()->getFontDesc(now);
  EXPECT_EQ(chosen.size, now.size);
}

// A window with an image open is rebuilt after a font change. RunMainWindowLoop gets &window so it
// can replace the pointer with the rebuilt window.
TEST_F(GuiTest, FontChangeRebuildsAnEmptyWindowAndQuitThenEndsWithZero) {
  remove(FontFilePath().text());
  CMoxMain* window = new CMoxMain(app_);
  window->create();
  window->OpenImage(MOX_SAMPLES_DIR "/sample-fat12.img");
  ASSERT_TRUE(window->IsImageOpen());
  ASSERT_EQ(1, window->GetTree()->getNumItems());
  FX::FXFontDesc chosen;
  bool rebuiltEmpty = false;
  ModalScript script;
  script.Then([&](FX::FXWindow*) {
          window->handle(window, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_FONT), nullptr);
          return true;
        })
      .Then(AcceptOtherFont(&chosen))
      .Then([&](FX::FXWindow*) {
        // The old window had the image open; the rebuilt one may even reuse its address.
        if (window->IsImageOpen()) return false;
        // The rebuilt window must be empty, shown, titled "MOX" and using the new normal font.
        rebuiltEmpty = window->shown() && !window->IsImageOpen() && window->GetTree()->getNumItems() == 0 &&
                       window->GetList()->getNumItems() == 0 && window->getTitle() == "MOX" &&
                       window->GetTree()->getFont() == app_->getNormalFont();
        // Quit through the application, so the rebuilt loop ends with 0.
        app_->handle(window, FXSEL(FX::SEL_COMMAND, FX::FXApp::ID_QUIT), nullptr);
        return true;
      })
      .Start();
  EXPECT_EQ(0, RunMainWindowLoop(app_, &window));
  EXPECT_TRUE(rebuiltEmpty);
  FX::FXFontDesc now;
  app_->getNormalFont()->getFontDesc(now);
  EXPECT_EQ(chosen.size, now.size);
  // Deletes the window whose pointer RunMainWindowLoop left in window.
  delete window;
}

TEST_F(GuiTest, SavedFontIsAppliedAtStartAndDamagedOnesAreIgnored) {
  FX::FXFont* before = app_->getNormalFont();
  // A valid description at size 160 replaces the normal font.
  ASSERT_TRUE(WriteFontFile(FontFilePath(), "Sans,160,bold,straight,normal,iso8859-1,0"));
  ApplySavedFont(app_);
  ASSERT_NE(before, app_->getNormalFont());
  FX::FXFontDesc desc;
  app_->getNormalFont()->getFontDesc(desc);
  EXPECT_EQ(160u, desc.size);
  FX::FXFont* applied = app_->getNormalFont();
  int32_t huge = 0x7FFFFFF0;
  // A damaged file whose first four bytes hold a huge number before the name must leave the
  // applied font as it is.
  WriteFileBytes(FontFilePath().text(), std::string(reinterpret_cast<const char*>(&huge), 4) + "Sans");
  ApplySavedFont(app_);
  EXPECT_EQ(applied, app_->getNormalFont());
  // The file is removed so later tests start without a saved font.
  remove(FontFilePath().text());
}

TEST_F(MainWindowTest, HeaderClicksReachTheWindowThroughTheList) {
  CMoxList* list = window_->GetList();
  FX::FXHeader* header = list->getHeader();
  // What the header sends its target (the list) when item 1 is clicked.
  list->handle(header, FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), reinterpret_cast<void*>(1));
  EXPECT_EQ(SORT_SIZE_ASC, window_->GetSortMode());
  list->handle(header, FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), reinterpret_cast<void*>(1));
  EXPECT_EQ(SORT_SIZE_DESC, window_->GetSortMode());
  list->handle(header, FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), reinterpret_cast<void*>(1));
  EXPECT_EQ(SORT_SIZE_ASC, window_->GetSortMode());
  list->handle(header, FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), reinterpret_cast<void*>(0));
  EXPECT_EQ(SORT_NAME_ASC, window_->GetSortMode());
  list->handle(header, FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), reinterpret_cast<void*>(0));
  EXPECT_EQ(SORT_NAME_DESC, window_->GetSortMode());
  list->handle(header, FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), reinterpret_cast<void*>(2));
  EXPECT_EQ(SORT_TIME_ASC, window_->GetSortMode());
  list->handle(header, FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), reinterpret_cast<void*>(7));
  // Index 7 names no column, so the sort mode is unchanged.
  EXPECT_EQ(SORT_TIME_ASC, window_->GetSortMode());  // no such column
  list->handle(header, FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), reinterpret_cast<void*>(2));
  EXPECT_EQ(SORT_TIME_DESC, window_->GetSortMode());
  // The header's update asks the window for the arrows.
  list->handle(header, FXSEL(FX::SEL_UPDATE, FX::FXIconList::ID_HEADER_CHANGE), nullptr);
  // MAYBE shows no arrow on unsorted columns. The sorted column shows FALSE when descending and
  // TRUE when ascending.
  EXPECT_EQ(MAYBE, header->getArrowDir(0));
  EXPECT_EQ(MAYBE, header->getArrowDir(1));
  EXPECT_EQ(FALSE, header->getArrowDir(2));
  list->handle(header, FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), reinterpret_cast<void*>(0));
  list->handle(header, FXSEL(FX::SEL_UPDATE, FX::FXIconList::ID_HEADER_CHANGE), nullptr);
  EXPECT_EQ(TRUE, header->getArrowDir(0));
  EXPECT_EQ(MAYBE, header->getArrowDir(2));
}

TEST_F(MainWindowTest, AMouseClickOnAHeaderItemSorts) {
  FX::FXHeader* header = window_->GetList()->getHeader();
  FX::FXEvent event;
  // Twenty pixels into item 1, at half the header's height, so the click lands on the size column.
  event.win_x = event.click_x = header->getItemOffset(1) + 20;
  event.win_y = event.click_y = header->getHeight() / 2;
  event.click_button = FX::LEFTBUTTON;
  event.type = FX::SEL_LEFTBUTTONPRESS;
  header->handle(header, FXSEL(FX::SEL_LEFTBUTTONPRESS, 0), &event);
  event.type = FX::SEL_LEFTBUTTONRELEASE;
  // With moved FALSE, the release counts as a click rather than the end of a drag.
  event.moved = FALSE;
  header->handle(header, FXSEL(FX::SEL_LEFTBUTTONRELEASE, 0), &event);
  EXPECT_EQ(SORT_SIZE_ASC, window_->GetSortMode());
}

TEST_F(GuiTest, AListWithoutTargetSwallowsHeaderMessages) {
  FX::FXMainWindow top(app_, "t", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 200, 100);
  CMoxList* list = new CMoxList(&top);
  list->appendHeader("a", nullptr, 50);
  top.create();
  // With no target, the list still reports both header messages as handled, even with null data.
  EXPECT_EQ(1, list->handle(list->getHeader(), FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE), nullptr));
  EXPECT_EQ(1, list->handle(list->getHeader(), FXSEL(FX::SEL_UPDATE, FX::FXIconList::ID_HEADER_CHANGE), nullptr));
}

// Draws one row into an image and returns the x range of its dark pixels within
// [from, to).
class DrawnRow : public FXIconItemEx {
 public:
  explicit DrawnRow(const FX::FXString& label) : FXIconItemEx(label) {}
  // Paints the image white and uses the list's font; drawDetails then draws the columns at the
  // list's header sizes.
  void DrawInto(FX::FXImage* image, const FX::FXIconList* list) {
    FX::FXDCWindow dc(image);
    dc.setForeground(FXRGB(255, 255, 255));
    dc.fillRectangle(0, 0, image->getWidth(), image->getHeight());
    dc.setFont(list->getFont());
    drawDetails(list, dc, 0, 0, image->getWidth(), image->getHeight());
  }
};

// Scans one column of pixels at a time and counts a column as ink when any of its pixels has red
// below 128. It returns the first and last such columns, or -1 for both when there are none.
std::pair<int, int> InkRange(FX::FXImage* image, int from, int to) {
  int first = -1, last = -1;
  for (int x = from; x < to; ++x)
    for (int y = 0; y < image->getHeight(); ++y)
      if (FXREDVAL(image->getPixel(x, y)) < 128) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

TEST_F(MainWindowTest, SizeColumnIsDrawnFlushRightWhenItFits) {
  CMoxList* list = window_->GetList();
  // Column 0 then covers x 0 to 120 and column 1 covers 120 to 220.
  list->setHeaderSize(0, 120);
  list->setHeaderSize(1, 100);
  // IMAGE_KEEP keeps the client-side pixels, so restore() can read back what was drawn.
  FX::FXImage image(app_, nullptr, FX::IMAGE_KEEP | FX::IMAGE_SHMI | FX::IMAGE_SHMP, 400, 20);
  image.create();
  DrawnRow row("name\t7\tdate");
  row.DrawInto(&image, list);
  image.restore();
  std::pair<int, int> ink = InkRange(&image, 120, 220);
  ASSERT_GE(ink.first, 0);
  EXPECT_GE(ink.second, 220 - 6);  // 2 pixels inside the right edge
  EXPECT_LE(ink.second, 220 - 2);
  // The short text starts well past the column's left edge, so it was drawn from the right.
  EXPECT_GT(ink.first, 120 + 50);
  // Column 2 stays left-justified.
  std::pair<int, int> date = InkRange(&image, 220, 380);
  // The date text starts within five pixels of its column's edge.
  EXPECT_LE(date.first, 220 + 5);

  // Too narrow for the text: drawn from the left and cut with "...".
  list->setHeaderSize(1, 30);
  DrawnRow wide("name\t1,234,567,890\tdate");
  wide.DrawInto(&image, list);
  image.restore();
  ink = InkRange(&image, 120, 150);
  ASSERT_GE(ink.first, 0);
  EXPECT_LE(ink.first, 120 + 5);

  // Once the column is no longer right-justified, the same text is drawn from the left.
  list->setHeaderSize(1, 100);
  // With TOP added, the flags are no longer RIGHT alone, and the test expects the size text to be
  // drawn from the left.
  list->getHeader()->setItemJustify(1, FX::FXHeaderItem::RIGHT | FX::FXHeaderItem::TOP);
  row.DrawInto(&image, list);
  image.restore();
  ink = InkRange(&image, 120, 220);
  EXPECT_LE(ink.first, 120 + 5);
}
}  // namespace
