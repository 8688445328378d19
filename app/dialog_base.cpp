#include "app/dialog_base.h"

#include <fox-1.6/fxkeys.h>

#include <vector>

#include "app/message_catalog.h"
#include "support/text_search.h"

namespace {
const FX::FXint UNIT_X = 12;
const FX::FXint UNIT_Y = 11;

const FX::FXString& TextOrEmpty(int number) {
  static const FX::FXString empty;
  return number < 0 ? empty : CatalogText(number);
}

// Every factory's widgets sit at an explicit grid box with 2-pixel margins.
const FX::FXint MARGIN = 2;
}  // namespace

CMDialogBase::CMDialogBase(FX::FXWindow* owner, const FX::FXString& title, FX::FXuint opts, FX::FXint x,
                           FX::FXint y, FX::FXint w, FX::FXint h, FX::FXint pl, FX::FXint pr, FX::FXint pt,
                           FX::FXint pb, FX::FXint hs, FX::FXint vs)
    : FX::FXDialogBox(owner, title, opts, x, y, w, h, pl, pr, pt, pb, hs, vs) {}

CMDialogBase::~CMDialogBase() {}

int DialogUnitsX(int n) { return UNIT_X * n; }
int DialogUnitsY(int n) { return UNIT_Y * n; }

FX::FXPacker* NewDialogGrid(FX::FXComposite* dialog, int w, int h) {
  return new FX::FXPacker(dialog, FX::LAYOUT_EXPLICIT, 0, 0, DialogUnitsX(w), DialogUnitsY(h), 0, 0, 0, 0, 0, 0);
}

namespace {
// A unit this many times the drawn one is as far as a grid grows.
const int MAX_UNIT_SCALE = 8;

// A coordinate of the drawn grid (unit `base`) on a grid of unit `unit`.
FX::FXint Scaled(FX::FXint pixels, int unit, int base) { return pixels * unit / base; }

// One axis of the grid's widgets: each box's offset and length, and the length
// its widget needs.
struct GridSpan {
  FX::FXint offset;
  FX::FXint length;
  FX::FXint need;
};

bool SpansFit(const std::vector<GridSpan>& spans, int unit, int base) {
  for (const GridSpan& s : spans)
    if (Scaled(s.offset + s.length, unit, base) - Scaled(s.offset, unit, base) < s.need) return false;
  return true;
}

// The smallest unit from base up at which every span holds what it needs.
int FittingUnit(const std::vector<GridSpan>& spans, int base) {
  int unit = base;
  for (const GridSpan& s : spans)
    if (s.length > 0 && s.need > s.length) unit = FXMAX(unit, int((FX::FXlong(s.need) * base) / s.length));
  while (unit < base * MAX_UNIT_SCALE && !SpansFit(spans, unit, base)) ++unit;
  return FXMIN(unit, base * MAX_UNIT_SCALE);
}

void FitDialogGrid(FX::FXTopWindow* dialog, FX::FXWindow* grid) {
  // The widgets measure their texts with the application's font, which must
  // exist on the display for that.
  dialog->getApp()->getNormalFont()->create();
  std::vector<GridSpan> across, down;
  for (FX::FXWindow* w = grid->getFirst(); w; w = w->getNext()) {
    across.push_back({w->getX(), w->getWidth(), w->getDefaultWidth()});
    down.push_back({w->getY(), w->getHeight(), w->getDefaultHeight() - 2 * MARGIN});
  }
  const int unitX = FittingUnit(across, UNIT_X), unitY = FittingUnit(down, UNIT_Y);
  if (unitX == UNIT_X && unitY == UNIT_Y) return;
  for (FX::FXWindow* w = grid->getFirst(); w; w = w->getNext()) {
    const FX::FXint x = Scaled(w->getX(), unitX, UNIT_X), y = Scaled(w->getY(), unitY, UNIT_Y);
    w->position(x, y, Scaled(w->getX() + w->getWidth(), unitX, UNIT_X) - x,
                Scaled(w->getY() + w->getHeight(), unitY, UNIT_Y) - y);
  }
  // The dialog stays as many pixels short of the grid as it was drawn (the
  // grid's last column and row are margin).
  const FX::FXint width = Scaled(grid->getWidth(), unitX, UNIT_X), height = Scaled(grid->getHeight(), unitY, UNIT_Y);
  dialog->resize(dialog->getWidth() + width - grid->getWidth(), dialog->getHeight() + height - grid->getHeight());
  grid->resize(width, height);
}
}  // namespace

void CMDialogBase::create() {
  // The window manager takes a fixed-size dialog's size when its window is made.
  if (!id() && getFirst()) FitDialogGrid(this, getFirst());
  FX::FXDialogBox::create();
}

FX::FXString TextFittingLabel(const FX::FXLabel* label, const FX::FXString& text) {
  static const FX::FXString ellipsis("\xE2\x80\xA6");
  const FX::FXFont* font = label->getFont();
  const FX::FXint room = label->getWidth() - label->getPadLeft() - label->getPadRight() - 2 * label->getBorderWidth();
  if (font->getTextWidth(text) <= room) return text;
  // The longest start, in whole characters, that fits with the ellipsis.
  FX::FXint fits = 0, tooLong = text.length();
  while (tooLong - fits > 1) {
    FX::FXint middle = text.validate((fits + tooLong) / 2);
    if (middle <= fits) middle = text.inc(fits);
    if (middle >= tooLong) break;
    if (font->getTextWidth(text.left(middle) + ellipsis) <= room)
      fits = middle;
    else
      tooLong = middle;
  }
  return text.left(fits) + ellipsis;
}

FX::FXLabel* NewDialogLabel(FX::FXComposite* parent, int x, int y, int w, int h, int text) {
  return new FX::FXLabel(parent, TextOrEmpty(text), nullptr, FX::JUSTIFY_LEFT | FX::ICON_BEFORE_TEXT | FX::LAYOUT_EXPLICIT,
                         DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(w), DialogUnitsY(h), MARGIN, MARGIN, MARGIN,
                         MARGIN);
}

FX::FXButton* NewDialogDefaultButton(FX::FXComposite* parent, int x, int y, int w, int h, int text,
                                     FX::FXObject* target, FX::FXSelector sel) {
  return new FX::FXButton(parent, CatalogText(text), nullptr, target, sel,
                          FX::BUTTON_INITIAL | FX::BUTTON_DEFAULT | FX::ICON_AFTER_TEXT | FX::FRAME_RAISED |
                              FX::FRAME_THICK | FX::LAYOUT_EXPLICIT,
                          DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(w), DialogUnitsY(h), MARGIN, MARGIN, MARGIN,
                          MARGIN);
}

FX::FXButton* NewDialogButton(FX::FXComposite* parent, int x, int y, int w, int h, int text, FX::FXObject* target,
                              FX::FXSelector sel) {
  return new FX::FXButton(parent, CatalogText(text), nullptr, target, sel,
                          FX::ICON_AFTER_TEXT | FX::FRAME_RAISED | FX::FRAME_THICK | FX::LAYOUT_EXPLICIT,
                          DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(w), DialogUnitsY(h), MARGIN, MARGIN, MARGIN,
                          MARGIN);
}

namespace {
// The toolkit's search for a dialog's initial button (BUTTON_INITIAL: the button
// that is the default whenever no other button has the focus) is protected.
struct CInitialWidget : FX::FXWindow {
  static FX::FXWindow* Of(FX::FXWindow* shell) { return findInitial(shell); }
};

// The target of the factories' text fields: a text field offers every key to its
// target before it handles the key itself.
class CFieldKeys : public FX::FXObject {
  FXDECLARE(CFieldKeys)
 public:
  long OnKey(FX::FXObject* sender, FX::FXSelector sel, void* ptr) { return PassEnterToDefaultButton(sender, sel, ptr); }
};

FXDEFMAP(CFieldKeys) CFieldKeysMap[] = {
    FXMAPFUNC(FX::SEL_KEYPRESS, 0, CFieldKeys::OnKey),
    FXMAPFUNC(FX::SEL_KEYRELEASE, 0, CFieldKeys::OnKey),
};
FXIMPLEMENT(CFieldKeys, FX::FXObject, CFieldKeysMap, ARRAYNUMBER(CFieldKeysMap))

CFieldKeys g_fieldKeys;

FX::FXTextField* NewField(FX::FXComposite* parent, int x, int y, int w, int h, FX::FXuint style) {
  return new FX::FXTextField(parent, 0, &g_fieldKeys, 0,
                             style | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_EXPLICIT, DialogUnitsX(x),
                             DialogUnitsY(y), DialogUnitsX(w), DialogUnitsY(h), MARGIN, MARGIN, MARGIN, MARGIN);
}

// A list box whose open drop-down list keeps Enter and Escape. The toolkit
// passes a key by the open list to the list box's text and then to the dialog,
// so Enter would both leave the list and press the default button with a value
// not yet shown, and Escape would cancel the whole dialog. Here Enter only takes
// the list's current item and closes the list; Escape only closes the list and
// brings back the item shown when it opened (Down, or the pointer over the
// list, moves the current item before anything is chosen). Neither key's
// release goes further. With the list closed both keys are the dialog's.
class CDialogListBox : public FX::FXListBox {
  FXDECLARE(CDialogListBox)

 protected:
  CDialogListBox() {}

 public:
  enum { ID_ARROW = FX::FXListBox::ID_LAST, ID_LAST };

  CDialogListBox(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector sel, FX::FXuint opts, FX::FXint x,
                 FX::FXint y, FX::FXint w, FX::FXint h, FX::FXint pad)
      : FX::FXListBox(parent, target, sel, opts, x, y, w, h, pad, pad, pad, pad) {
    // The arrow opens the list by itself; as its target the list box learns of
    // a press first.
    button->setTarget(this);
    button->setSelector(ID_ARROW);
  }

  long OnKeyPress(FX::FXObject* sender, FX::FXSelector sel, void* ptr) {
    const FX::FXEvent* key = static_cast<const FX::FXEvent*>(ptr);
    const FX::FXint code = key ? key->code : 0;
    if (!isPaneShown()) {
      shownItem_ = getCurrentItem();  // this key may open the list (space on the arrow)
      return FX::FXListBox::onKeyPress(sender, sel, ptr);
    }
    if (code == KEY_Return || code == KEY_KP_Enter) {
      heldKey_ = code;
      // As a click on the item: the list closes, the text and the target follow.
      const FX::FXint current = getCurrentItem();
      if (current >= 0)
        handle(this, FXSEL(FX::SEL_COMMAND, ID_LIST), reinterpret_cast<void*>(FX::FXival(current)));
      else
        handle(this, FXSEL(FX::SEL_CLICKED, ID_LIST), nullptr);
      return 1;
    }
    if (code == KEY_Escape) {
      heldKey_ = code;
      // As a click beside the items; the target hears of the item brought back,
      // as it heard of the one Down moved to.
      handle(this, FXSEL(FX::SEL_CLICKED, ID_LIST), nullptr);
      if (shownItem_ != getCurrentItem() && shownItem_ < getNumItems()) setCurrentItem(shownItem_, TRUE);
      return 1;
    }
    return FX::FXListBox::onKeyPress(sender, sel, ptr);
  }

  long OnKeyRelease(FX::FXObject* sender, FX::FXSelector sel, void* ptr) {
    const FX::FXEvent* key = static_cast<const FX::FXEvent*>(ptr);
    if (heldKey_ && key && key->code == heldKey_) {
      heldKey_ = 0;
      return 1;
    }
    return FX::FXListBox::onKeyRelease(sender, sel, ptr);
  }

  // A press on the text or the arrow: either opens the list when it is closed.
  long OnOpenerPress(FX::FXObject* sender, FX::FXSelector sel, void* ptr) {
    if (!isPaneShown()) shownItem_ = getCurrentItem();
    if (FXSELID(sel) == ID_FIELD) return FX::FXListBox::onFieldButton(sender, sel, ptr);
    return 0;  // the arrow goes on to open or close the list
  }

 private:
  FX::FXint heldKey_ = 0;     // the Enter or Escape key whose press the open list took, until it is released
  FX::FXint shownItem_ = -1;  // the item shown when the list last opened
};

FXDEFMAP(CDialogListBox) CDialogListBoxMap[] = {
    FXMAPFUNC(FX::SEL_KEYPRESS, 0, CDialogListBox::OnKeyPress),
    FXMAPFUNC(FX::SEL_KEYRELEASE, 0, CDialogListBox::OnKeyRelease),
    FXMAPFUNC(FX::SEL_LEFTBUTTONPRESS, CDialogListBox::ID_FIELD, CDialogListBox::OnOpenerPress),
    FXMAPFUNC(FX::SEL_LEFTBUTTONPRESS, CDialogListBox::ID_ARROW, CDialogListBox::OnOpenerPress),
};
FXIMPLEMENT(CDialogListBox, FX::FXListBox, CDialogListBoxMap, ARRAYNUMBER(CDialogListBoxMap))

// A check or radio button centred vertically in its own explicit packer.
FX::FXPacker* NewButtonCell(FX::FXComposite* parent, int x, int y, int w, int h) {
  return new FX::FXPacker(parent, FX::LAYOUT_EXPLICIT, DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(w),
                          DialogUnitsY(h), 0, 0, 0, 0, 0, 0);
}
}  // namespace

long PassEnterToDefaultButton(FX::FXObject* widget, FX::FXSelector sel, void* event) {
  const FX::FXEvent* key = static_cast<const FX::FXEvent*>(event);
  if (!key || (key->code != KEY_Return && key->code != KEY_KP_Enter)) return 0;
  FX::FXWindow* window = static_cast<FX::FXWindow*>(widget);
  FX::FXWindow* button = CInitialWidget::Of(window->getShell());
  if (!button || button == window) return 0;
  // A focused text field makes itself the default widget; the button takes Enter
  // only as the default. It goes down on the key's press and fires on its
  // release, as for a key that reached it through the dialog.
  if (FXSELTYPE(sel) == FX::SEL_KEYPRESS) button->setDefault(TRUE);
  return button->handle(window, FXSEL(FXSELTYPE(sel), 0), event) ? 1 : 0;
}

FX::FXTextField* NewDialogNumberField(FX::FXComposite* parent, int x, int y, int w, int h) {
  return NewField(parent, x, y, w, h, FX::TEXTFIELD_INTEGER);
}

FX::FXTextField* NewDialogPasswordField(FX::FXComposite* parent, int x, int y, int w, int h) {
  return NewField(parent, x, y, w, h, FX::TEXTFIELD_PASSWD);
}

FX::FXTextField* NewDialogTextField(FX::FXComposite* parent, int x, int y, int w, int h) {
  return NewField(parent, x, y, w, h, 0);
}

FX::FXListBox* NewDialogListBox(FX::FXComposite* parent, int x, int y, int w, int h, FX::FXObject* target,
                                FX::FXSelector sel) {
  return new CDialogListBox(parent, target, sel, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_EXPLICIT,
                            DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(w), DialogUnitsY(h), MARGIN);
}

FX::FXProgressBar* NewDialogProgressBar(FX::FXComposite* parent, int x, int y, int w, int h, FX::FXObject* target,
                                        FX::FXSelector sel) {
  return new FX::FXProgressBar(parent, target, sel, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_EXPLICIT,
                               DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(w), DialogUnitsY(h), MARGIN, MARGIN,
                               MARGIN, MARGIN);
}

FX::FXCheckButton* NewDialogCheckButton(FX::FXComposite* parent, int x, int y, int w, int h, int text,
                                        FX::FXObject* target, FX::FXSelector sel) {
  FX::FXPacker* cell = NewButtonCell(parent, x, y, w, h);
  return new FX::FXCheckButton(cell, TextOrEmpty(text), target, sel, FX::ICON_BEFORE_TEXT | FX::LAYOUT_CENTER_Y, 0,
                               0, 0, 0, MARGIN, MARGIN, MARGIN, MARGIN);
}

FX::FXRadioButton* NewDialogRadioButton(FX::FXComposite* parent, int x, int y, int w, int h, int text,
                                        FX::FXObject* target, FX::FXSelector sel) {
  FX::FXPacker* cell = NewButtonCell(parent, x, y, w, h);
  return new FX::FXRadioButton(cell, TextOrEmpty(text), target, sel, FX::ICON_BEFORE_TEXT | FX::LAYOUT_CENTER_Y, 0,
                               0, 0, 0, MARGIN, MARGIN, MARGIN, MARGIN);
}

FX::FXHorizontalSeparator* NewDialogSeparator(FX::FXComposite* parent, int x, int y, int w) {
  return new FX::FXHorizontalSeparator(parent, FX::SEPARATOR_GROOVE | FX::LAYOUT_EXPLICIT, x, y, w, 2, 1, 1, 0, 0);
}

bool ParseUInt32Text(const FX::FXString& text, FX::FXuint* out) {
  uint32_t value = 0;
  // Blanks and tabs around the digits only; a sign, any other character or a
  // value beyond 32 bits is refused (no wrap-around).
  if (!Utf8ParseUInt32(MakeTextView(text.text(), uint32_t(text.length())), &value)) return false;
  *out = value;
  return true;
}

void FocusAndSelect(FX::FXTextField* field) {
  field->setFocus();
  field->selectAll();
}

bool ParseDialogNumberField(FX::FXTextField* field, FX::FXuint* out, FX::FXuint minimum, FX::FXuint maximum) {
  FX::FXuint value = 0;
  if (ParseUInt32Text(field->getText(), &value)) {
    *out = value;
    if (minimum <= value && value <= maximum) return true;
  }
  FocusAndSelect(field);
  return false;
}
