/*
 * Browses an XFS volume inside a disk image: MountXfs mounts the volume and returns a root
 * directory named after the partition's start and count. Each directory lists its inode through
 * the driver into records that become CMoxXfsEntry objects, and it opens sub-directories that
 * share the same volume pointer. File contents go through XfsFile readers, which are opened, read,
 * hole-skipped and closed with that volume. Unmount frees the volume and clears the pointer, after
 * which the guarded calls return ERR_OUT_OF_RANGE.
 */
#include "app/mox_xfs_browse.h"

#include <new>

#include "app/mox_names.h"
#include "app/volume_mount.h"
#include "fs/xfs/xfs_inode.h"
#include "image/error_code.h"
#include "support/memory.h"

bool CMoxXfsEntry::IsDirectory() const { return (mode_ & XFS_MODE_TYPE_MASK) == XFS_MODE_DIRECTORY; }
bool CMoxXfsEntry::IsRegularFile() const { return (mode_ & XFS_MODE_TYPE_MASK) == XFS_MODE_REGULAR; }
bool CMoxXfsEntry::IsSymbolicLink() const { return (mode_ & XFS_MODE_TYPE_MASK) == XFS_MODE_SYMLINK; }

bool CMoxXfsEntry::IsVisible() const {
  if (IsDotName()) return false;
  return IsDirectory() || IsRegularFile() || IsSymbolicLink();
}

const FX::FXString& CMoxXfsEntry::GetSizeText() const {
  if (IsDirectory()) return g_sizeTextDir;
  if (IsSymbolicLink()) return g_sizeTextLink;
  return g_sizeTextNone;
}

void CMoxXfsEntry::Fill(const XfsDirectoryEntry& record, int index) {
  mode_ = record.mode;
  name_ = NameFromBytes(record.name);
  size_ = record.size;
  times_[0] = UnixSeconds32(record.changeTime);
  times_[1] = UnixSeconds32(record.modifyTime);
  times_[2] = UnixSeconds32(record.accessTime);
  inode_ = record.inode;
  // A freshly filled entry has no sub-directory attached.
  subDirectory_ = nullptr;
  index_ = index;
  // Four hex digits of zero-padding above the 16-bit mode, e.g. mode 0x41ED gives "000041ED".
  attributeText_ = FX::FXStringFormat("%08X", unsigned(mode_));
  // The 64-bit inode is printed as two 32-bit halves so that it fits unsigned formatting; inode
  // 0x100000080 gives "0000000100000080".
  idText_ = FX::FXStringFormat("%08X%08X", unsigned(inode_ >> 32), unsigned(inode_ & 0xFFFFFFFFu));
}

void CMoxXfsDirectory::Unmount() {
  if (!volume_) return;
  XfsUnmount(volume_);
  // Clearing the pointer makes a second Unmount do nothing and turns later listing, claiming and
  // opening into ERR_OUT_OF_RANGE.
  MemFree(volume_);
  volume_ = nullptr;
}

int CMoxXfsDirectory::ClaimStorage(BlockClaims* claims) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  return XfsClaimDirectory(volume_, inode_, claims);
}

int CMoxXfsDirectory::ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  uint64_t n = 0;
  // The driver counts in uint64_t; the count is handed back whatever rc is.
  int rc = XfsReadDirectory(volume_, inode_, static_cast<XfsDirectoryEntry*>(records), capacity, &n);
  *count = n;
  return rc;
}

int CMoxXfsDirectory::MakeEntry(const void* record, int index, CMoxEntryCommon** out) {
  CMoxXfsEntry* entry = new (std::nothrow) CMoxXfsEntry();
  if (!entry) return ERR_NO_MEMORY;
  entry->Fill(*static_cast<const XfsDirectoryEntry*>(record), index);
  *out = entry;
  return 0;
}

CMoxDirectoryCommon* CMoxXfsDirectory::MakeSubDirectory(CMoxEntryCommon* entry) {
  CMoxXfsEntry* e = static_cast<CMoxXfsEntry*>(entry);
  // The child reuses this volume pointer, is not a root and has partition start 0; it is null when
  // memory runs out.
  return new (std::nothrow) CMoxXfsDirectory(volume_, e->GetInode(), e->GetName(), false, 0);
}

int CMoxXfsDirectory::OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  XfsFile* file = XfsFileNew();
  if (!file) return ERR_NO_MEMORY;
  XfsFileInit(volume_, file);
  // A failed open leaves the file cleared; the caller closes and frees it.
  *reader = file;
  int rc = XfsFileOpen(volume_, file, static_cast<CMoxXfsEntry*>(entry)->GetInode());
  *size = rc == 0 ? file->size : 0;
  return rc;
}

int CMoxXfsDirectory::ReadReader(void* reader, void* buffer, FX::FXuint count) {
  return XfsFileRead(volume_, static_cast<XfsFile*>(reader), count, buffer);
}

int CMoxXfsDirectory::SkipReaderHole(void* reader, uint64_t* skipped, uint64_t* stored) {
  // The driver's hole skip reports nothing, so this always returns 0.
  XfsFileSkipHole(volume_, static_cast<XfsFile*>(reader), skipped, stored);
  return 0;
}

void CMoxXfsDirectory::CloseReader(void* reader) {
  XfsFileClose(volume_, static_cast<XfsFile*>(reader));
  MemFree(reader);
}

CMoxDirectory* MountXfs(ImageHandle* image, const VolumeEntry* entry) {
  XfsVolume* volume = XfsVolumeNew();
  if (!volume) return nullptr;
  XfsVolumeInit(volume);
  if (XfsMount(volume, image, entry->start, entry->count) != 0) {
    // A mount that failed needs no unmount, only the memory freed.
    MemFree(volume);
    return nullptr;
  }
  CMoxXfsDirectory* root = new (std::nothrow) CMoxXfsDirectory(
      volume, XfsRootInode(volume), FX::FXStringFormat("XFS(%u[%u])", entry->start, entry->count), true, entry->start);
  if (!root) {
    // The mount succeeded here, so it is undone before the memory goes.
    XfsUnmount(volume);
    MemFree(volume);
    return nullptr;
  }
  return root;
}
