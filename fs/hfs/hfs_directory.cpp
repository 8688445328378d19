// Folder listing: the folder's thread record, then its children in key order.
#include "fs/hfs/hfs_internal.h"
#include "support/byte_order.h"
#include "support/text_buffer.h"
#include "support/text_convert.h"

namespace {

struct Listing {
  const HfsVolume* volume;
  HfsDirectoryEntry* entries;  // null: count only
  uint64_t capacity;           // records `entries` holds
  uint64_t* count;
};

uint32_t ExtentBlocks(const HfsForkData* fork) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < HFS_EXTENTS_PER_RECORD; ++i) sum += fork->extents[i].blockCount;
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

// HFS+ names may hold '/', which a POSIX host cannot take in a name; the
// catalog's '/' is what the Mac shows as ':' and what a POSIX view of the
// volume shows as ':'. Swap it here so a listed name never becomes a path.
void SetName(HfsDirectoryEntry* e, const HfsUniStr255* name) {
  for (uint32_t i = 0; i < name->length; ++i) {
    uint16_t unit = name->units[i] == '/' ? uint16_t(':') : name->units[i];
    WriteBe16(unit, e->nameBytes + 2 * i);
  }
  e->name = MakeTextView(e->nameBytes, 2u * name->length);
}

// A directory hard link is an alias file on disk ("fdrp"/"MACS") and lists as
// that file: its folder is reached once, as "dir_<n>" in the private
// directory-data folder, so no folder of a walk is ever reached twice.
void FillFile(const HfsVolume* volume, HfsDirectoryEntry* e, const HfsFileRecord* file) {
  e->isFolder = 0;
  e->catalogNodeId = file->fileId;
  e->fileMode = file->permissions.fileMode;
  e->fileType = file->fileType;
  e->fileCreator = file->fileCreator;
  e->flags = 0;
  const HfsFileRecord* data = file;
  HfsFileRecord target;
  if (HfsFileIsHardLink(file)) {
    // The link's own record holds no data: size, dates and forks are the
    // indirect node's. A link whose node is missing still lists, and fails
    // when opened.
    e->flags |= HFS_ENTRY_HARD_LINK;
    if (HfsResolveHardLink(volume, file, &target) == 0) {
      data = &target;
      e->fileMode = target.permissions.fileMode;
    } else {
      e->flags |= HFS_ENTRY_BROKEN_LINK;
    }
  }
  if (data->permissions.ownerFlags & HFS_OWNER_FLAG_COMPRESSED) e->flags |= HFS_ENTRY_COMPRESSED;
  e->size = data->dataFork.logicalSize;
  e->createDate = data->createDate;
  e->contentModDate = data->contentModDate;
  e->accessDate = data->accessDate;
  e->dataForkNeedsOverflow = data->dataFork.totalBlocks > ExtentBlocks(&data->dataFork) ? 1 : 0;
  e->resourceForkNotEmpty = data->resourceFork.totalBlocks != 0 ? 1 : 0;
}

void FillFolder(HfsDirectoryEntry* e, const HfsFolderRecord* folder) {
  e->isFolder = 1;
  e->size = folder->valence;
  e->createDate = folder->createDate;
  e->contentModDate = folder->contentModDate;
  e->accessDate = folder->accessDate;
  e->catalogNodeId = folder->folderId;
  e->dataForkNeedsOverflow = 0;
  e->resourceForkNotEmpty = 0;
  e->fileMode = folder->permissions.fileMode;
  e->fileType = 0;
  e->fileCreator = 0;
  e->flags = 0;
}

int ListChild(void* context, const HfsCatalogKey* key, const HfsCatalogRecord* record) {
  Listing* l = static_cast<Listing*>(context);
  // Names that begin with U+0000 are the private metadata folders: hidden.
  if (key->name.length == 0 || key->name.units[0] == 0) return 0;
  if (l->entries) {
    if (*l->count >= l->capacity) return ERR_BAD_LAYOUT;
    HfsDirectoryEntry* e = &l->entries[*l->count];
    SetName(e, &key->name);
    if (record->type == HFS_FOLDER_RECORD)
      FillFolder(e, &record->folder);
    else
      FillFile(l->volume, e, &record->file);
  }
  ++*l->count;
  return 0;
}

}  // namespace

int HfsReadDirectory(HfsVolume* volume, uint32_t folderId, HfsDirectoryEntry* entries, uint64_t capacity,
                     uint64_t* count) {
  *count = 0;
  Listing listing = {volume, entries, capacity, count};
  int status = HfsCatalogWalkFolder(volume, folderId, ListChild, &listing);
  if (status != 0) *count = 0;  // a failed listing lists nothing
  return status;
}

bool HfsEntryIsSymbolicLink(const HfsDirectoryEntry* entry) {
  if (entry->isFolder) return false;
  if ((entry->fileMode & 0xF000) == 0xA000) return true;
  return entry->fileType == HFS_TYPE_SYMLINK && entry->fileCreator == HFS_CREATOR_SYMLINK;
}

bool HfsNameToUtf8(const HfsDirectoryEntry* entry, char* out, uint32_t capacity, uint32_t* length) {
  TextBuffer b;
  TextBufferInit(&b, out, 0, capacity);
  if (Utf16BeToUtf8(entry->name, &b) < 0) return false;
  *length = b.length;
  return true;
}
