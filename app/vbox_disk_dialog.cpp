#include "app/vbox_disk_dialog.h"

#include "app/message_catalog.h"
#include "app/mox_directory.h"

FXDEFMAP(CVirtualBoxSelectFileDialog) CVirtualBoxSelectFileDialogMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, CVirtualBoxSelectFileDialog::ID_OK_BUTTON, CVirtualBoxSelectFileDialog::OnCmdOK),
    FXMAPFUNC(FX::SEL_COMMAND, CVirtualBoxSelectFileDialog::ID_CANCEL_BUTTON,
              CVirtualBoxSelectFileDialog::OnCmdCancel),
};
FXIMPLEMENT(CVirtualBoxSelectFileDialog, FX::FXDialogBox, CVirtualBoxSelectFileDialogMap,
            ARRAYNUMBER(CVirtualBoxSelectFileDialogMap))

namespace {
const int TEXT_TITLE = 29;
const int TEXT_OK = 30;
const int TEXT_CANCEL = 31;
const FX::FXuint TREE_OPTIONS = FX::TREELIST_SINGLESELECT | FX::TREELIST_SHOWS_LINES | FX::TREELIST_SHOWS_BOXES |
                                FX::TREELIST_ROOT_BOXES | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL_X |
                                FX::LAYOUT_FILL_Y;

int ChooseInDialog(void* owner, const VirtualBoxDiskList* list, uint32_t* index) {
  CVirtualBoxSelectFileDialog dialog(static_cast<FX::FXWindow*>(owner), list);
  if (dialog.execute(FX::PLACEMENT_OWNER) != FX::FXDialogBox::ID_ACCEPT) return RESULT_CANCELLED;
  *index = uint32_t(dialog.GetChosenIndex());
  return 0;
}
}  // namespace

CVirtualBoxSelectFileDialog::CVirtualBoxSelectFileDialog(FX::FXWindow* owner, const VirtualBoxDiskList* list)
    : FX::FXDialogBox(owner, CatalogText(TEXT_TITLE),
                      FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::DECOR_RESIZE, 0, 0, 300, 300, 0, 0,
                      0, 0, 4, 4),
      chosenIndex_(-1),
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

  // Parents precede their children, so a child's parent item already exists.
  FX::FXArray<FX::FXTreeItem*> items;
  for (uint32_t i = 0; i < list->count; ++i) {
    const VirtualBoxDiskEntry* entry = list->items[i];
    const int parent = entry->parentIndex;
    FX::FXTreeItem* father = parent >= 0 && parent < int(i) ? items[parent] : nullptr;
    items.append(tree_->appendItem(father, FX::FXString(entry->path), nullptr, nullptr,
                                   reinterpret_cast<void*>(FX::FXival(i)), FALSE));
  }
  for (FX::FXint i = 0; i < items.no(); ++i) tree_->expandTree(items[i], FALSE);
  if (tree_->getFirstItem()) tree_->selectItem(tree_->getFirstItem(), FALSE);
}

long CVirtualBoxSelectFileDialog::OnCmdOK(FX::FXObject*, FX::FXSelector, void*) {
  FX::FXTreeItem* current = tree_->getCurrentItem();
  if (current && tree_->isItemSelected(current)) {
    chosenIndex_ = int(reinterpret_cast<FX::FXival>(tree_->getItemData(current)));
    getApp()->stopModal(this, FX::FXDialogBox::ID_ACCEPT);
  } else {
    getApp()->stopModal(this, FX::FXDialogBox::ID_CANCEL);
  }
  hide();
  return 1;
}

long CVirtualBoxSelectFileDialog::OnCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
  getApp()->stopModal(this, FX::FXDialogBox::ID_CANCEL);
  hide();
  return 1;
}

int OpenFromVirtualBoxRegistry(ImageHandle* image, const char* path, bool readOnly, bool* handled,
                               FX::FXWindow* owner) {
  return OpenVirtualBoxRegistryChoosing(image, path, readOnly, handled, ChooseInDialog, owner);
}
