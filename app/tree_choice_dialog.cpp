/*
 * Builds the shared choice dialog, a resizable tree above a row with OK and Cancel, and ends its
 * modal loop for the derived dialogs, which map their buttons to OnCmdOK and OnCmdCancel. OK calls
 * TakeChoice before stopModal, so the derived dialog has stored its choice by the time execute
 * returns ID_ACCEPT.
 */
#include "app/tree_choice_dialog.h"

#include "app/dialog_base.h"
#include "app/message_catalog.h"

// The derived dialogs map their buttons themselves; the tree's keys are handled
// here for all of them.
FXDEFMAP(CTreeChoiceDialog) CTreeChoiceDialogMap[] = {
    FXMAPFUNC(FX::SEL_KEYPRESS, CTreeChoiceDialog::ID_DISK_TREE, CTreeChoiceDialog::OnTreeKey),
    FXMAPFUNC(FX::SEL_KEYRELEASE, CTreeChoiceDialog::ID_DISK_TREE, CTreeChoiceDialog::OnTreeKey),
};
FXIMPLEMENT(CTreeChoiceDialog, FX::FXDialogBox, CTreeChoiceDialogMap, ARRAYNUMBER(CTreeChoiceDialogMap))

namespace {
const int TEXT_TITLE = 29;
const int TEXT_OK = 30;
const int TEXT_CANCEL = 31;
const FX::FXuint TREE_OPTIONS = FX::TREELIST_SINGLESELECT | FX::TREELIST_SHOWS_LINES | FX::TREELIST_SHOWS_BOXES |
                                FX::TREELIST_ROOT_BOXES | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL_X |
                                FX::LAYOUT_FILL_Y;
}  // namespace

CTreeChoiceDialog::CTreeChoiceDialog(FX::FXWindow* owner)
    : FX::FXDialogBox(owner, CatalogText(TEXT_TITLE),
                      FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::DECOR_RESIZE, 0, 0, 300, 300, 0, 0,
                      0, 0, 4, 4),
      tree_(nullptr) {
  // The row is built before the tree's frame and placed on the bottom side, so it keeps its height
  // and the frame takes whatever is left as the dialog is resized.
  FX::FXHorizontalFrame* buttons = new FX::FXHorizontalFrame(
      this, FX::LAYOUT_SIDE_BOTTOM | FX::LAYOUT_FILL_X | FX::PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  // BUTTON_INITIAL makes OK the default button when the dialog opens, which is the button Enter in
  // the tree ends up pressing.
  new FX::FXButton(buttons, CatalogText(TEXT_OK), nullptr, this, ID_OK_BUTTON,
                   FX::BUTTON_INITIAL | FX::BUTTON_DEFAULT | FX::FRAME_RAISED | FX::FRAME_THICK | FX::LAYOUT_RIGHT, 0,
                   0, 0, 0, 20, 20, 2, 2);
  new FX::FXButton(buttons, CatalogText(TEXT_CANCEL), nullptr, this, ID_CANCEL_BUTTON,
                   FX::BUTTON_DEFAULT | FX::FRAME_RAISED | FX::FRAME_THICK | FX::LAYOUT_RIGHT, 0, 0, 0, 0, 20, 20, 2,
                   2);
  FX::FXHorizontalFrame* frame = new FX::FXHorizontalFrame(
      this, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  // The dialog is the tree's target, so the tree's key messages reach OnTreeKey through
  // ID_DISK_TREE.
  tree_ = new FX::FXTreeList(frame, this, ID_DISK_TREE, TREE_OPTIONS);
}

long CTreeChoiceDialog::OnCmdOK(FX::FXObject*, FX::FXSelector, void*) {
  FX::FXTreeItem* current = tree_->getCurrentItem();
  // A current item alone is not a choice; without a selected one, OK ends exactly as Cancel does.
  if (current && tree_->isItemSelected(current)) {
    TakeChoice(current);
    getApp()->stopModal(this, FX::FXDialogBox::ID_ACCEPT);
  } else {
    getApp()->stopModal(this, FX::FXDialogBox::ID_CANCEL);
  }
  hide();
  return 1;
}

long CTreeChoiceDialog::OnCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
  getApp()->stopModal(this, FX::FXDialogBox::ID_CANCEL);
  hide();
  return 1;
}

long CTreeChoiceDialog::OnTreeKey(FX::FXObject* sender, FX::FXSelector sel, void* ptr) {
  return PassEnterToDefaultButton(sender, sel, ptr);
}
