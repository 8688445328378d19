/*
 * Builds the about box on a grid of 12 x 11 pixel units: the big icon at the top left, three
 * catalogue lines beside it and a default OK button centred below. The message map sends OK to
 * accept, and Escape or the frame's close to cancel; each ends the modal loop and hides the box.
 */
#include "app/about_dialog.h"

#include "app/message_catalog.h"

FXDEFMAP(CAboutDialog) CAboutDialogMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, CAboutDialog::ID_OK_BUTTON, CAboutDialog::OnCmdOK),
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL, CAboutDialog::OnCmdCancel),
    FXMAPFUNC(FX::SEL_CLOSE, 0, CAboutDialog::OnCmdCancel),
};
FXIMPLEMENT(CAboutDialog, FX::FXDialogBox, CAboutDialogMap, ARRAYNUMBER(CAboutDialogMap))

namespace {
// Wide enough for the longest line at the default font (29 units).
const int WIDTH_UNITS = 36;
const int HEIGHT_UNITS = 13;
}  // namespace

// The 36 x 13 unit grid is 432 x 143 pixels; the dialog is drawn at 428 x 131.
CAboutDialog::CAboutDialog(FX::FXWindow* owner, FX::FXIcon* miniIcon, FX::FXIcon* bigIcon)
    : CMDialogBase(owner, CatalogText(32), FIXED_DIALOG_OPTIONS, 0, 0, DialogUnitsX(WIDTH_UNITS) - 4,
                   DialogUnitsY(HEIGHT_UNITS) - 12, 0, 0, 0, 0, 0, 0) {
  FX::FXPacker* grid = NewDialogGrid(this, WIDTH_UNITS, HEIGHT_UNITS);
  // The icon's box is 36 x 36 pixels, not units, at pixel (12, 22).
  new FX::FXLabel(grid, FX::FXString::null, bigIcon, FX::JUSTIFY_LEFT | FX::ICON_BEFORE_TEXT | FX::LAYOUT_EXPLICIT,
                  DialogUnitsX(1), DialogUnitsY(2), 36, 36, 2, 2, 2, 2);
  NewDialogLabel(grid, 5, 1, 30, 2, 33);
  NewDialogLabel(grid, 5, 3, 30, 2, 34);
  NewDialogLabel(grid, 5, 5, 30, 2, 35);
  // (36 - 6) / 2 = 15, so the 6-unit button spans columns 15 to 21, centred.
  FX::FXButton* ok = NewDialogDefaultButton(grid, (WIDTH_UNITS - 6) / 2, 8, 6, 2, 36, this, ID_OK_BUTTON);
  setMiniIcon(miniIcon);
  ok->setFocus();
}

CAboutDialog::~CAboutDialog() {}

long CAboutDialog::OnCmdOK(FX::FXObject*, FX::FXSelector, void*) {
  getApp()->stopModal(this, FX::FXDialogBox::ID_ACCEPT);
  hide();
  return 1;
}

long CAboutDialog::OnCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
  getApp()->stopModal(this, FX::FXDialogBox::ID_CANCEL);
  hide();
  return 1;
}
