// The Extract commands: the destination folder, the loading of every selected
// directory's subtree, then the extraction through the list's directory.
#include "app/directory_walk.h"
#include "app/message_catalog.h"
#include "app/mox_main.h"

long CMoxMain::OnCmdExtract(FX::FXObject*, FX::FXSelector, void*) { return ExtractSelection(false); }

long CMoxMain::OnCmdExtractInGuiThread(FX::FXObject*, FX::FXSelector, void*) { return ExtractSelection(true); }

long CMoxMain::ExtractSelection(bool runInGuiThread) {
  // The rows belong to the directory they were listed from, which may differ from
  // the tree's current item when a later listing failed.
  boost::shared_ptr<CMoxDirectory> directory = listDirectory_;
  if (!image_ || !directory) return 1;
  FX::FXDirDialog dialog(this, CatalogText(21), 0, 0, 0, 400, 300);
  if (!lastExtractDirectory_.empty()) dialog.setDirectory(lastExtractDirectory_);
  if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 1;
  lastExtractDirectory_ = dialog.getDirectory();

  CMoxEntryArray entries;
  // One walk from the list's directory over every selected row: a directory
  // reached again, below a row or as another row, is a damaged layout.
  DirectoryWalk walk;
  if (walk.Admit(directory.get()) != 0) {
    ShowError(22);
    return 1;
  }
  for (FX::FXint i = 0; i < list_->getNumItems(); ++i) {
    if (!list_->isItemSelected(i)) continue;
    const CListTag* tag = static_cast<const CListTag*>(list_->getItemData(i));
    if (!tag) continue;
    if (tag->treeItem && LoadSubtree(tag->treeItem, &walk) != 0) {
      ShowError(22);
      return 1;
    }
    entries.append(tag->entry);
  }
  FX::FXString destination = lastExtractDirectory_;
  int rc = directory->Extract(&entries, this, &destination, runInGuiThread);
  if (rc != 0 && rc != RESULT_CANCELLED) ShowError(23);
  return 1;
}
