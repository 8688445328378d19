/*
 * Shows a Parallels bundle's snapshots as a tree and opens the one the user picks.
 * FillSnapshotTree turns the order that ParallelsSnapshotOrderBuild computes into tree items whose
 * data points at GUID views in the list. The dialog fills its whole tree on construction, and
 * TakeChoice copies the picked item's view. OpenParallelsSnapshot runs the shared choosing flow
 * with a modal dialog as its chooser.
 */
#include "app/parallels_snapshot_dialog.h"

#include "app/mox_directory.h"
#include "support/text_buffer.h"
#include "support/text_convert.h"

FXDEFMAP(CParallelsDiskSelectorDialog) CParallelsDiskSelectorDialogMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, CParallelsDiskSelectorDialog::ID_OK_BUTTON, CParallelsDiskSelectorDialog::OnCmdOK),
    FXMAPFUNC(FX::SEL_COMMAND, CParallelsDiskSelectorDialog::ID_CANCEL_BUTTON,
              CParallelsDiskSelectorDialog::OnCmdCancel),
    FXMAPFUNC(FX::SEL_CLOSE, 0, CParallelsDiskSelectorDialog::OnCmdCancel),
};
FXIMPLEMENT(CParallelsDiskSelectorDialog, CTreeChoiceDialog, CParallelsDiskSelectorDialogMap,
            ARRAYNUMBER(CParallelsDiskSelectorDialogMap))

namespace {
// Here the chooser's context is the owner window.
int ChooseInDialog(void* owner, const ParallelsSnapshotList* list, TextView* guid) {
  CParallelsDiskSelectorDialog dialog(static_cast<FX::FXWindow*>(owner), list);
  if (dialog.execute(FX::PLACEMENT_OWNER) != FX::FXDialogBox::ID_ACCEPT) return RESULT_CANCELLED;
  *guid = dialog.GetChosenGuid();
  return 0;
}
}  // namespace

bool FillSnapshotTree(const ParallelsSnapshotList* list, TextView guid, FX::FXTreeList* tree,
                      FX::FXTreeItem* parent) {
  ParallelsSnapshotOrder order;
  // A failed build adds no items.
  if (ParallelsSnapshotOrderBuild(&order, list, guid) != 0) return false;
  bool complete = order.complete;
  FX::FXArray<FX::FXTreeItem*> items;
  for (uint32_t row = 0; row < order.count; ++row) {
    const ParallelsSnapshotItem& it = order.items[row];
    char labelBytes[PARALLELS_SNAPSHOT_LABEL_SIZE];
    TextBuffer label;
    TextBufferInit(&label, labelBytes, 0, sizeof labelBytes);
    // Order building already skips GUIDs that are too long, but the conversion or the terminator
    // can still fail to fit.
    if (!TextBufferAppendConverted(&label, ENC_UTF8, list->guids[it.snapshot], ENC_UTF8) ||
        !TextBufferTerminate(&label, ENC_UTF8)) {
      complete = false;
      break;
    }
    // Rows come after their parent rows, so items[it.parent] already exists.
    FX::FXTreeItem* father = it.parent >= 0 ? items[it.parent] : parent;
    // The toolkit keeps item data as a plain pointer; the dialog only reads it.
    void* data = const_cast<TextView*>(&list->guids[it.snapshot]);
    items.append(tree->appendItem(father, FX::FXString(labelBytes), nullptr, nullptr, data, FALSE));
  }
  // items may be shorter than order.count after an early stop, and index i matches row i.
  for (FX::FXint i = 0; i < items.no(); ++i)
    if (order.items[i].hasChildren) tree->expandTree(items[i], FALSE);
  if (parent) tree->expandTree(parent, FALSE);
  // Items point into the list, not into the order, so the order can be freed.
  ParallelsSnapshotOrderFree(&order);
  return complete;
}

CParallelsDiskSelectorDialog::CParallelsDiskSelectorDialog(FX::FXWindow* owner, const ParallelsSnapshotList* list)
    : CTreeChoiceDialog(owner), list_(list), chosenGuid_() {
  // A filling that stops early keeps what it added.
  FillSnapshotTree(list_, ParallelsNullGuid(), GetTree(), nullptr);
}

void CParallelsDiskSelectorDialog::TakeChoice(FX::FXTreeItem* item) {
  // Only the view is copied, so it still points into the list's text.
  chosenGuid_ = *static_cast<const TextView*>(GetTree()->getItemData(item));
}

int OpenParallelsSnapshot(ImageHandle* image, const char* path, bool readOnly, bool* handled, FX::FXWindow* owner) {
  return OpenParallelsSnapshotChoosing(image, path, readOnly, handled, ChooseInDialog, owner);
}
