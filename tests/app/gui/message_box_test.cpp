// ShowCatalogMessage on the real toolkit boxes: which texts appear, which buttons
// a kind has, and what every way of ending a box returns.
#include <set>

#include "gui_fixture.h"

namespace {
// The fixture supplies owner_, the window over which each box in these tests is shown.
typedef OwnedDialogTest MessageBoxTest;

// Gathers the text of every FXButton found below the box. A set makes the comparison ignore button
// order. FindChildren matches the class exactly, so subclasses of FXButton are not counted.
std::set<std::string> ButtonTexts(FX::FXWindow* box) {
  std::set<std::string> texts;
  for (FX::FXWindow* w : FindChildren(box, FXMETACLASS(FX::FXButton)))
    texts.insert(static_cast<FX::FXButton*>(w)->getText().text());
  return texts;
}

// How the user ends the box.
enum Ending { PRESS_OK, PRESS_CANCEL, PRESS_YES, PRESS_NO, ESCAPE, FRAME_CLOSE };

// One row of the table: the kind passed to ShowCatalogMessage, how the box is ended, and the value
// the call must then return.
struct BoxCase {
  int kind;
  Ending ending;
  int result;
};

// Builds a script step that acts only on an FXMessageBox. The pointers are captured by value, so
// record and buttons must outlive the script's run.
ModalScript::Step End(Ending ending, ModalRecord* record, std::set<std::string>* buttons) {
  return [=](FX::FXWindow* modal) {
    // Returning false leaves the step queued, and the script offers it the modal window again on
    // its next tick.
    if (!modal || !modal->isMemberOf(FXMETACLASS(FX::FXMessageBox))) return false;
    *record = DescribeModal(modal);
    *buttons = ButtonTexts(modal);
    // The title, text and buttons were read before this point, while the box still exists. OK,
    // Cancel, Yes and No send the same command the box's own button would. Escape and frame close
    // go through the key and close paths instead.
    switch (ending) {
      case PRESS_OK: modal->handle(modal, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_OK), nullptr); break;
      case PRESS_CANCEL:
        modal->handle(modal, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_CANCEL), nullptr);
        break;
      case PRESS_YES: modal->handle(modal, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_YES), nullptr); break;
      case PRESS_NO: modal->handle(modal, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_NO), nullptr); break;
      case ESCAPE: PressEscape(modal); break;
      case FRAME_CLOSE: CloseFromFrame(modal); break;
    }
    return true;
  };
}

TEST_F(MessageBoxTest, KindsButtonsAndResults) {
  // Button labels as the toolkit shows them (their '&' marks the hot key).
  const std::set<std::string> ok = {"OK"}, okCancel = {"OK", "Cancel"}, yesNo = {"Yes", "No"},
                              yesNoCancel = {"Yes", "No", "Cancel"};
  // Results follow the buttons: 0 for OK or Yes, 1 for No, 2 for Cancel. Escape and frame close
  // give the result of the kind's last button. For example, YES_NO ended by Escape gives 1,
  // OK_CANCEL gives 2 and INFORMATION gives 0.
  const struct {
    BoxCase c;
    std::set<std::string> buttons;
  } cases[] = {
      {{MSGBOX_INFORMATION, PRESS_OK, 0}, ok},      {{MSGBOX_INFORMATION, ESCAPE, 0}, ok},
      {{MSGBOX_ERROR, PRESS_OK, 0}, ok},            {{MSGBOX_ERROR, FRAME_CLOSE, 0}, ok},
      {{MSGBOX_YES_NO, PRESS_YES, 0}, yesNo},       {{MSGBOX_YES_NO, PRESS_NO, 1}, yesNo},
      {{MSGBOX_YES_NO, ESCAPE, 1}, yesNo},          {{MSGBOX_OK_CANCEL, PRESS_OK, 0}, okCancel},
      {{MSGBOX_OK_CANCEL, PRESS_CANCEL, 2}, okCancel}, {{MSGBOX_OK_CANCEL, ESCAPE, 2}, okCancel},
      {{MSGBOX_OK_CANCEL, FRAME_CLOSE, 2}, okCancel},  {{MSGBOX_YES_NO_CANCEL, PRESS_YES, 0}, yesNoCancel},
      {{MSGBOX_YES_NO_CANCEL, PRESS_NO, 1}, yesNoCancel}, {{MSGBOX_YES_NO_CANCEL, PRESS_CANCEL, 2}, yesNoCancel},
      {{MSGBOX_YES_NO_CANCEL, ESCAPE, 2}, yesNoCancel},   {{MSGBOX_YES_NO_CANCEL, FRAME_CLOSE, 2}, yesNoCancel},
      {{17, PRESS_OK, 0}, ok},  // any other kind: an information box
  };
  for (const auto& t : cases) {
    ModalRecord record;
    std::set<std::string> buttons;
    ModalScript script;
    // The script must be started before the call, because ShowCatalogMessage blocks in the box's
    // modal loop and only the script's timer can end it.
    script.Then(End(t.c.ending, &record, &buttons)).Start();
    // Title id 19 and text id 20 read "T19" and "T20" under a catalogue of "T<n>" lines, such as
    // the one UseNumberedCatalogue loads.
    int result = ShowCatalogMessage(owner_, 19, 20, t.c.kind, nullptr);
    // The trace is added after the call but still labels every EXPECT below it.
    SCOPED_TRACE("kind " + std::to_string(t.c.kind) + " ending " + std::to_string(t.c.ending));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(t.c.result, result);
    EXPECT_EQ(t.buttons, buttons);
    EXPECT_EQ("T19", record.title);
    EXPECT_EQ("T20", record.text);
  }
}

TEST_F(MessageBoxTest, TextsAreShownLiterallyWithTheArgumentInPlaceOfTheFirstPlaceholder) {
  std::string catalogue = "%d %s caption %n &x\nQuestion %0 and %0 again %x &Save\n";
  // LoadText returns 0 on success.
  ASSERT_EQ(0, g_messageCatalog.LoadText(catalogue.data(), uint32_t(catalogue.size())));
  FX::FXString path("/tmp/100%d/%s%n%0 &&b &c.txt");
  ModalRecord record;
  std::set<std::string> buttons;
  ModalScript script;
  script.Then(End(PRESS_YES, &record, &buttons)).Start();
  EXPECT_EQ(0, ShowCatalogMessage(owner_, 0, 1, MSGBOX_YES_NO_CANCEL, &path));
  EXPECT_EQ("%d %s caption %n &x", record.title);
  // Only the first "%0" takes the path. The second "%0" stays as it is, and the path's own '%' and
  // '&' marks are not expanded again.
  EXPECT_EQ("Question /tmp/100%d/%s%n%0 &&b &c.txt and %0 again %x &Save", record.text);
}

// The extraction questions put a destination path in place of "%0"; a TAB in it
// (legal in ext2, XFS and HFS+ names) must not cut the question off.
TEST_F(MessageBoxTest, ATabInTheArgumentIsShownAndKeepsTheRestOfTheText) {
  // These cases use the real program catalogue, texts 37 to 40, not the numbered "T<n>" one.
  UseProgramCatalogue();
  const struct {
    int text;
    int kind;
    // The expected text holds a backslash followed by 't' where the path has its tab, so the tab
    // is shown and the lines after it remain.
    const char* expected;
  } cases[] = {
      {37, MSGBOX_YES_NO_CANCEL, "A file is in the way of the folder\n/out/a\\tb\n\nSkip this folder and everything in it?"},
      {38, MSGBOX_YES_NO_CANCEL, "The folder\n/out/a\\tb\nalready exists.\n\nExtract into it?"},
      {39, MSGBOX_YES_NO_CANCEL, "A folder is in the way of the file\n/out/a\\tb\n\nSkip this file?"},
      {40, MSGBOX_OK_CANCEL, "The file\n/out/a\\tb\nalready exists.\n\nReplace it?"},
  };
  // The path holds a real TAB character, not a backslash escape.
  FX::FXString path("/out/a\tb");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ModalRecord record;
    std::set<std::string> buttons;
    ModalScript script;
    script.Then(End(PRESS_CANCEL, &record, &buttons)).Start();
    // PRESS_CANCEL returns 2 for both the YES_NO_CANCEL and the OK_CANCEL kinds.
    EXPECT_EQ(2, ShowCatalogMessage(owner_, 49, c.text, c.kind, &path));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(c.expected, record.text);
  }
}
}  // namespace
