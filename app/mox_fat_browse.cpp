/*
 * Connects the FAT driver to the common browser. A directory reads its cluster chain into
 * FatDirectoryEntry records, and each record becomes a CMoxFatEntry. Files are read through
 * FatFile readers. MountFat makes the root, which alone owns the FatVolume; sub-directories copy
 * its pointer. Once a directory's own Unmount has run, its volume-checking methods return
 * ERR_OUT_OF_RANGE. A reader needs the order open, read, close, and close also frees the FatFile.
 */
#include "app/mox_fat_browse.h"

#include <new>

#include "app/mox_names.h"
#include "app/volume_mount.h"
#include "image/error_code.h"
#include "support/memory.h"

bool CMoxFatEntry::IsVisible() const {
  if (IsDotName()) return false;
  if (attributes_ & FAT_ATTR_VOLUME_ID) return false;
  return IsDirectory() || IsRegularFile() || IsSymbolicLink();
}

const FX::FXString& CMoxFatEntry::GetSizeText() const { return IsDirectory() ? g_sizeTextDir : g_sizeTextNone; }

void CMoxFatEntry::Fill(const FatDirectoryEntry& record, int index) {
  name_ = record.longName ? NameFromUtf16(record.name, true) : NameFromBytes(record.name);
  attributes_ = record.attributes;
  size_ = record.size;
  times_[0] = DosDateTimeToUnix(record.creationDate, record.creationTime, 0);
  times_[1] = DosDateTimeToUnix(record.writeDate, record.writeTime, 0);
  times_[2] = DosDateTimeToUnix(record.accessDate, 0, 0);
  firstCluster_ = record.firstCluster;
  // Reset because Fill may rewrite an entry, so no sub-directory or texts from an earlier record
  // stay behind.
  subDirectory_ = nullptr;
  index_ = index;
  attributeText_ = FX::FXString();
  idText_ = FX::FXString();
}

void CMoxFatDirectory::Unmount() {
  if (!volume_) return;
  FatUnmount(volume_);
  MemFree(volume_);
  volume_ = nullptr;
}

int CMoxFatDirectory::ClaimStorage(BlockClaims* claims) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  return FatClaimDirectory(volume_, firstCluster_, claims);
}

int CMoxFatDirectory::ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  uint64_t n = 0;
  // The driver counts into a 64-bit local that is then copied out; count is written even when rc
  // reports a failure.
  int rc = FatReadDirectory(volume_, firstCluster_, static_cast<FatDirectoryEntry*>(records), capacity, &n);
  *count = n;
  return rc;
}

int CMoxFatDirectory::MakeEntry(const void* record, int index, CMoxEntryCommon** out) {
  CMoxFatEntry* entry = new (std::nothrow) CMoxFatEntry();
  if (!entry) return ERR_NO_MEMORY;
  entry->Fill(*static_cast<const FatDirectoryEntry*>(record), index);
  *out = entry;
  return 0;
}

CMoxDirectoryCommon* CMoxFatDirectory::MakeSubDirectory(CMoxEntryCommon* entry) {
  CMoxFatEntry* e = static_cast<CMoxFatEntry*>(entry);
  // The sub-directory shares the root's volume and starts at the entry's first cluster. It is
  // never a root and has partition start 0. The result is null when allocation fails.
  return new (std::nothrow) CMoxFatDirectory(volume_, e->GetFirstCluster(), e->GetName(), false, 0);
}

int CMoxFatDirectory::OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  FatFile* file = FatFileNew();
  if (!file) return ERR_NO_MEMORY;
  FatFileInit(volume_, file);
  // A failed open leaves the file cleared; the caller closes and frees it.
  *reader = file;
  CMoxFatEntry* e = static_cast<CMoxFatEntry*>(entry);
  // The entry's size is narrowed to 32 bits, the width of a FAT directory record's size field.
  int rc = FatFileOpen(volume_, file, e->GetFirstCluster(), uint32_t(e->GetSize()));
  *size = rc == 0 ? e->GetSize() : 0;
  return rc;
}

int CMoxFatDirectory::ReadReader(void* reader, void* buffer, FX::FXuint count) {
  return FatFileRead(volume_, static_cast<FatFile*>(reader), count, buffer);
}

void CMoxFatDirectory::CloseReader(void* reader) {
  FatFileClose(volume_, static_cast<FatFile*>(reader));
  MemFree(reader);
}

CMoxDirectory* MountFat(ImageHandle* image, const VolumeEntry* entry) {
  FatVolume* volume = FatVolumeNew();
  if (!volume) return nullptr;
  FatVolumeInit(volume);
  // A failed mount frees the volume without FatUnmount; once the mount has succeeded, the failure
  // path below unmounts first.
  if (FatMount(volume, image, entry->start, entry->count) != 0) {
    MemFree(volume);
    return nullptr;
  }
  CMoxFatDirectory* root = new (std::nothrow) CMoxFatDirectory(
      volume, FatRootCluster(volume), FX::FXStringFormat("FAT(%u[%u])", entry->start, entry->count), true,
      entry->start);
  if (!root) {
    FatUnmount(volume);
    MemFree(volume);
    return nullptr;
  }
  return root;
}
