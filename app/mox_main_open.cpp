// Opening an image (detection, password, raw geometry), mounting its volumes into
// the tree, and closing it again.
#include <vector>

#include "app/message_catalog.h"
#include "app/mox_main.h"
#include "app/open_road.h"
#include "app/parallels_snapshot_dialog.h"
#include "app/password_dialog.h"
#include "app/raw_geometry_dialog.h"
#include "app/vbox_disk_dialog.h"
#include "app/volume_mount.h"
#include "support/memory.h"
#include "support/text_search.h"

namespace {
// Tree texts of a directory whose listing was not read yet: the toolkit draws an
// expand box only for an item with a child.
const char* const PLACEHOLDER_TEXT = "aaaaaaaaaaa";
const int ICON_VOLUME = 3;

// Keeps only the name part that Utf8SplitDirectory returns for the path and drops the directory
// part; the result titles the window once the image is open.
FX::FXString FileNamePart(const FX::FXString& path) {
  TextView dir, name;
  Utf8SplitDirectory(MakeTextView(path.text(), uint32_t(path.length())), &dir, &name);
  return FX::FXString(name.data, FX::FXint(name.length));
}

// The registry and bundle flows, with their selection dialogs over the main window.
int OpenRegistryQuestion(void* context, ImageHandle* image, const char* path, bool* handled) {
  // The context is the CMoxMain that OpenImage puts first in the questions, so these flows and
  // their dialogs work over this window.
  return OpenFromVirtualBoxRegistry(image, path, true, handled, static_cast<CMoxMain*>(context));
}

int OpenBundleQuestion(void* context, ImageHandle* image, const char* path, bool* handled) {
  return OpenParallelsSnapshot(image, path, true, handled, static_cast<CMoxMain*>(context));
}
}  // namespace

// The folder the dialog ended in is remembered, so the next Open starts there. A cancelled dialog
// returns before that, so it changes neither the remembered folder nor the open image.
long CMoxMain::OnCmdOpen(FX::FXObject*, FX::FXSelector, void*) {
  FX::FXFileDialog dialog(this, CatalogText(17), 0, 0, 0, 500, 300);
  dialog.setSelectMode(FX::SELECTFILE_EXISTING);
  dialog.setPatternList(CatalogText(18));
  if (!lastOpenDirectory_.empty()) dialog.setDirectory(lastOpenDirectory_);
  if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 1;
  lastOpenDirectory_ = dialog.getDirectory();
  OpenImage(dialog.getFilename());
  return 1;
}

// CloseImage clears the views only when an image is open; the second ClearViews empties them when
// none is.
long CMoxMain::OnCmdClose(FX::FXObject*, FX::FXSelector, void*) {
  CloseImage();
  ClearViews();
  setTitle("MOX");
  return 1;
}

// On refusal, key is left unwritten and false tells the open road to stop asking. On acceptance,
// the dialog writes the 16-byte key.
bool CMoxMain::AskPassword(void* context, uint8_t key[16]) {
  CMoxMain* self = static_cast<CMoxMain*>(context);
  // The dialog wipes its own copies when it goes; the open road wipes key.
  CPasswordDialog dialog(self);
  if (dialog.execute(FX::PLACEMENT_OWNER) != FX::FXDialogBox::ID_ACCEPT) return false;
  dialog.GetKey(key);
  return true;
}

// The dialog starts from the detected offset and geometry. Only an accepted dialog writes its five
// values back; a cancelled one leaves all of them as they were.
bool CMoxMain::AskGeometry(void* context, uint32_t* dataOffset, ImageGeometry* geometry) {
  CBetaHardDiskInformationDialog dialog(static_cast<CMoxMain*>(context));
  dialog.dataOffset = *dataOffset;
  dialog.sectorCount = geometry->totalSectors;
  dialog.heads = geometry->heads;
  dialog.sectorsPerTrack = geometry->sectorsPerTrack;
  dialog.sectorSize = geometry->bytesPerSector;
  if (dialog.execute(FX::PLACEMENT_OWNER) != FX::FXDialogBox::ID_ACCEPT) return false;
  *dataOffset = dialog.dataOffset;
  geometry->totalSectors = dialog.sectorCount;
  geometry->heads = dialog.heads;
  geometry->sectorsPerTrack = dialog.sectorsPerTrack;
  geometry->bytesPerSector = dialog.sectorSize;
  return true;
}

// The earlier image is closed first, so a failed open leaves no image. image_ and volumes_ are set
// only after both the road and the mount succeed, so every early return leaves them null.
void CMoxMain::OpenImage(const FX::FXString& path) {
  CloseImage();
  // The earlier image is gone whatever happens next.
  setTitle("MOX");
  const FX::FXString fileName = FileNamePart(path);
  ImageHandle* handle = ImageNew();
  if (!handle) {
    ShowError(20);
    return;
  }
  ImageInit(handle);
  OpenRoadQuestions questions = {this, AskPassword, OpenRegistryQuestion, OpenBundleQuestion, AskGeometry};
  bool wholeDisk = false;
  // wholeDisk is filled in by the road and then handed on to MountVolumes.
  int rc = OpenImageRoad(handle, path.text(), &questions, &wholeDisk);
  if (rc != 0) {
    // A cancel in any question comes back as RESULT_CANCELLED and is not reported as an error.
    if (rc != RESULT_CANCELLED) ShowError(20);
    // The road failed, so the handle is only freed; after a successful road, a failed mount closes
    // it with ImageCloseOwned instead.
    MemFree(handle);
    return;
  }
  VolumeList* list = MountVolumes(handle, wholeDisk);
  if (!list) {
    ImageCloseOwned(&handle);
    return;
  }
  image_ = handle;
  volumes_ = list;
  tree_->killSelection(FALSE);
  // Sorting runs once, after mounting has appended every volume root.
  tree_->sortItems();
  setTitle(fileName + " - MOX");
}

// treeTags_ holds the tag, and through it the shared owner of the directory; the tree item keeps
// only a raw pointer to the tag. A tagless placeholder child gives the item an expand box before
// its listing is read, and the load code recognises it by its missing tag.
FX::FXTreeItem* CMoxMain::AddVolumeRoot(CMoxDirectory* root) {
  CTreeTagPtr tag(new CTreeTag(boost::shared_ptr<CMoxDirectory>(root)));
  treeTags_.append(tag);
  FX::FXIcon* icon = GetIcon(ICON_VOLUME);
  FX::FXTreeItem* item = tree_->appendItem(nullptr, root->GetName(), icon, icon, tag.get(), FALSE);
  tree_->appendItem(item, PLACEHOLDER_TEXT, nullptr, nullptr, nullptr, FALSE);
  return item;
}

// Built like a volume root, but under parent and with two folder icons in place of the volume
// icon.
FX::FXTreeItem* CMoxMain::AddDirectoryItem(FX::FXTreeItem* parent, CMoxDirectory* sub) {
  CTreeTagPtr tag(new CTreeTag(boost::shared_ptr<CMoxDirectory>(sub)));
  treeTags_.append(tag);
  FX::FXTreeItem* item = tree_->appendItem(parent, sub->GetName(), GetIcon(7), GetIcon(5), tag.get(), FALSE);
  tree_->appendItem(item, PLACEHOLDER_TEXT, nullptr, nullptr, nullptr, FALSE);
  return item;
}

// failureText starts as the scan failure and may be replaced by a more specific text. On success,
// roots holds one directory per mounted volume, and each becomes a top-level tree item.
VolumeList* CMoxMain::MountVolumes(ImageHandle* image, bool wholeDisk) {
  std::vector<MountedRoot> roots;
  int failureText = MOUNT_FAILED_SCAN;
  VolumeList* list = ::MountVolumes(image, wholeDisk, &roots, &failureText);
  if (!list) {
    ShowError(failureText);
    return nullptr;
  }
  for (const MountedRoot& r : roots) AddVolumeRoot(r.root);
  return list;
}

// Items go before the tag arrays because each item points at a tag those arrays own. Resetting
// listDirectory_ makes Extract return at once.
void CMoxMain::ClearViews() {
  tree_->clearItems(FALSE);
  list_->clearItems(FALSE);
  listTags_.clear();
  treeTags_.clear();
  listDirectory_.reset();
}

// image_ is nulled first, so handlers running meanwhile see no image. Only top-level items are
// visited, and each volume root is unmounted before its directory objects are dropped and before
// the image itself is closed.
void CMoxMain::CloseImage() {
  if (!image_) return;
  ImageHandle* image = image_;
  image_ = nullptr;
  for (FX::FXTreeItem* item = tree_->getFirstItem(); item; item = item->getNext()) {
    CTreeTag* tag = GetTreeTag(item);
    if (tag && tag->directory->IsVolumeRoot()) tag->directory->Unmount();
  }
  ClearViews();
  if (volumes_) FreeVolumeList(volumes_);
  volumes_ = nullptr;
  ImageCloseOwned(&image);
}
