// The tree (directories loaded on demand) and the list (entries of the selected
// directory, sorted by one of six orders), the list's pop-up menu and the deferred
// error report.
#include <map>
#include <vector>

#include "app/directory_walk.h"
#include "app/message_catalog.h"
#include "app/mox_main.h"
#include "app/volume_mount.h"

// The toolkit's time value is the host's time_t: every 64-bit entry time fits.
static_assert(sizeof(FX::FXTime) >= sizeof(FX::FXlong), "FXTime carries 64-bit seconds");

namespace {
const int ICON_FOLDER_MINI = 5;
const int ICON_FOLDER_BIG = 6;
const int ICON_FILE_MINI = 9;
const int ICON_FILE_BIG = 10;
const int ERROR_TEXT_LISTING = 22;

const FX::FXIconListSortFunc SORT_FUNCTIONS[6] = {
    CompareByName, CompareBySize, CompareByTime, CompareByNameReverse, CompareBySizeReverse, CompareByTimeReverse,
};

CMoxEntry* EntryOf(const FX::FXIconItem* item) {
  const CMoxMain::CListTag* tag = static_cast<const CMoxMain::CListTag*>(item->getData());
  return tag ? tag->entry.get() : nullptr;
}

// Directories first; 0 when both or neither are directories.
FX::FXint CompareKind(const CMoxEntry* a, const CMoxEntry* b) {
  if (a->IsDirectory() && !b->IsDirectory()) return -1;
  if (b->IsDirectory() && !a->IsDirectory()) return 1;
  return 0;
}

// Rows without an entry (there are none in practice) sort last.
bool CompareMissing(const CMoxEntry* a, const CMoxEntry* b, FX::FXint* result) {
  if (a && b) return false;
  *result = a ? -1 : (b ? 1 : 0);
  return true;
}

// Collects every item below (and including) top.
void CollectItems(FX::FXTreeItem* top, std::vector<FX::FXTreeItem*>* out) {
  std::vector<FX::FXTreeItem*> pending(1, top);
  while (!pending.empty()) {
    FX::FXTreeItem* item = pending.back();
    pending.pop_back();
    out->push_back(item);
    for (FX::FXTreeItem* child = item->getFirst(); child; child = child->getNext()) pending.push_back(child);
  }
}

struct KeepContext {
  CMoxMain* window;
  std::map<CMoxDirectory*, FX::FXTreeItem*> items;  // directory -> its tree item
};
}  // namespace

FX::FXint CompareByName(const FX::FXIconItem* a, const FX::FXIconItem* b) {
  const CMoxEntry* ea = EntryOf(a);
  const CMoxEntry* eb = EntryOf(b);
  FX::FXint r = 0;
  if (CompareMissing(ea, eb, &r)) return r;
  r = CompareKind(ea, eb);
  return r ? r : FX::comparecase(ea->GetName(), eb->GetName());
}

FX::FXint CompareBySize(const FX::FXIconItem* a, const FX::FXIconItem* b) {
  const CMoxEntry* ea = EntryOf(a);
  const CMoxEntry* eb = EntryOf(b);
  FX::FXint r = 0;
  if (CompareMissing(ea, eb, &r)) return r;
  r = CompareKind(ea, eb);
  if (r) return r;
  if (!ea->IsDirectory()) {
    if (ea->GetSize() < eb->GetSize()) return -1;
    if (ea->GetSize() > eb->GetSize()) return 1;
  }
  return FX::comparecase(ea->GetName(), eb->GetName());
}

FX::FXint CompareByTime(const FX::FXIconItem* a, const FX::FXIconItem* b) {
  const CMoxEntry* ea = EntryOf(a);
  const CMoxEntry* eb = EntryOf(b);
  FX::FXint r = 0;
  if (CompareMissing(ea, eb, &r)) return r;
  r = CompareKind(ea, eb);
  if (r) return r;
  if (ea->GetModificationTime() < eb->GetModificationTime()) return -1;
  if (ea->GetModificationTime() > eb->GetModificationTime()) return 1;
  return FX::comparecase(ea->GetName(), eb->GetName());
}

FX::FXint CompareByNameReverse(const FX::FXIconItem* a, const FX::FXIconItem* b) { return -CompareByName(a, b); }
FX::FXint CompareBySizeReverse(const FX::FXIconItem* a, const FX::FXIconItem* b) { return -CompareBySize(a, b); }
FX::FXint CompareByTimeReverse(const FX::FXIconItem* a, const FX::FXIconItem* b) { return -CompareByTime(a, b); }

FX::FXint CompareTreeItems(const FX::FXTreeItem* a, const FX::FXTreeItem* b) {
  const CMoxMain::CTreeTag* ta = static_cast<const CMoxMain::CTreeTag*>(a->getData());
  const CMoxMain::CTreeTag* tb = static_cast<const CMoxMain::CTreeTag*>(b->getData());
  // A placeholder has no tag.
  if (!ta || !tb) return ta ? -1 : (tb ? 1 : 0);
  const CMoxDirectory* da = ta->directory.get();
  const CMoxDirectory* db = tb->directory.get();
  if (da->IsVolumeRoot() != db->IsVolumeRoot()) return da->IsVolumeRoot() ? -1 : 1;
  if (da->IsVolumeRoot()) return da->GetPartitionStart() < db->GetPartitionStart() ? -1 : 1;
  return FX::comparecase(da->GetName(), db->GetName());
}

FX::FXString FormatGroupedSize(FX::FXulong size, const FX::FXString& separator, FX::FXint groupSize) {
  const FX::FXuint group = FX::FXuint(groupSize);
  char digits[20];
  int n = 0;
  do {
    digits[n++] = char('0' + size % 10);
    size /= 10;
  } while (size);
  FX::FXString out;
  for (int i = n - 1; i >= 0; --i) {
    out.append(digits[i]);
    // i digits follow; a separator goes in where a group of the low digits begins.
    if (i > 0 && group != 0 && FX::FXuint(i) % group == 0) out.append(separator);
  }
  return out;
}

CMoxMain::CTreeTag* CMoxMain::GetTreeTag(const FX::FXTreeItem* item) {
  return item ? static_cast<CTreeTag*>(item->getData()) : nullptr;
}

void CMoxMain::MakeChildItems(FX::FXTreeItem* item, CTreeTag* tag, int givenIndex, CMoxDirectory* givenSub) {
  CMoxDirectory* dir = tag->directory.get();
  if (item->getFirst()) tree_->removeItems(item->getFirst(), item->getLast(), FALSE);
  tag->loaded = 1;
  CMoxEntryArray* entries = dir->GetEntries();
  // One slot per entry, made at once: the array grows by reallocating.
  tag->children.assign(static_cast<FX::FXTreeItem*>(nullptr), entries->no());
  bool givenUsed = false;
  for (FX::FXint i = 0; i < entries->no(); ++i) {
    const CMoxEntry* entry = (*entries)[i].get();
    if (!entry->IsDirectory() || !entry->IsVisible()) continue;
    CMoxDirectory* sub = nullptr;
    if (i == givenIndex) {
      sub = givenSub;
      givenUsed = true;
    } else {
      sub = dir->OpenSubDirectory(i);
    }
    if (sub) tag->children[i] = AddDirectoryItem(item, sub);
  }
  // Never expected; the object is still owned by the window.
  if (givenSub && !givenUsed) treeTags_.append(CTreeTagPtr(new CTreeTag(boost::shared_ptr<CMoxDirectory>(givenSub))));
}

void CMoxMain::KeepTreeDirectory(CMoxDirectory* parent, int index, CMoxDirectory* sub, void* context) {
  KeepContext* ctx = static_cast<KeepContext*>(context);
  CMoxMain* self = ctx->window;
  std::map<CMoxDirectory*, FX::FXTreeItem*>::iterator found = ctx->items.find(parent);
  CTreeTag* parentTag = found == ctx->items.end() ? nullptr : GetTreeTag(found->second);
  if (!parentTag) {
    self->treeTags_.append(CTreeTagPtr(new CTreeTag(boost::shared_ptr<CMoxDirectory>(sub))));
    return;
  }
  FX::FXTreeItem* parentItem = found->second;
  if (!parentTag->loaded) {
    // All children at once, so a later failure cannot leave the parent half made.
    self->MakeChildItems(parentItem, parentTag, index, sub);
  } else if (index >= 0 && index < parentTag->children.no() && !parentTag->children[index]) {
    parentTag->children[index] = self->AddDirectoryItem(parentItem, sub);
  } else {
    self->treeTags_.append(CTreeTagPtr(new CTreeTag(boost::shared_ptr<CMoxDirectory>(sub))));
  }
  for (FX::FXTreeItem* child = parentItem->getFirst(); child; child = child->getNext()) {
    CTreeTag* childTag = GetTreeTag(child);
    if (childTag) ctx->items[childTag->directory.get()] = child;
  }
}

int CMoxMain::LoadSubtree(FX::FXTreeItem* item, DirectoryWalk* walk) {
  if (!image_) return 0;
  CTreeTag* tag = GetTreeTag(item);
  // The placeholder of a directory whose listing failed has no tag.
  if (!tag) return 0;
  KeepContext ctx;
  ctx.window = this;
  std::vector<FX::FXTreeItem*> items;
  CollectItems(item, &items);
  for (FX::FXTreeItem* it : items) {
    CTreeTag* t = GetTreeTag(it);
    if (t) ctx.items[t->directory.get()] = it;
  }
  // The same walk as the image walker's: each directory is listed once, at any
  // depth. The item's own directory is entered first, before it is
  // listed, so a second row naming it is refused without listing it again.
  int rc = LoadDirectoryTree(walk, tag->directory.get(), KeepTreeDirectory, &ctx);
  // Directories loaded without sub-directories still have their placeholders.
  // Making an item's children frees the ones it had, so each item's children
  // are read only after the item itself is done.
  std::vector<FX::FXTreeItem*> pending(1, item);
  while (!pending.empty()) {
    FX::FXTreeItem* it = pending.back();
    pending.pop_back();
    CTreeTag* t = GetTreeTag(it);
    if (!t) continue;
    if (!t->loaded && t->directory->IsLoaded()) MakeChildItems(it, t, -1, nullptr);
    if (t->loaded) tree_->sortChildItems(it);
    for (FX::FXTreeItem* child = it->getFirst(); child; child = child->getNext()) pending.push_back(child);
  }
  return rc;
}

int CMoxMain::LoadTreeChildren(FX::FXTreeItem* item, bool recursive) {
  if (recursive) {
    DirectoryWalk walk;
    return LoadSubtree(item, &walk);
  }
  if (!image_) return 0;
  CTreeTag* tag = GetTreeTag(item);
  // The placeholder of a directory whose listing failed has no tag.
  if (!tag) return 0;
  if (!tag->loaded) {
    int rc = tag->directory->Load();
    if (rc != 0) return rc;
    MakeChildItems(item, tag, -1, nullptr);
  }
  tree_->sortChildItems(item);
  return 0;
}

void CMoxMain::FillList(CTreeTag* tag) {
  list_->clearItems(FALSE);
  listTags_.clear();
  listDirectory_ = tag->directory;
  const FX::FXString& dateFormat = CatalogText(7);
  CMoxEntryArray* entries = tag->directory->GetEntries();
  // The row tags are made in one array of the right size: it grows by reallocating.
  FX::FXint rows = 0;
  for (FX::FXint i = 0; i < entries->no(); ++i) rows += (*entries)[i]->IsVisible() ? 1 : 0;
  listTags_.no(rows);
  FX::FXint row = 0;
  for (FX::FXint i = 0; i < entries->no(); ++i) {
    const CMoxEntryPtr& entry = (*entries)[i];
    if (!entry->IsVisible()) continue;
    // A row's item points at its tag, which the array keeps alive.
    if (row >= listTags_.no()) break;
    FX::FXString sizeText =
        entry->HasSize() ? FormatGroupedSize(entry->GetSize(), groupSeparator_, groupSize_) : entry->GetSizeText();
    FX::FXTreeItem* subItem = i < tag->children.no() ? tag->children[i] : nullptr;
    CListTagPtr rowTag(new CListTag(entry, subItem));
    listTags_[row++] = rowTag;
    FX::FXString date = FX::FXSystem::time(dateFormat.text(), FX::FXTime(entry->GetModificationTime()));
    FX::FXString label = entry->GetName() + "\t" + sizeText + "\t" + date;
    bool dir = entry->IsDirectory();
    list_->appendItem(new FXIconItemEx(label, GetIcon(dir ? ICON_FOLDER_BIG : ICON_FILE_BIG),
                                       GetIcon(dir ? ICON_FOLDER_MINI : ICON_FILE_MINI), rowTag.get()),
                      FALSE);
  }
  list_->getHeader()->setItemJustify(1, FX::FXHeaderItem::RIGHT);
  list_->sortItems();
}

long CMoxMain::OnTreeSelected(FX::FXObject*, FX::FXSelector, void* ptr) {
  FX::FXTreeItem* item = static_cast<FX::FXTreeItem*>(ptr);
  CTreeTag* tag = GetTreeTag(item);
  if (!image_ || !tag) return 1;
  if (LoadTreeChildren(item, false) != 0) {
    // Reported from the event loop, outside the selection.
    errorSignal_->setData(reinterpret_cast<void*>(FX::FXival(ERROR_TEXT_LISTING)));
    errorSignal_->signal();
    return 1;
  }
  FillList(tag);
  return 1;
}

long CMoxMain::OnTreeExpanded(FX::FXObject*, FX::FXSelector, void* ptr) {
  FX::FXTreeItem* item = static_cast<FX::FXTreeItem*>(ptr);
  if (!image_ || !GetTreeTag(item)) return 1;
  if (LoadTreeChildren(item, false) != 0) ShowError(ERROR_TEXT_LISTING);
  return 1;
}

long CMoxMain::OnSignalError(FX::FXObject*, FX::FXSelector, void* ptr) {
  ShowError(int(reinterpret_cast<FX::FXival>(ptr)));
  return 1;
}

long CMoxMain::OnListRightRelease(FX::FXObject*, FX::FXSelector, void* ptr) {
  const FX::FXEvent* event = static_cast<const FX::FXEvent*>(ptr);
  FX::FXMenuPane pane(this);
  // A command made with an accelerator puts its key into this window's table and
  // takes the key out again when it goes, although the Extract menu's command
  // put it there first. The pop-up's command gets the text without the key and
  // only shows the key's name.
  const FX::FXString& text = CatalogText(13);
  FX::FXMenuCommand* command = new FX::FXMenuCommand(&pane, text.section('\t', 0) + "\t\t" + text.section('\t', 2),
                                                     nullptr, this, ID_EXTRACT);
  command->setAccelText(text.section('\t', 1));
  pane.create();
  pane.popup(nullptr, event ? event->root_x : 0, event ? event->root_y : 0);
  getApp()->runModalWhileShown(&pane);
  return 1;
}

void CMoxMain::ApplySortMode() {
  list_->setSortFunc(SORT_FUNCTIONS[sortMode_]);
  list_->sortItems();
}

long CMoxMain::OnCmdListHeader(FX::FXObject*, FX::FXSelector, void* ptr) {
  switch (FX::FXival(ptr)) {
    case 0: sortMode_ = sortMode_ == SORT_NAME_ASC ? SORT_NAME_DESC : SORT_NAME_ASC; break;
    case 1: sortMode_ = sortMode_ == SORT_SIZE_ASC ? SORT_SIZE_DESC : SORT_SIZE_ASC; break;
    case 2: sortMode_ = sortMode_ == SORT_TIME_ASC ? SORT_TIME_DESC : SORT_TIME_ASC; break;
    default: break;
  }
  ApplySortMode();
  return 1;
}

long CMoxMain::OnUpdListHeader(FX::FXObject*, FX::FXSelector, void*) {
  FX::FXHeader* header = list_->getHeader();
  for (FX::FXint column = 0; column < 3; ++column) {
    FX::FXbool arrow = MAYBE;
    if (sortMode_ % 3 == column) arrow = sortMode_ < 3 ? TRUE : FALSE;
    header->setArrowDir(column, arrow);
  }
  return 1;
}
