/*
 * Shows a VirtualBox registry's disks as a tree and plugs that dialog into the registry open flow.
 * The flow reads the list, calls ChooseInDialog to run the dialog modally over the owner window,
 * and opens the disk whose list index TakeChoice stored.
 */
#include "app/vbox_disk_dialog.h"

#include "app/mox_directory.h"

FXDEFMAP(CVirtualBoxSelectFileDialog) CVirtualBoxSelectFileDialogMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, CVirtualBoxSelectFileDialog::ID_OK_BUTTON, CVirtualBoxSelectFileDialog::OnCmdOK),
    FXMAPFUNC(FX::SEL_COMMAND, CVirtualBoxSelectFileDialog::ID_CANCEL_BUTTON,
              CVirtualBoxSelectFileDialog::OnCmdCancel),
};
FXIMPLEMENT(CVirtualBoxSelectFileDialog, CTreeChoiceDialog, CVirtualBoxSelectFileDialogMap,
            ARRAYNUMBER(CVirtualBoxSelectFileDialogMap))

namespace {
// Fits VirtualBoxDiskChooser, with the owner window as context. Any end but ID_ACCEPT reports
// RESULT_CANCELLED and leaves *index alone.
int ChooseInDialog(void* owner, const VirtualBoxDiskList* list, uint32_t* index) {
  CVirtualBoxSelectFileDialog dialog(static_cast<FX::FXWindow*>(owner), list);
  if (dialog.execute(FX::PLACEMENT_OWNER) != FX::FXDialogBox::ID_ACCEPT) return RESULT_CANCELLED;
  *index = uint32_t(dialog.GetChosenIndex());
  return 0;
}
}  // namespace

CVirtualBoxSelectFileDialog::CVirtualBoxSelectFileDialog(FX::FXWindow* owner, const VirtualBoxDiskList* list)
    : CTreeChoiceDialog(owner), chosenIndex_(-1) {
  FX::FXTreeList* tree = GetTree();
  // Parents precede their children, so a child's parent item already exists.
  FX::FXArray<FX::FXTreeItem*> items;
  for (uint32_t i = 0; i < list->count; ++i) {
    const VirtualBoxDiskEntry* entry = list->items[i];
    const int parent = entry->parentIndex;
    // A parent index that is not before i puts the item at the root. For example, parent indices
    // -1, 0 and 1 nest entry 2 under entry 1 under entry 0.
    FX::FXTreeItem* father = parent >= 0 && parent < int(i) ? items[parent] : nullptr;
    // The item data holds the list index, which TakeChoice reads back.
    items.append(tree->appendItem(father, FX::FXString(entry->path), nullptr, nullptr,
                                  reinterpret_cast<void*>(FX::FXival(i)), FALSE));
  }
  for (FX::FXint i = 0; i < items.no(); ++i) tree->expandTree(items[i], FALSE);
  if (tree->getFirstItem()) tree->selectItem(tree->getFirstItem(), FALSE);
}

void CVirtualBoxSelectFileDialog::TakeChoice(FX::FXTreeItem* item) {
  chosenIndex_ = int(reinterpret_cast<FX::FXival>(GetTree()->getItemData(item)));
}

int OpenFromVirtualBoxRegistry(ImageHandle* image, const char* path, bool readOnly, bool* handled,
                               FX::FXWindow* owner) {
  return OpenVirtualBoxRegistryChoosing(image, path, readOnly, handled, ChooseInDialog, owner);
}
