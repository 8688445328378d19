// Choosing one disk of a VirtualBox media registry or machine file in a tree
// (differencing disks under their parents), and the registry open flow of the
// main window's open road.
#pragma once
#include <fox-1.6/fx.h>

#include "app/tree_choice_dialog.h"
#include "app/vbox_registry.h"

class CVirtualBoxSelectFileDialog : public CTreeChoiceDialog {
  FXDECLARE(CVirtualBoxSelectFileDialog)
 public:
  // One item per disk of the (non-empty) list, labelled with its path; every
  // item expanded and the first one selected.
  CVirtualBoxSelectFileDialog(FX::FXWindow* owner, const VirtualBoxDiskList* list);

  // The list index of the chosen disk; meaningful after ID_ACCEPT.
  int GetChosenIndex() const { return chosenIndex_; }

  // OK (OnCmdOK) ends with ID_ACCEPT when the current item is selected, else
  // with ID_CANCEL; Cancel (OnCmdCancel) ends with ID_CANCEL. Both hide the
  // dialog.

 protected:
  CVirtualBoxSelectFileDialog() : chosenIndex_(-1) {}
  void TakeChoice(FX::FXTreeItem* item) override;

 private:
  CVirtualBoxSelectFileDialog(const CVirtualBoxSelectFileDialog&);
  CVirtualBoxSelectFileDialog& operator=(const CVirtualBoxSelectFileDialog&);

  int chosenIndex_;
};

// Tries path as a VirtualBox registry or machine file: *handled is false when
// it is not one (nothing was done). Otherwise the user chooses a disk in the
// dialog over owner and it is opened into the empty handle: 0,
// RESULT_CANCELLED when the dialog was not accepted, or an ErrorCode
// (ERR_BAD_FORMAT for a registry that lists no disk).
int OpenFromVirtualBoxRegistry(ImageHandle* image, const char* path, bool readOnly, bool* handled,
                               FX::FXWindow* owner);
