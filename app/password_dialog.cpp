#include "app/password_dialog.h"

#include <cstring>

#include "app/message_catalog.h"

FXDEFMAP(CPasswordDialog) CPasswordDialogMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, CPasswordDialog::ID_OK_BUTTON, CPasswordDialog::OnCmdOK),
    FXMAPFUNC(FX::SEL_COMMAND, CPasswordDialog::ID_CANCEL_BUTTON, CPasswordDialog::OnCmdCancel),
    // Escape (the dialog box turns it into ID_CANCEL) and the frame's close button.
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL, CPasswordDialog::OnCmdCancel),
    FXMAPFUNC(FX::SEL_CLOSE, 0, CPasswordDialog::OnCmdCancel),
};
FXIMPLEMENT(CPasswordDialog, FX::FXDialogBox, CPasswordDialogMap, ARRAYNUMBER(CPasswordDialogMap))

namespace {
const int WIDTH_UNITS = 17;
const int HEIGHT_UNITS = 9;

void WipeBytes(void* p, size_t n) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) bytes[i] = 0;
}

// The field keeps its text in a member the toolkit does not wipe: overwrite it in
// place before letting it go.
struct CTextFieldContents : FX::FXTextField {
  static FX::FXString FX::FXTextField::*Member() { return &CTextFieldContents::contents; }
};

void WipeFieldText(FX::FXTextField* field) {
  WipeString(field->*CTextFieldContents::Member());
  field->setText(FX::FXString::null);
}
}  // namespace

void WipeString(FX::FXString& text) {
  if (text.length() > 0) WipeBytes(&text[0], size_t(text.length()));
  text.clear();
}

CPasswordDialog::CPasswordDialog(FX::FXWindow* owner)
    : CMDialogBase(owner, CatalogText(47), FIXED_DIALOG_OPTIONS, 0, 0, DialogUnitsX(WIDTH_UNITS) - 4,
                   DialogUnitsY(HEIGHT_UNITS), 0, 0, 0, 0, 0, 0) {
  FX::FXPacker* grid = NewDialogGrid(this, WIDTH_UNITS, HEIGHT_UNITS);
  // Label and field take the dialog's width: the question is about as wide as 13
  // units at the default font, and sixteen characters as 11.
  NewDialogLabel(grid, 1, 1, 15, 2, 48);
  passwordField_ = NewDialogPasswordField(grid, 1, 3, 15, 2);
  passwordField_->setNumColumns(16);
  NewDialogDefaultButton(grid, 1, 6, 7, 2, 0, this, ID_OK_BUTTON);
  NewDialogButton(grid, 9, 6, 7, 2, 1, this, ID_CANCEL_BUTTON);
}

CPasswordDialog::~CPasswordDialog() { Wipe(); }

void CPasswordDialog::Wipe() {
  WipeBytes(key_, sizeof key_);
  if (passwordField_) WipeFieldText(passwordField_);
}

FX::FXuint CPasswordDialog::execute(FX::FXuint placement) {
  // A text field takes the focus only once it exists on the display.
  create();
  // The field starts empty; a refused password stays in it only while the box is up.
  passwordField_->setText(FX::FXString::null);
  passwordField_->setFocus();
  return FX::FXDialogBox::execute(placement);
}

void CPasswordDialog::GetKey(uint8_t key[PASSWORD_KEY_SIZE]) const { memcpy(key, key_, sizeof key_); }

long CPasswordDialog::OnCmdOK(FX::FXObject*, FX::FXSelector, void*) {
  // One short-lived copy of the text: the byte count up to the first NUL decides.
  FX::FXString text = passwordField_->getText();
  size_t n = strlen(text.text());
  if (n > sizeof key_) {
    WipeString(text);
    FocusAndSelect(passwordField_);
    return 1;
  }
  WipeBytes(key_, sizeof key_);
  memcpy(key_, text.text(), n);
  WipeString(text);
  WipeFieldText(passwordField_);
  getApp()->stopModal(this, FX::FXDialogBox::ID_ACCEPT);
  hide();
  return 1;
}

long CPasswordDialog::OnCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
  Wipe();
  getApp()->stopModal(this, FX::FXDialogBox::ID_CANCEL);
  hide();
  return 1;
}
