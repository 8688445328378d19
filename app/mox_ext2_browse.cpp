/*
 * Implements ext2/3/4 entries and directories on top of the shared listing and copy code. A
 * directory is known by its inode alone: it lists through Ext2ReadDirectory into
 * Ext2DirectoryEntry records, and MakeEntry turns each record into a CMoxExt2Entry.
 * Sub-directories share the root's volume and differ only by inode. Copies open a file by inode,
 * take its size from the opened file, and let the driver report holes. MountExt2 starts the tree
 * at EXT2_ROOT_INODE, and TestEntry hands an entry's inode to an optional dump hook.
 */
#include "app/mox_ext2_browse.h"

#include <new>

#include "app/mox_names.h"
#include "app/volume_mount.h"
#include "fs/ext2/ext2_inode.h"
#include "image/error_code.h"
#include "support/memory.h"

// Only the EXT2_S_IFMT bits are compared, so permission bits never change the type, and at most
// one of the three tests is true.
bool CMoxExt2Entry::IsDirectory() const { return (mode_ & EXT2_S_IFMT) == EXT2_S_IFDIR; }
bool CMoxExt2Entry::IsRegularFile() const { return (mode_ & EXT2_S_IFMT) == EXT2_S_IFREG; }
bool CMoxExt2Entry::IsSymbolicLink() const { return (mode_ & EXT2_S_IFMT) == EXT2_S_IFLNK; }

bool CMoxExt2Entry::IsVisible() const {
  // Dot names are dropped before the type test, so "." and ".." stay hidden even though they are
  // directories.
  if (IsDotName()) return false;
  return IsDirectory() || IsRegularFile() || IsSymbolicLink();
}

const FX::FXString& CMoxExt2Entry::GetSizeText() const {
  if (IsDirectory()) return g_sizeTextDir;
  if (IsSymbolicLink()) return g_sizeTextLink;
  // Regular files get the empty text because HasSize makes them show their number instead.
  return g_sizeTextNone;
}

void CMoxExt2Entry::Fill(const Ext2DirectoryEntry& record, int index) {
  mode_ = record.mode;
  name_ = NameFromBytes(record.name);
  size_ = record.size;
  times_[0] = record.ctime;
  times_[1] = record.mtime;
  times_[2] = record.atime;
  inode_ = record.inode;
  subDirectory_ = nullptr;
  index_ = index;
  // For example, mode 0x41ED shows as "000041ED" and inode 2 as "00000002".
  attributeText_ = FX::FXStringFormat("%08X", unsigned(mode_));
  idText_ = FX::FXStringFormat("%08X", unsigned(inode_));
}

void CMoxExt2Directory::Unmount() {
  // Nulling volume_ makes a second call do nothing. Afterwards listing, claiming, testing and
  // opening answer ERR_OUT_OF_RANGE.
  if (!volume_) return;
  Ext2Unmount(volume_);
  MemFree(volume_);
  volume_ = nullptr;
}

int CMoxExt2Directory::ClaimStorage(BlockClaims* claims) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  // Claims the blocks of the same inode that ListRecords reads.
  return Ext2ClaimDirectory(volume_, inode_, claims);
}

// Load calls this twice: first with null records and capacity 0 to count, then to fill. The
// driver's count is passed on even when it fails.
int CMoxExt2Directory::ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  uint64_t n = 0;
  int rc = Ext2ReadDirectory(volume_, inode_, static_cast<Ext2DirectoryEntry*>(records), capacity, &n);
  *count = n;
  return rc;
}

int CMoxExt2Directory::MakeEntry(const void* record, int index, CMoxEntryCommon** out) {
  // A failed allocation becomes ERR_NO_MEMORY, which Load reports after freeing its records.
  CMoxExt2Entry* entry = new (std::nothrow) CMoxExt2Entry();
  if (!entry) return ERR_NO_MEMORY;
  entry->Fill(*static_cast<const Ext2DirectoryEntry*>(record), index);
  *out = entry;
  return 0;
}

CMoxDirectoryCommon* CMoxExt2Directory::MakeSubDirectory(CMoxEntryCommon* entry) {
  CMoxExt2Entry* e = static_cast<CMoxExt2Entry*>(entry);
  // Null on allocation failure, which OpenSubDirectory passes on. A sub-directory is never a root,
  // so its partition start is 0.
  return new (std::nothrow) CMoxExt2Directory(volume_, e->GetInode(), e->GetName(), false, 0);
}

// Starts null, so TestEntry refuses until a dump is configured.
CMoxExt2Directory::TestDump CMoxExt2Directory::testDump = nullptr;

int CMoxExt2Directory::TestEntry(CMoxEntry* entry) {
  // An unmounted volume is checked before a missing dump, so ERR_OUT_OF_RANGE wins when both
  // apply.
  if (!volume_) return ERR_OUT_OF_RANGE;
  if (!testDump) return ERR_CREATE_FILE_FAILED;
  return testDump(volume_, static_cast<CMoxExt2Entry*>(entry)->GetInode());
}

int CMoxExt2Directory::OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  Ext2File* file = Ext2FileNew();
  // On this failure *reader stays null, so ReadFile has nothing to close.
  if (!file) return ERR_NO_MEMORY;
  Ext2FileInit(volume_, file);
  // A failed open leaves the file cleared; the caller closes and frees it.
  *reader = file;
  int rc = Ext2FileOpen(volume_, file, static_cast<CMoxExt2Entry*>(entry)->GetInode());
  *size = rc == 0 ? Ext2FileSize(file) : 0;
  return rc;
}

int CMoxExt2Directory::ReadReader(void* reader, void* buffer, FX::FXuint count) {
  return Ext2FileRead(volume_, static_cast<Ext2File*>(reader), count, buffer);
}

int CMoxExt2Directory::SkipReaderHole(void* reader, uint64_t* skipped, uint64_t* stored) {
  // A driver error is returned, which stops ReadFile's loop before anything more is written.
  return Ext2FileSkipHole(volume_, static_cast<Ext2File*>(reader), skipped, stored);
}

void CMoxExt2Directory::CloseReader(void* reader) {
  // Also runs after a failed open, freeing what Ext2FileNew returned.
  Ext2FileClose(volume_, static_cast<Ext2File*>(reader));
  MemFree(reader);
}

// Mounts entry->count units from entry->start. For example, start 63 and count 1024 give the root
// name "EXT2(63[1024])". Null on any failure.
CMoxDirectory* MountExt2(ImageHandle* image, const VolumeEntry* entry) {
  Ext2Volume* volume = Ext2VolumeNew();
  if (!volume) return nullptr;
  Ext2VolumeInit(volume);
  if (Ext2Mount(volume, image, entry->start, entry->count) != 0) {
    MemFree(volume);
    return nullptr;
  }
  CMoxExt2Directory* root = new (std::nothrow) CMoxExt2Directory(
      volume, EXT2_ROOT_INODE, FX::FXStringFormat("EXT2(%u[%u])", entry->start, entry->count), true, entry->start);
  if (!root) {
    // The volume is already mounted here, so it is unmounted before being freed.
    Ext2Unmount(volume);
    MemFree(volume);
    return nullptr;
  }
  return root;
}
