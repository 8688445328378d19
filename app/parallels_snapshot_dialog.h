// Choosing the snapshot of a Parallels disk bundle in a tree (each snapshot
// under its parent), and the bundle open flow of the main window's open road.
#pragma once
#include <fox-1.6/fx.h>

#include "app/parallels_snapshots.h"
#include "app/tree_choice_dialog.h"

class CParallelsDiskSelectorDialog : public CTreeChoiceDialog {
  FXDECLARE(CParallelsDiskSelectorDialog)
 public:
  // The list must outlive the dialog: the items point at its GUID views.
  // Nothing is selected at first.
  CParallelsDiskSelectorDialog(FX::FXWindow* owner, const ParallelsSnapshotList* list);

  // The chosen snapshot's GUID (a view into the list's text); meaningful after
  // ID_ACCEPT.
  TextView GetChosenGuid() const { return chosenGuid_; }

  // OK (OnCmdOK) ends with ID_ACCEPT when the current item is selected, else
  // with ID_CANCEL; Cancel and the window's close (OnCmdCancel) end with
  // ID_CANCEL. All hide the dialog.

 protected:
  CParallelsDiskSelectorDialog() : list_(nullptr), chosenGuid_() {}
  void TakeChoice(FX::FXTreeItem* item) override;

 private:
  CParallelsDiskSelectorDialog(const CParallelsDiskSelectorDialog&);
  CParallelsDiskSelectorDialog& operator=(const CParallelsDiskSelectorDialog&);

  const ParallelsSnapshotList* list_;
  TextView chosenGuid_;
};

// Adds the snapshots below guid (see ParallelsSnapshotOrderBuild) under
// parent (the top level when null), labelled with their GUIDs, each item's
// data pointing at its GUID view in the list; items that received children
// are expanded, and so is parent. False when the filling stopped early (a
// GUID too long for a label, no memory); the items added so far stay.
bool FillSnapshotTree(const ParallelsSnapshotList* list, TextView guid, FX::FXTreeList* tree,
                      FX::FXTreeItem* parent);

// Tries path as a Parallels disk bundle: *handled is false when it cannot be
// read as one (the listing's code is returned, nothing was done). Otherwise
// the user chooses a snapshot in the dialog over owner and the bundle is
// opened at it into the empty handle: 0, RESULT_CANCELLED when the dialog was
// not accepted, or an ErrorCode.
int OpenParallelsSnapshot(ImageHandle* image, const char* path, bool readOnly, bool* handled, FX::FXWindow* owner);
