#include "app/parallels_snapshot_dialog.h"

#include "app/message_catalog.h"
#include "app/mox_directory.h"
#include "support/text_buffer.h"
#include "support/text_convert.h"

FXDEFMAP(CParallelsDiskSelectorDialog) CParallelsDiskSelectorDialogMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, CParallelsDiskSelectorDialog::ID_OK_BUTTON, CParallelsDiskSelectorDialog::OnCmdOK),
    FXMAPFUNC(FX::SEL_COMMAND, CParallelsDiskSelectorDialog::ID_CANCEL_BUTTON,
              CParallelsDiskSelectorDialog::OnCmdCancel),
    FXMAPFUNC(FX::SEL_CLOSE, 0, CParallelsDiskSelectorDialog::OnCmdCancel),
};
FXIMPLEMENT(CParallelsDiskSelectorDialog, FX::FXDialogBox, CParallelsDiskSelectorDialogMap,
            ARRAYNUMBER(CParallelsDiskSelectorDialogMap))

namespace {
const int TEXT_TITLE = 29;
const int TEXT_OK = 30;
const int TEXT_CANCEL = 31;
const FX::FXuint TREE_OPTIONS = FX::TREELIST_SINGLESELECT | FX::TREELIST_SHOWS_LINES | FX::TREELIST_SHOWS_BOXES |
                                FX::TREELIST_ROOT_BOXES | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL_X |
                                FX::LAYOUT_FILL_Y;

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
  if (ParallelsSnapshotOrderBuild(&order, list, guid) != 0) return false;
  bool complete = order.complete;
  FX::FXArray<FX::FXTreeItem*> items;
  for (uint32_t row = 0; row < order.count; ++row) {
    const ParallelsSnapshotItem& it = order.items[row];
    char labelBytes[PARALLELS_SNAPSHOT_LABEL_SIZE];
    TextBuffer label;
    TextBufferInit(&label, labelBytes, 0, sizeof labelBytes);
    if (!TextBufferAppendConverted(&label, ENC_UTF8, list->guids[it.snapshot], ENC_UTF8) ||
        !TextBufferTerminate(&label, ENC_UTF8)) {
      complete = false;
      break;
    }
    FX::FXTreeItem* father = it.parent >= 0 ? items[it.parent] : parent;
    // The toolkit keeps item data as a plain pointer; the dialog only reads it.
    void* data = const_cast<TextView*>(&list->guids[it.snapshot]);
    items.append(tree->appendItem(father, FX::FXString(labelBytes), nullptr, nullptr, data, FALSE));
  }
  for (FX::FXint i = 0; i < items.no(); ++i)
    if (order.items[i].hasChildren) tree->expandTree(items[i], FALSE);
  if (parent) tree->expandTree(parent, FALSE);
  ParallelsSnapshotOrderFree(&order);
  return complete;
}

CParallelsDiskSelectorDialog::CParallelsDiskSelectorDialog(FX::FXWindow* owner, const ParallelsSnapshotList* list)
    : FX::FXDialogBox(owner, CatalogText(TEXT_TITLE),
                      FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::DECOR_RESIZE, 0, 0, 300, 300, 0, 0,
                      0, 0, 4, 4),
      list_(list),
      chosenGuid_(),
      tree_(nullptr) {
  FX::FXHorizontalFrame* buttons = new FX::FXHorizontalFrame(
      this, FX::LAYOUT_SIDE_BOTTOM | FX::LAYOUT_FILL_X | FX::PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  new FX::FXButton(buttons, CatalogText(TEXT_OK), nullptr, this, ID_OK_BUTTON,
                   FX::BUTTON_INITIAL | FX::BUTTON_DEFAULT | FX::FRAME_RAISED | FX::FRAME_THICK | FX::LAYOUT_RIGHT, 0,
                   0, 0, 0, 20, 20, 2, 2);
  new FX::FXButton(buttons, CatalogText(TEXT_CANCEL), nullptr, this, ID_CANCEL_BUTTON,
                   FX::BUTTON_DEFAULT | FX::FRAME_RAISED | FX::FRAME_THICK | FX::LAYOUT_RIGHT, 0, 0, 0, 0, 20, 20, 2,
                   2);
  FX::FXHorizontalFrame* frame = new FX::FXHorizontalFrame(
      this, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  tree_ = new FX::FXTreeList(frame, this, ID_DISK_TREE, TREE_OPTIONS);
  // A filling that stops early keeps what it added.
  FillSnapshotTree(list_, ParallelsNullGuid(), tree_, nullptr);
}

long CParallelsDiskSelectorDialog::OnCmdOK(FX::FXObject*, FX::FXSelector, void*) {
  FX::FXTreeItem* current = tree_->getCurrentItem();
  if (current && tree_->isItemSelected(current)) {
    chosenGuid_ = *static_cast<const TextView*>(tree_->getItemData(current));
    getApp()->stopModal(this, FX::FXDialogBox::ID_ACCEPT);
  } else {
    getApp()->stopModal(this, FX::FXDialogBox::ID_CANCEL);
  }
  hide();
  return 1;
}

long CParallelsDiskSelectorDialog::OnCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
  getApp()->stopModal(this, FX::FXDialogBox::ID_CANCEL);
  hide();
  return 1;
}

int OpenParallelsSnapshot(ImageHandle* image, const char* path, bool readOnly, bool* handled, FX::FXWindow* owner) {
  return OpenParallelsSnapshotChoosing(image, path, readOnly, handled, ChooseInDialog, owner);
}
