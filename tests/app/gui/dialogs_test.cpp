// The fixed-size dialogs: layout, what they accept and refuse, that Enter in a
// field presses OK, and that Escape and the frame's close reach their own Cancel
// handling.
#include <fox-1.6/fx.h>
#include <fox-1.6/fxkeys.h>

#include <cstring>

#include "app/about_dialog.h"
#include "app/password_dialog.h"
#include "app/raw_geometry_dialog.h"
#include "gui_fixture.h"

namespace {
// Follows the focus chain down from w through each focused child until it reaches a window with no
// focused child; that innermost widget is the one that receives keys. It returns w itself when
// nothing inside has focus.
FX::FXWindow* FocusedLeaf(FX::FXWindow* w) {
  while (w->getFocus()) w = w->getFocus();
  return w;
}

// Anchor and cursor may lie in either order, so the test takes their min and max and needs them to
// span 0 to the text's length. An empty field never counts as selected, which is why callers treat
// empty text on its own.
bool WholeTextSelected(FX::FXTextField* field) {
  FX::FXint a = field->getAnchorPos(), c = field->getCursorPos();
  return FXMIN(a, c) == 0 && FXMAX(a, c) == field->getText().length() && field->getText().length() > 0;
}

// Every dialog test below gets a created, shown owner window from OwnedDialogTest, deleted in its
// TearDown.
typedef OwnedDialogTest DialogTest;

// Sends the command straight to the dialog, as a button whose target is the dialog would. The call
// runs synchronously, so the dialog's handler has already run when it returns, and it may have
// ended the modal loop.
void Press(FX::FXWindow* dialog, FX::FXSelector id) { dialog->handle(dialog, FXSEL(FX::SEL_COMMAND, id), nullptr); }

// --- Raw geometry ------------------------------------------------------------------------

typedef CBetaHardDiskInformationDialog GeometryDialog;

// Sets the public fields that the dialog copies into its widgets when shown. The sector size is a
// parameter so tests can pass a size the list offers or one it lacks, such as 300.
void Preset(GeometryDialog* d, FX::FXuint sectorSize) {
  d->dataOffset = 0;
  d->sectorCount = 20480;
  d->heads = 16;
  d->sectorsPerTrack = 63;
  d->sectorSize = sectorSize;
}

// The script's step runs inside execute's modal loop once the dialog is modal. It records what the
// widgets show, checks focus, title and size, then presses OK so that execute returns.
TEST_F(DialogTest, GeometryDialogLayoutAndPresets) {
  GeometryDialog dialog(owner_);
  Preset(&dialog, 300);
  std::vector<std::string> shown;
  ModalScript script;
  // The lambda sees the dialog only while it is modal, so the widget texts are copied into shown
  // for checking after execute returns.
  script.Then(WhenModal(FXMETACLASS(GeometryDialog), [&](FX::FXWindow* w) {
    GeometryDialog* d = static_cast<GeometryDialog*>(w);
    shown = {d->offsetField->getText().text(), d->sectorCountField->getText().text(), d->headsField->getText().text(),
             d->sectorsPerTrackField->getText().text(),
             d->sectorSizeList->getItemText(d->sectorSizeList->getCurrentItem()).text()};
    // The offset field, the first of the four number fields, must hold the focus when the dialog
    // opens.
    EXPECT_EQ(d->offsetField, FocusedLeaf(d));
    EXPECT_EQ("T41", std::string(d->getTitle().text()));
    EXPECT_EQ(320, d->getWidth());
    EXPECT_EQ(208, d->getHeight());
    // Without this press the modal loop would never end and execute would not return.
    Press(d, GeometryDialog::ID_OK_BUTTON);
  }));
  script.Start();
  EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
  // The list shows 512 rather than the preset 300, and accepting leaves the dialog's field at that
  // shown value.
  EXPECT_EQ((std::vector<std::string>{"0", "20480", "16", "63", "512"}), shown);
  EXPECT_EQ(512u, dialog.sectorSize);  // 300 is no choice: 512 stands in
  std::vector<std::string> items;
  // The list must hold exactly these five sizes in this order; other tests pick items by index
  // into it, for example index 4 for 2048.
  for (int i = 0; i < dialog.sectorSizeList->getNumItems(); ++i)
    items.push_back(dialog.sectorSizeList->getItemText(i).text());
  EXPECT_EQ((std::vector<std::string>{"128", "256", "512", "1024", "2048"}), items);
}

// One edit of one number field. value is checked only for accepted cases.
struct FieldCase {
  int field;  // 0 offset, 1 sector count, 2 heads, 3 sectors per track
  const char* text;
  bool accepted;
  FX::FXuint value;
};

// Each case puts one text into one field and presses OK. An accepted text must store its number; a
// refused one must keep the dialog modal, with the focus on that field and its whole text
// selected. Offset accepts 0, while the other three fields refuse it. "4294967808" is 2^32 + 512,
// so a parse that wrapped modulo 2^32 would yield 512; that is why it must be refused.
TEST_F(DialogTest, GeometryDialogParsesStrictlyAndRefusesZeros) {
  const FieldCase cases[] = {
      {0, "0", true, 0},
      {0, " 4096 ", true, 4096},
      {1, "4294967295", true, 4294967295u},
      {1, "4294967294", true, 4294967294u},
      {1, "4294967808", false, 0},  // does not fit 32 bits: never 512
      {1, "-5", false, 0},
      {2, "-1", false, 0},
      {3, "", false, 0},
      {3, "63x", false, 0},
      {1, "0", false, 0},
      {2, "0", false, 0},
      {3, "0", false, 0},
  };
  // A fresh dialog per case keeps an earlier case's edit from leaking into the next one.
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string("field ") + std::to_string(c.field) + " text '" + c.text + "'");
    GeometryDialog dialog(owner_);
    // 1024 differs from any default, so an accepted case can show that OK kept the chosen sector
    // size untouched.
    Preset(&dialog, 1024);
    bool stayedOpen = false, focused = false, selected = false;
    ModalScript script;
    script.Then(WhenModal(FXMETACLASS(GeometryDialog), [&](FX::FXWindow* w) {
      GeometryDialog* d = static_cast<GeometryDialog*>(w);
      // The order matches FieldCase::field and the values array below, so c.field indexes both.
      FX::FXTextField* fields[] = {d->offsetField, d->sectorCountField, d->headsField, d->sectorsPerTrackField};
      fields[c.field]->setText(c.text);
      Press(d, GeometryDialog::ID_OK_BUTTON);
      // An accepted OK has already ended the modal loop, so the lambda has nothing left to do.
      if (c.accepted) return;
      // A refused value must leave the dialog shown and still the application's modal window.
      stayedOpen = d->shown() && app_->getModalWindow() == d;
      focused = FocusedLeaf(d) == fields[c.field];
      // WholeTextSelected is false for empty text, so an empty field counts as selected.
      selected = c.text[0] == '\0' || WholeTextSelected(fields[c.field]);
      // Cancel ends the modal loop so that execute returns and the case's checks can run.
      Press(d, GeometryDialog::ID_CANCEL_BUTTON);
    }));
    script.Start();
    FX::FXuint result = dialog.execute(FX::PLACEMENT_OWNER);
    if (c.accepted) {
      EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), result);
      // Read back after execute returns, in the same order as the fields array.
      FX::FXuint values[] = {dialog.dataOffset, dialog.sectorCount, dialog.heads, dialog.sectorsPerTrack};
      EXPECT_EQ(c.value, values[c.field]);
      EXPECT_EQ(1024u, dialog.sectorSize);
    } else {
      EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_CANCEL), result);
      EXPECT_TRUE(stayedOpen);
      EXPECT_TRUE(focused);
      EXPECT_TRUE(selected);
    }
  }
}

TEST_F(DialogTest, GeometryDialogTakesTheChosenSectorSize) {
  GeometryDialog dialog(owner_);
  Preset(&dialog, 512);
  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(GeometryDialog), [&](FX::FXWindow* w) {
    GeometryDialog* d = static_cast<GeometryDialog*>(w);
    // Item 4 is the fifth entry, 2048, in the order the layout test checks.
    d->sectorSizeList->setCurrentItem(4);
    Press(d, GeometryDialog::ID_OK_BUTTON);
  }));
  script.Start();
  EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
  EXPECT_EQ(2048u, dialog.sectorSize);
}

// Escape and the frame's close end each dialog through its own Cancel handler.
template <class Dialog>
void ExpectCancelPaths(FX::FXApp* app, std::function<Dialog*()> make, std::function<void(Dialog*)> check) {
  // Three ways to end each dialog: the Escape key, the window frame's close, and ID_CANCEL sent
  // directly. Each one must make execute return ID_CANCEL, hide the dialog and leave no modal
  // window behind. The dialog is built on the heap by make so it outlives execute and can still be
  // checked before it is deleted.
  for (int path = 0; path < 3; ++path) {
    SCOPED_TRACE(path == 0 ? "Escape" : path == 1 ? "frame close" : "Cancel message");
    // A new dialog per path, so one path's cancel cannot affect the next.
    Dialog* dialog = make();
    ModalScript script;
    script.Then(WhenModal(FXMETACLASS(Dialog), [&](FX::FXWindow* w) {
      if (path == 0) PressEscape(w);
      if (path == 1) CloseFromFrame(w);
      if (path == 2) Press(w, FX::FXDialogBox::ID_CANCEL);
    }));
    script.Start();
    EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_CANCEL), dialog->execute(FX::PLACEMENT_OWNER));
    EXPECT_FALSE(dialog->shown());
    // check runs after execute but before delete, so it can inspect what cancelling left in the
    // dialog, such as the password field.
    check(dialog);
    // A cancel path that left the loop running or nested would show up here as a leftover modal
    // window.
    EXPECT_EQ(nullptr, app->getModalWindow());
    delete dialog;
  }
}

// The geometry dialog needs no extra check after cancelling, so check is empty.
TEST_F(DialogTest, GeometryDialogCancelPaths) {
  ExpectCancelPaths<GeometryDialog>(
      app_,
      [&] {
        GeometryDialog* d = new GeometryDialog(owner_);
        Preset(d, 512);
        return d;
      },
      [](GeometryDialog*) {});
}

// Enter in any field presses OK: the values typed there are taken and the dialog ends.
TEST_F(DialogTest, GeometryDialogEnterInAnyFieldPressesOK) {
  // focus 1 uses keypad Enter and the others use Return, so both Enter keys are covered.
  for (int focus = 0; focus < 5; ++focus) {  // the four number fields, then the sector-size list
    SCOPED_TRACE(focus);
    GeometryDialog dialog(owner_);
    Preset(&dialog, 512);
    bool closedByEnter = false;
    ModalScript script;
    script.Then(WhenModal(FXMETACLASS(GeometryDialog), [&](FX::FXWindow* w) {
      GeometryDialog* d = static_cast<GeometryDialog*>(w);
      // The heads field is cleared and then retyped through key events, so 255 only reaches
      // dialog.heads if the typed text is what OK reads.
      d->headsField->setText("");
      d->headsField->setFocus();
      TypeText(d, "255");
      // Item 3 is 1024; the result must show that Enter also takes the list's choice.
      d->sectorSizeList->setCurrentItem(3);
      FX::FXWindow* targets[] = {d->offsetField, d->sectorCountField, d->headsField, d->sectorsPerTrackField,
                                 d->sectorSizeList};
      targets[focus]->setFocus();
      PressKey(d, focus == 1 ? KEY_KP_Enter : KEY_Return);
      // Enter alone must end the dialog. If it did not, Cancel ends the loop so that execute
      // returns and the expectations fail rather than hang.
      closedByEnter = !d->shown();
      if (!closedByEnter) Press(d, GeometryDialog::ID_CANCEL_BUTTON);
    }));
    script.Start();
    EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
    EXPECT_TRUE(closedByEnter);
    EXPECT_EQ(255u, dialog.heads);
    EXPECT_EQ(1024u, dialog.sectorSize);
  }
}

// The drop-down list of a list box (a popup window the list box owns).
FX::FXList* DropDownList(FX::FXListBox* box) {
  // Looks among the root window's direct children for a popup owned by the box and takes that
  // popup's first child as its list. The result is null when no such popup exists.
  for (FX::FXWindow* w = box->getApp()->getRootWindow()->getFirst(); w; w = w->getNext())
    if (w->isMemberOf(FXMETACLASS(FX::FXPopup)) && w->getOwner() == box)
      return static_cast<FX::FXList*>(w->getFirst());
  return nullptr;
}

// Moves the pointer over an item of the open drop-down list, which makes the
// item under it the list's current one.
void PointAtItem(FX::FXListBox* box, int index) {
  // The list is looked up only while the pane is open. ASSERT returns from this helper alone, not
  // from the calling test.
  FX::FXList* list = DropDownList(box);
  ASSERT_NE(nullptr, list);
  // Value-initialised, so win_y starts at 0 and every other field is zero.
  FX::FXEvent motion = FX::FXEvent();
  motion.type = FX::SEL_MOTION;
  // Four pixels in from the left edge keeps the probe inside the list's rows.
  motion.win_x = 4;
  while (motion.win_y < list->getHeight() && list->getItemAt(motion.win_x, motion.win_y) != index) ++motion.win_y;
  // Fails when no row at x = 4 maps to index, so a missing item does not send motion off the list.
  ASSERT_LT(motion.win_y, list->getHeight());
  list->handle(list, FXSEL(FX::SEL_MOTION, 0), &motion);
}

// While the sector-size list is open, Enter only takes the item it points at
// and closes the list; the next Enter presses OK. Escape there only closes the
// list and keeps the item shown before it opened; the next Escape cancels. The
// list opens as a click opens it: on its text, where Down moves to the next
// item, or on its arrow, which hands keys to the list itself (there a Down
// would already choose and close, so the key comes at once). The pointer over
// the open list moves its current item too.
TEST_F(DialogTest, GeometryDialogEnterAndEscapeInTheOpenListOnlyEndTheList) {
  // One way through the open sector-size list. For example, "arrow, pointer on 2048, Escape"
  // expects 512: the pointer makes 2048 current, yet Escape restores the item shown before the
  // list opened.
  struct OpenListCase {
    const char* name;
    bool arrow;
    int downs;
    int pointAt;     // the item the pointer moves over in the open list; -1: none
    FX::FXuint key;  // pressed twice: in the open list, then in the dialog
    const char* shown;
    FX::FXuint result;
  };
  // Short names for the two results used in the table.
  const FX::FXuint accept = FX::FXDialogBox::ID_ACCEPT, cancel = FX::FXDialogBox::ID_CANCEL;
  const OpenListCase cases[] = {
      {"text, Down, Enter", false, 1, -1, KEY_Return, "1024", accept},
      {"arrow, Enter", true, 0, -1, KEY_Return, "512", accept},
      {"arrow, pointer on 2048, Enter", true, 0, 4, KEY_Return, "2048", accept},
      {"text, Down, Escape", false, 1, -1, KEY_Escape, "512", cancel},
      {"arrow, Escape", true, 0, -1, KEY_Escape, "512", cancel},
      {"arrow, pointer on 2048, Escape", true, 0, 4, KEY_Escape, "512", cancel},
      {"text, pointer on 128, Escape", false, 0, 0, KEY_Escape, "512", cancel},
  };
  for (const OpenListCase& c : cases) {
    SCOPED_TRACE(c.name);
    GeometryDialog dialog(owner_);
    Preset(&dialog, 512);
    bool opened = false, openAfterFirst = true, shownAfterFirst = false, focusKept = false;
    std::string shownValue, currentValue;
    ModalScript script;
    script.Then(WhenModal(FXMETACLASS(GeometryDialog), [&](FX::FXWindow* w) {
      GeometryDialog* d = static_cast<GeometryDialog*>(w);
      FX::FXListBox* list = d->sectorSizeList;
      // The list box's children: its text (a button), then its arrow.
      FX::FXWindow* opener = c.arrow ? list->getLast() : list->getFirst();
      // A press followed by a release on the text or the arrow button, as a real click would send
      // them.
      FX::FXEvent click = FX::FXEvent();
      click.type = FX::SEL_LEFTBUTTONPRESS;
      click.code = FX::LEFTBUTTON;
      opener->handle(opener, FXSEL(FX::SEL_LEFTBUTTONPRESS, 0), &click);
      click.type = FX::SEL_LEFTBUTTONRELEASE;
      opener->handle(opener, FXSEL(FX::SEL_LEFTBUTTONRELEASE, 0), &click);
      for (int i = 0; i < c.downs; ++i) PressKey(d, KEY_Down);
      if (c.pointAt >= 0) PointAtItem(list, c.pointAt);
      // Recorded before the first key, so every case proves that the list really was open.
      opened = list->isPaneShown();
      PressKey(d, c.key);
      // The first key must have closed the list and must have left the dialog shown and modal.
      openAfterFirst = list->isPaneShown();
      shownAfterFirst = d->shown() && app_->getModalWindow() == d;
      focusKept = FocusedLeaf(d) == opener;
      // The list box's first child is its text button, whose label shows the chosen value.
      shownValue = static_cast<FX::FXLabel*>(list->getFirst())->getText().text();
      // The current item must match the shown text, so Escape must also restore the current item.
      currentValue = list->getItemText(list->getCurrentItem()).text();
      // When the first key already ended the dialog, the second press is skipped and the
      // expectation on shownAfterFirst fails.
      if (!shownAfterFirst) return;
      PressKey(d, c.key);
      // If the second key did not end the dialog, Cancel does, so that execute returns.
      if (d->shown()) Press(d, GeometryDialog::ID_CANCEL_BUTTON);
    }));
    script.Start();
    EXPECT_EQ(c.result, dialog.execute(FX::PLACEMENT_OWNER));
    EXPECT_TRUE(opened);
    EXPECT_FALSE(openAfterFirst);
    EXPECT_TRUE(shownAfterFirst);
    EXPECT_TRUE(focusKept);
    EXPECT_EQ(c.shown, shownValue);
    EXPECT_EQ(c.shown, currentValue);
    if (c.result == accept) {
      // When accepted, the stored sector size equals the shown item read as a number.
      EXPECT_EQ(FX::FXuint(std::stoul(c.shown)), dialog.sectorSize);
    }
  }
}

// Enter goes through OK's checks: a refused value keeps the dialog open.
TEST_F(DialogTest, GeometryDialogEnterWithAZeroKeepsTheDialogOpen) {
  // Enter in a field holding 0 must go through OK's checks, not around them.
  GeometryDialog dialog(owner_);
  Preset(&dialog, 512);
  bool stayedOpen = false, focused = false;
  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(GeometryDialog), [&](FX::FXWindow* w) {
    GeometryDialog* d = static_cast<GeometryDialog*>(w);
    // Cleared and then retyped by key events, so the field holds exactly "0" when Enter comes.
    d->sectorsPerTrackField->setText("");
    d->sectorsPerTrackField->setFocus();
    TypeText(d, "0");
    PressKey(d, KEY_Return);
    stayedOpen = d->shown();
    // The refused field must keep the focus with its whole text selected, as with a refused OK.
    focused = FocusedLeaf(d) == d->sectorsPerTrackField && WholeTextSelected(d->sectorsPerTrackField);
    Press(d, GeometryDialog::ID_CANCEL_BUTTON);
  }));
  script.Start();
  EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_CANCEL), dialog.execute(FX::PLACEMENT_OWNER));
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(focused);
}

// --- Password ------------------------------------------------------------------------------

struct PasswordCase {
  const char* text;
  bool accepted;
};

// The key is 16 bytes, so a password of up to 16 bytes is copied in and zero-padded, and a longer
// one is refused. The limit counts bytes, not characters.
TEST_F(DialogTest, PasswordDialogTakesAtMostSixteenBytes) {
  const PasswordCase cases[] = {
      {"0123456789abcdef", true},
      {"0123456789abcdefg", false},
      {"\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5", false},  // 6 chars, 18 bytes
      {"\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5", true},              // 15 bytes
      {"pw", true},
      {"", true},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.text);
    CPasswordDialog dialog(owner_);
    bool stayedOpen = false, focused = false, selected = false;
    FX::FXTextField* field = nullptr;
    ModalScript script;
    script.Then(WhenModal(FXMETACLASS(CPasswordDialog), [&](FX::FXWindow* w) {
      // The dialog must hold exactly one text field; the test finds it by class rather than by
      // member name.
      std::vector<FX::FXWindow*> fields = FindChildren(w, FXMETACLASS(FX::FXTextField));
      ASSERT_EQ(1u, fields.size());
      field = static_cast<FX::FXTextField*>(fields[0]);
      EXPECT_TRUE(field->getTextStyle() & FX::TEXTFIELD_PASSWD);
      EXPECT_EQ(field, FocusedLeaf(w));
      field->setText(c.text);
      Press(w, CPasswordDialog::ID_OK_BUTTON);
      if (c.accepted) return;
      stayedOpen = app_->getModalWindow() == w;
      focused = FocusedLeaf(w) == field;
      selected = WholeTextSelected(field);
      Press(w, CPasswordDialog::ID_CANCEL_BUTTON);
    }));
    script.Start();
    FX::FXuint result = dialog.execute(FX::PLACEMENT_OWNER);
    // Filled with 0xAA first, so GetKey must write all 16 bytes for the comparison with zeros or
    // with the padded text to pass.
    uint8_t key[16];
    memset(key, 0xAA, sizeof key);
    dialog.GetKey(key);
    uint8_t expected[16] = {};
    if (c.accepted) {
      EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), result);
      // expected stays zero past the text, so the check also proves zero padding; the empty
      // password gives 16 zero bytes.
      memcpy(expected, c.text, strlen(c.text));
      EXPECT_EQ(0, memcmp(expected, key, 16));
    } else {
      EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_CANCEL), result);
      EXPECT_TRUE(stayedOpen);
      EXPECT_TRUE(focused);
      EXPECT_TRUE(selected);
      EXPECT_EQ(0, memcmp(expected, key, 16));  // a cancelled dialog holds no key
    }
    // The password is not left in the field, accepted or not.
    ASSERT_NE(nullptr, field);
    // After execute, the field is empty whether the password was accepted or refused.
    EXPECT_TRUE(field->getText().empty());
    // After Wipe, GetKey must return 16 zero bytes even for an accepted key.
    dialog.Wipe();
    dialog.GetKey(key);
    for (uint8_t b : key) EXPECT_EQ(0, b);
  }
}

// Type the password, press Enter: the dialog ends with the key, or stays open when
// OK refuses the password.
TEST_F(DialogTest, PasswordDialogEnterInTheFieldPressesOK) {
  // The 16-byte password uses keypad Enter, and a 17-byte one must be refused through Enter just
  // as through OK.
  const struct {
    const char* typed;
    FX::FXuint key;
    bool accepted;
  } cases[] = {
      {"secret", KEY_Return, true},
      {"0123456789abcdef", KEY_KP_Enter, true},
      {"0123456789abcdefg", KEY_Return, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    CPasswordDialog dialog(owner_);
    bool closedByEnter = false, focused = false;
    ModalScript script;
    script.Then(WhenModal(FXMETACLASS(CPasswordDialog), [&](FX::FXWindow* w) {
      TypeText(w, c.typed);
      PressKey(w, c.key);
      // Enter is pressed synchronously, so the dialog is already hidden here when OK accepted.
      closedByEnter = !w->shown();
      if (closedByEnter) return;
      // A refused password leaves the focus in the text field.
      focused = FocusedLeaf(w)->isMemberOf(FXMETACLASS(FX::FXTextField));
      Press(w, CPasswordDialog::ID_CANCEL_BUTTON);
    }));
    script.Start();
    FX::FXuint result = dialog.execute(FX::PLACEMENT_OWNER);
    EXPECT_EQ(c.accepted, closedByEnter);
    uint8_t key[16], expected[16] = {};
    dialog.GetKey(key);
    if (c.accepted) {
      EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), result);
      memcpy(expected, c.typed, strlen(c.typed));
    } else {
      EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_CANCEL), result);
      EXPECT_TRUE(focused);
    }
    // A refused password leaves the key all zeros; expected is never filled for it.
    EXPECT_EQ(0, memcmp(expected, key, 16));
  }
}

// Title, width and height of the password dialog under the toolkit's default font, which
// GuiTest::SetUp sets.
TEST_F(DialogTest, PasswordDialogLayout) {
  CPasswordDialog dialog(owner_);
  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(CPasswordDialog), [&](FX::FXWindow* w) {
    CPasswordDialog* d = static_cast<CPasswordDialog*>(w);
    EXPECT_EQ("T47", std::string(d->getTitle().text()));
    EXPECT_EQ(200, d->getWidth());
    EXPECT_EQ(99, d->getHeight());
    Press(w, CPasswordDialog::ID_CANCEL_BUTTON);
  }));
  script.Start();
  EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_CANCEL), dialog.execute(FX::PLACEMENT_OWNER));
}

// After every cancel path, the password field must be empty.
TEST_F(DialogTest, PasswordDialogCancelPathsWipeTheField) {
  ExpectCancelPaths<CPasswordDialog>(
      app_, [&] { return new CPasswordDialog(owner_); },
      [](CPasswordDialog* d) {
        std::vector<FX::FXWindow*> fields = FindChildren(d, FXMETACLASS(FX::FXTextField));
        ASSERT_EQ(1u, fields.size());
        EXPECT_TRUE(static_cast<FX::FXTextField*>(fields[0])->getText().empty());
      });
}

// --- About ------------------------------------------------------------------------------------

TEST_F(DialogTest, AboutDialogOkAndCancelPaths) {
  // The dialog is given no icons; a typed null pointer is passed for each.
  FX::FXGIFIcon* none = nullptr;
  CAboutDialog about(owner_, none, none);
  std::vector<std::string> labels;
  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(CAboutDialog), [&](FX::FXWindow* w) {
    // Collects every label's text in the order FindChildren returns them.
    for (FX::FXWindow* l : FindChildren(w, FXMETACLASS(FX::FXLabel)))
      labels.push_back(static_cast<FX::FXLabel*>(l)->getText().text());
    EXPECT_EQ(428, w->getWidth());  // 36 units: its longest line takes 29
    EXPECT_EQ(131, w->getHeight());
    Press(w, CAboutDialog::ID_OK_BUTTON);
  }));
  script.Start();
  EXPECT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), about.execute(FX::PLACEMENT_OWNER));
  EXPECT_EQ((std::vector<std::string>{"", "T33", "T34", "T35"}), labels);
  // A second dialog per path, built on the heap by ExpectCancelPaths, covers the three cancel
  // paths.
  ExpectCancelPaths<CAboutDialog>(
      app_, [&] { return new CAboutDialog(owner_, nullptr, nullptr); }, [](CAboutDialog*) {});
}

// --- Factories ---------------------------------------------------------------------------------

TEST_F(DialogTest, FactoriesPlaceOnTheGridWithCatalogueTexts) {
  // The same fixed size as the geometry dialog, 320 by 208.
  FX::FXDialogBox box(owner_, "grid", FIXED_DIALOG_OPTIONS, 0, 0, 320, 208, 0, 0, 0, 0, 0, 0);
  // Under the default font, one grid column is 12 pixels and one row 11: 27 columns give the width
  // of 324 and 20 rows give the height of 220.
  FX::FXPacker* grid = NewDialogGrid(&box, 27, 20);
  // At column 1, row 2, 11 columns wide and 2 rows high, giving x = 12, y = 22, width 132 and
  // height 22. Text number 42 shows as "T42".
  FX::FXLabel* label = NewDialogLabel(grid, 1, 2, 11, 2, 42);
  // A text number of -1 gives a label with no text.
  FX::FXLabel* empty = NewDialogLabel(grid, 1, 4, 11, 2, -1);
  // The default button carries both BUTTON_DEFAULT and BUTTON_INITIAL; the plain button carries
  // neither flag being checked here.
  FX::FXButton* def = NewDialogDefaultButton(grid, 10, 16, 7, 2, 0, &box, FX::FXDialogBox::ID_ACCEPT);
  FX::FXButton* plain = NewDialogButton(grid, 18, 16, 7, 2, 1, &box, FX::FXDialogBox::ID_CANCEL);
  // Column 13 gives x = 156; 12 columns give a width of 144.
  FX::FXTextField* number = NewDialogNumberField(grid, 13, 1, 12, 2);
  FX::FXCheckButton* check = NewDialogCheckButton(grid, 1, 8, 10, 2, 5, nullptr, 0);
  // Widgets get their positions and sizes only after create and layout.
  box.create();
  box.layout();
  EXPECT_EQ("T42", std::string(label->getText().text()));
  EXPECT_TRUE(empty->getText().empty());
  EXPECT_EQ(12, label->getX());
  EXPECT_EQ(22, label->getY());
  EXPECT_EQ(132, label->getWidth());
  EXPECT_EQ(22, label->getHeight());
  EXPECT_EQ(156, number->getX());
  EXPECT_EQ(144, number->getWidth());
  EXPECT_TRUE(def->getButtonStyle() & FX::BUTTON_DEFAULT);
  EXPECT_TRUE(def->getButtonStyle() & FX::BUTTON_INITIAL);
  EXPECT_FALSE(plain->getButtonStyle() & FX::BUTTON_DEFAULT);
  EXPECT_EQ("T5", std::string(check->getText().text()));
  EXPECT_EQ(324, grid->getWidth());
  EXPECT_EQ(220, grid->getHeight());
}

// The parse trims spaces and checks the value against [min, max]. A number out of range is still
// stored but refused, with the text selected. A text that does not fit 32 bits leaves the output
// untouched.
TEST_F(DialogTest, ParseDialogNumberFieldChecksTheRange) {
  FX::FXDialogBox box(owner_, "range", FIXED_DIALOG_OPTIONS, 0, 0, 200, 100, 0, 0, 0, 0, 0, 0);
  FX::FXTextField* field = NewDialogNumberField(NewDialogGrid(&box, 17, 9), 1, 1, 10, 2);
  box.create();
  // 9 is a sentinel that shows whether a call wrote the output.
  FX::FXuint value = 9;
  field->setText(" 42 ");
  EXPECT_TRUE(ParseDialogNumberField(field, &value, 1, 100));
  EXPECT_EQ(42u, value);
  field->setText("0");
  EXPECT_FALSE(ParseDialogNumberField(field, &value, 1, 100));
  EXPECT_EQ(0u, value);  // stored before the range test
  EXPECT_TRUE(WholeTextSelected(field));
  // The sentinel is reset so the overflow case can show that nothing was written.
  value = 9;
  field->setText("4294967808");
  EXPECT_FALSE(ParseDialogNumberField(field, &value, 0, 0xFFFFFFFFu));
  EXPECT_EQ(9u, value);
}
}  // namespace
