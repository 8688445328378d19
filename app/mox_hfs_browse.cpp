#include "app/mox_hfs_browse.h"

#include <new>

#include "app/mox_names.h"
#include "app/volume_mount.h"
#include "image/error_code.h"
#include "support/memory.h"

const FX::FXString& CMoxHfsEntry::GetSizeText() const {
  if (IsDirectory()) return g_sizeTextDir;
  return g_sizeTextNone;
}

void CMoxHfsEntry::Fill(const HfsDirectoryEntry& record, int index) {
  name_ = NameFromUtf16(record.name, false);
  folder_ = record.isFolder ? 1 : 0;
  symlink_ = HfsEntryIsSymbolicLink(&record);
  size_ = record.size;
  // HFS+ dates are UTC and are taken as they are, not passed through the
  // host's local time and back: mktime looks at the time-zone file again on
  // every call, and where a zone's clocks went back without a change of
  // daylight-saving time (Caracas in 2007) it takes a date of the repeated
  // stretch for the other one.
  times_[0] = HfsTimeToUnix(record.createDate);
  times_[1] = HfsTimeToUnix(record.contentModDate);
  times_[2] = HfsTimeToUnix(record.accessDate);
  catalogNodeId_ = record.catalogNodeId;
  subDirectory_ = nullptr;
  index_ = index;
  attributeText_ = FX::FXString();
  idText_ = FormatIdText();
}

void CMoxHfsDirectory::Unmount() {
  if (!volume_) return;
  HfsUnmount(volume_);
  MemFree(volume_);
  volume_ = nullptr;
}

int CMoxHfsDirectory::ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  uint64_t n = 0;
  int rc = HfsReadDirectory(volume_, catalogNodeId_, static_cast<HfsDirectoryEntry*>(records), capacity, &n);
  *count = n;
  return rc;
}

int CMoxHfsDirectory::MakeEntry(const void* record, int index, CMoxEntryCommon** out) {
  CMoxHfsEntry* entry = new (std::nothrow) CMoxHfsEntry();
  if (!entry) return ERR_NO_MEMORY;
  entry->Fill(*static_cast<const HfsDirectoryEntry*>(record), index);
  *out = entry;
  return 0;
}

CMoxDirectoryCommon* CMoxHfsDirectory::MakeSubDirectory(CMoxEntryCommon* entry) {
  CMoxHfsEntry* e = static_cast<CMoxHfsEntry*>(entry);
  return new (std::nothrow) CMoxHfsDirectory(volume_, e->GetCatalogNodeId(), e->GetName(), false, 0);
}

int CMoxHfsDirectory::TestEntry(CMoxEntry*) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  return HfsTestWalkExtents(volume_);
}

int CMoxHfsDirectory::OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  HfsFile* file = HfsFileNew();
  if (!file) return ERR_NO_MEMORY;
  HfsFileInit(volume_, file);
  // A failed open leaves the file cleared; the caller closes and frees it.
  *reader = file;
  int rc = HfsFileOpen(volume_, file, static_cast<CMoxHfsEntry*>(entry)->GetCatalogNodeId());
  *size = rc == 0 ? HfsFileSize(file) : 0;
  return rc;
}

int CMoxHfsDirectory::ReadReader(void* reader, void* buffer, FX::FXuint count) {
  return HfsFileRead(volume_, static_cast<HfsFile*>(reader), count, buffer);
}

void CMoxHfsDirectory::CloseReader(void* reader) {
  HfsFileClose(volume_, static_cast<HfsFile*>(reader));
  MemFree(reader);
}

CMoxDirectory* MountHfs(ImageHandle* image, const VolumeEntry* entry) {
  HfsVolume* volume = HfsVolumeNew();
  if (!volume) return nullptr;
  HfsVolumeInit(volume);
  if (HfsMount(volume, image, entry->start, entry->count) != 0) {
    MemFree(volume);
    return nullptr;
  }
  CMoxHfsDirectory* root = new (std::nothrow) CMoxHfsDirectory(
      volume, HFS_ROOT_FOLDER_ID, FX::FXStringFormat("HFS(%u[%u])", entry->start, entry->count), true, entry->start);
  if (!root) {
    HfsUnmount(volume);
    MemFree(volume);
    return nullptr;
  }
  return root;
}
