#include "app/dialog_base.h"

#include <fox-1.6/fxkeys.h>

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
  return new FX::FXListBox(parent, target, sel, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_EXPLICIT,
                           DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(w), DialogUnitsY(h), MARGIN, MARGIN, MARGIN,
                           MARGIN);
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
