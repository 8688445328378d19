// The fixed-size dialogs' base class and the factories that place their widgets on
// a grid of 12 x 11 pixel units, with texts taken from the message catalogue.
#pragma once
#include <fox-1.6/fx.h>

// Dialog options of every fixed-size dialog.
const FX::FXuint FIXED_DIALOG_OPTIONS =
    FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT;

class CMDialogBase : public FX::FXDialogBox {
 public:
  CMDialogBase(FX::FXWindow* owner, const FX::FXString& title, FX::FXuint opts, FX::FXint x, FX::FXint y,
               FX::FXint w, FX::FXint h, FX::FXint pl, FX::FXint pr, FX::FXint pt, FX::FXint pb, FX::FXint hs,
               FX::FXint vs);
  virtual ~CMDialogBase();

  // Before the window is first made, the grid (NewDialogGrid, the dialog's first
  // child) is fitted to its widgets at the application's font: the column and
  // row units grow (never below 12 x 11 pixels) until every widget gets its
  // default width and its default height less its top and bottom margins
  // (labels, buttons and fields centre their text between them). Widgets, grid
  // and dialog grow together, so the layout keeps its order; where everything
  // fits already (the layouts fit the default font) nothing moves.
  virtual void create();

 protected:
  CMDialogBase() {}

 private:
  CMDialogBase(const CMDialogBase&);
  CMDialogBase& operator=(const CMDialogBase&);
};

int DialogUnitsX(int n);  // 12 * n pixels
int DialogUnitsY(int n);  // 11 * n pixels

// The grid packer that fills a dialog of w x h units (12w x 11h pixels).
FX::FXPacker* NewDialogGrid(FX::FXComposite* dialog, int w, int h);

// The label's text, or as much of its start as fits the label's box followed by
// "…" (whole UTF-8 characters only).
FX::FXString TextFittingLabel(const FX::FXLabel* label, const FX::FXString& text);

// Enter, pressed or released in a widget that would keep the key for itself (a
// text field sends it to its target, a tree list opens or closes its current
// item), goes to the default button of the widget's dialog instead (the button
// made with BUTTON_INITIAL), as Enter in any other widget does. For a widget's
// SEL_KEYPRESS and SEL_KEYRELEASE messages to its target; 1 when a default
// button took the key, else 0 (the widget goes on with it).
long PassEnterToDefaultButton(FX::FXObject* widget, FX::FXSelector sel, void* event);

// Widgets at (x, y) with size w x h in grid units. Text numbers are catalogue
// numbers; -1 (where allowed) gives the empty text. The text fields hand Enter to
// the dialog's default button (PassEnterToDefaultButton). While a list box's
// drop-down list is open, Enter only takes the list's current item and closes it,
// and Escape only closes it, keeping the item shown before it opened.
FX::FXLabel* NewDialogLabel(FX::FXComposite* parent, int x, int y, int w, int h, int text);
FX::FXButton* NewDialogDefaultButton(FX::FXComposite* parent, int x, int y, int w, int h, int text,
                                     FX::FXObject* target, FX::FXSelector sel);
FX::FXButton* NewDialogButton(FX::FXComposite* parent, int x, int y, int w, int h, int text, FX::FXObject* target,
                              FX::FXSelector sel);
FX::FXTextField* NewDialogNumberField(FX::FXComposite* parent, int x, int y, int w, int h);
FX::FXTextField* NewDialogPasswordField(FX::FXComposite* parent, int x, int y, int w, int h);
FX::FXTextField* NewDialogTextField(FX::FXComposite* parent, int x, int y, int w, int h);
FX::FXListBox* NewDialogListBox(FX::FXComposite* parent, int x, int y, int w, int h, FX::FXObject* target,
                                FX::FXSelector sel);
FX::FXProgressBar* NewDialogProgressBar(FX::FXComposite* parent, int x, int y, int w, int h, FX::FXObject* target,
                                        FX::FXSelector sel);
FX::FXCheckButton* NewDialogCheckButton(FX::FXComposite* parent, int x, int y, int w, int h, int text,
                                        FX::FXObject* target, FX::FXSelector sel);
FX::FXRadioButton* NewDialogRadioButton(FX::FXComposite* parent, int x, int y, int w, int h, int text,
                                        FX::FXObject* target, FX::FXSelector sel);
// x, y and w in pixels; 2 pixels high.
FX::FXHorizontalSeparator* NewDialogSeparator(FX::FXComposite* parent, int x, int y, int w);

// A decimal number: optional blanks, digits only, a value that fits 32 bits.
bool ParseUInt32Text(const FX::FXString& text, FX::FXuint* out);
// Gives the field the focus with its whole text selected (an input was refused).
void FocusAndSelect(FX::FXTextField* field);
// Reads the field as ParseUInt32Text does and stores the value; true when it is
// within [minimum, maximum]. Otherwise the field is focused with its text selected.
bool ParseDialogNumberField(FX::FXTextField* field, FX::FXuint* out, FX::FXuint minimum, FX::FXuint maximum);
