/*
 * Implements exFAT entries and directories on top of the shared listing and copy code. Each
 * directory lists its cluster chain through ExfatReadDirectory into ExfatDirectoryEntry records,
 * and MakeEntry turns each record into a CMoxExfatEntry. MakeSubDirectory builds a directory from
 * an entry's first cluster, chain flags and size; that directory shares the root's volume. Every
 * copy opens its own ExfatFile, which CloseReader closes and frees. MountExfat mounts one slice of
 * the image and wraps it in a root directory that owns the volume until Unmount.
 */
#include "app/mox_exfat_browse.h"

#include <new>

#include "app/mox_names.h"
#include "app/volume_mount.h"
#include "image/error_code.h"
#include "support/memory.h"

// IsRegularFile is the negation of IsDirectory, so the type test always passes: every name except
// "." and ".." is shown.
bool CMoxExfatEntry::IsVisible() const {
  if (IsDotName()) return false;
  return IsDirectory() || IsRegularFile() || IsSymbolicLink();
}

// Files get the empty text because HasSize makes them show their number; no exFAT entry is a link.
const FX::FXString& CMoxExfatEntry::GetSizeText() const { return IsDirectory() ? g_sizeTextDir : g_sizeTextNone; }

// Every field is set, including the cleared sub-directory link and the empty texts. The access
// stamp has no 10 ms increment, so 0 is passed for it.
void CMoxExfatEntry::Fill(const ExfatDirectoryEntry& record, int index) {
  name_ = NameFromUtf16(record.name, true);
  attributes_ = record.attributes;
  times_[0] = ExfatTimeToUnix(record.createTimestamp, record.create10ms, record.createUtcOffset);
  times_[1] = ExfatTimeToUnix(record.modifyTimestamp, record.modify10ms, record.modifyUtcOffset);
  times_[2] = ExfatTimeToUnix(record.accessTimestamp, 0, record.accessUtcOffset);
  firstCluster_ = record.firstCluster;
  chainFlags_ = record.streamFlags;
  size_ = record.dataLength;
  validLength_ = record.validDataLength;
  subDirectory_ = nullptr;
  index_ = index;
  attributeText_ = FX::FXString();
  idText_ = FX::FXString();
}

// Nulling volume_ makes a second call do nothing. Afterwards ListRecords, ClaimStorage and
// OpenReader answer ERR_OUT_OF_RANGE.
void CMoxExfatDirectory::Unmount() {
  if (!volume_) return;
  ExfatUnmount(volume_);
  MemFree(volume_);
  volume_ = nullptr;
}

// Claims the same chain (cluster, flags, size) that ListRecords reads.
int CMoxExfatDirectory::ClaimStorage(BlockClaims* claims) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  return ExfatClaimDirectory(volume_, firstCluster_, chainFlags_, size_, claims);
}

// Load calls this twice: first with null records and capacity 0 to count, then to fill. The
// driver's count is passed on even when it fails.
int CMoxExfatDirectory::ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  uint64_t n = 0;
  int rc = ExfatReadDirectory(volume_, firstCluster_, chainFlags_, size_, static_cast<ExfatDirectoryEntry*>(records),
                              capacity, &n);
  *count = n;
  return rc;
}

int CMoxExfatDirectory::MakeEntry(const void* record, int index, CMoxEntryCommon** out) {
  // A failed allocation becomes ERR_NO_MEMORY, which Load reports after freeing its records.
  CMoxExfatEntry* entry = new (std::nothrow) CMoxExfatEntry();
  if (!entry) return ERR_NO_MEMORY;
  entry->Fill(*static_cast<const ExfatDirectoryEntry*>(record), index);
  *out = entry;
  return 0;
}

CMoxDirectoryCommon* CMoxExfatDirectory::MakeSubDirectory(CMoxEntryCommon* entry) {
  CMoxExfatEntry* e = static_cast<CMoxExfatEntry*>(entry);
  // Null on allocation failure, which OpenSubDirectory passes on. A sub-directory is never a root,
  // so its partition start is 0.
  return new (std::nothrow)
      CMoxExfatDirectory(volume_, e->GetFirstCluster(), e->GetChainFlags(), e->GetSize(), e->GetName(), false, 0);
}

int CMoxExfatDirectory::OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  // On this failure *reader stays null, so ReadFile has nothing to close.
  ExfatFile* file = ExfatFileNew();
  if (!file) return ERR_NO_MEMORY;
  ExfatFileInit(volume_, file);
  // A failed open leaves the file cleared; the caller closes and frees it.
  *reader = file;
  CMoxExfatEntry* e = static_cast<CMoxExfatEntry*>(entry);
  int rc = ExfatFileOpen(volume_, file, e->GetFirstCluster(), e->GetChainFlags(), e->GetSize(), e->GetValidLength());
  *size = rc == 0 ? e->GetSize() : 0;
  return rc;
}

int CMoxExfatDirectory::ReadReader(void* reader, void* buffer, FX::FXuint count) {
  // count is one piece of ReadFile's chunk loop, never more than its buffer size.
  return ExfatFileRead(volume_, static_cast<ExfatFile*>(reader), count, buffer);
}

int CMoxExfatDirectory::SkipReaderHole(void* reader, uint64_t* skipped, uint64_t* stored) {
  // ReadFile calls this only for writers that take holes, and it rejects a skip longer than the
  // bytes left.
  ExfatFileSkipHole(volume_, static_cast<ExfatFile*>(reader), skipped, stored);
  return 0;
}

void CMoxExfatDirectory::CloseReader(void* reader) {
  // Also runs after a failed open, freeing what ExfatFileNew returned.
  ExfatFileClose(volume_, static_cast<ExfatFile*>(reader));
  MemFree(reader);
}

// Mounts entry->count units from entry->start. For example, start 2048 and count 409600 give the
// root name "exFAT(2048[409600])". Null on any failure.
CMoxDirectory* MountExfat(ImageHandle* image, const VolumeEntry* entry) {
  ExfatVolume* volume = ExfatVolumeNew();
  if (!volume) return nullptr;
  ExfatVolumeInit(volume);
  if (ExfatMount(volume, image, entry->start, entry->count) != 0) {
    MemFree(volume);
    return nullptr;
  }
  CMoxExfatDirectory* root = new (std::nothrow)
      CMoxExfatDirectory(volume, ExfatRootCluster(volume), 1, 0,
                         FX::FXStringFormat("exFAT(%u[%u])", entry->start, entry->count), true, entry->start);
  if (!root) {
    // The volume is already mounted here, so it is unmounted before being freed.
    ExfatUnmount(volume);
    MemFree(volume);
    return nullptr;
  }
  return root;
}
