// The frame the selection dialogs share: a tree of choices filling the
// dialog above an OK and a Cancel button. A dialog derived from it fills the
// tree and takes the chosen item's data when OK is pressed.
#pragma once
#include <fox-1.6/fx.h>

class CTreeChoiceDialog : public FX::FXDialogBox {
  FXDECLARE(CTreeChoiceDialog)
 public:
  enum {
    ID_OK_BUTTON = FX::FXDialogBox::ID_LAST,
    ID_CANCEL_BUTTON,
    ID_DISK_TREE,
    ID_LAST,
  };

  FX::FXTreeList* GetTree() const { return tree_; }

  // OK ends with ID_ACCEPT when the current item is selected (after
  // TakeChoice), else with ID_CANCEL; Cancel ends with ID_CANCEL. Both hide
  // the dialog. The derived dialogs route their messages here.
  long OnCmdOK(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdCancel(FX::FXObject*, FX::FXSelector, void*);
  // Enter in the tree presses OK (the tree would open or close its current
  // item); other keys are the tree's.
  long OnTreeKey(FX::FXObject*, FX::FXSelector, void*);

 protected:
  CTreeChoiceDialog() : tree_(nullptr) {}
  // Builds the button row, the frame and the empty tree.
  explicit CTreeChoiceDialog(FX::FXWindow* owner);

  // Called by OK with the selected item before the dialog is accepted.
  virtual void TakeChoice(FX::FXTreeItem*) {}

 private:
  CTreeChoiceDialog(const CTreeChoiceDialog&);
  CTreeChoiceDialog& operator=(const CTreeChoiceDialog&);

  FX::FXTreeList* tree_;
};
