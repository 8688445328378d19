/*
 * Presents an NTFS volume to the browser. MountNtfs mounts the volume on a slice of the image and
 * wraps it in a root directory object. That object lists records through NtfsReadDirectory and
 * turns each record into an entry, and each sub-directory it makes is given the same volume
 * pointer. Files are read through an NtfsFile that OpenReader allocates and CloseReader closes and
 * frees. Unmount releases the volume and nulls this object's pointer; after that, the methods that
 * check it return ERR_OUT_OF_RANGE.
 */
#include "app/mox_ntfs_browse.h"

#include <new>

#include "app/mox_names.h"
#include "app/volume_mount.h"
#include "image/error_code.h"
#include "support/format_text.h"
#include "support/memory.h"

namespace {
const FX::FXuint NTFS_FIRST_USER_RECORD = 15;

// A 48-bit record number reaches the NTFS calls as its low 32 bits and a 16-bit high part, the
// same split that Fill joins back together.
uint32_t RecordLow(FX::FXulong record) { return uint32_t(record); }
uint32_t RecordHigh(FX::FXulong record) { return uint32_t(record >> 32) & 0xFFFF; }
}  // namespace

// Three tests each hide an entry: a pattern in the low 16 attribute bits, a name space value, and
// a record number below NTFS_FIRST_USER_RECORD. For example, record 5 is hidden, while record 40
// is shown if the other two tests pass.
bool CMoxNtfsEntry::IsVisible() const {
  if ((attributes_ & 0xFFFF) == 0x0006) return false;
  if ((nameSpace_ & 3) == 2) return false;
  return recordNumber_ >= NTFS_FIRST_USER_RECORD;
}

FX::FXString CMoxNtfsEntry::FormatIdText() const {
  char text[64];
  // A negative FormatText result gives an empty id text.
  if (FormatText(text, sizeof text, "%wu", static_cast<unsigned long long>(recordNumber_)) < 0) return FX::FXString();
  return FX::FXString(text);
}

// Names are read as little-endian UTF-16. times_ holds creation, modification and access time in
// that order. The attribute text is eight upper-case hex digits, so 0x20 gives 00000020.
void CMoxNtfsEntry::Fill(const NtfsDirectoryEntry& record, int index) {
  name_ = NameFromUtf16(record.name, true);
  attributes_ = record.attributes;
  nameSpace_ = record.nameSpace;
  size_ = record.size;
  times_[0] = NtfsTimeToUnix(record.creationTime);
  times_[1] = NtfsTimeToUnix(record.modificationTime);
  times_[2] = NtfsTimeToUnix(record.accessTime);
  // For example, recordLow 0x10 and recordHigh 0x0003 give 0x300000010; high bits above 16 are
  // dropped.
  recordNumber_ = FX::FXulong(record.recordLow) | (FX::FXulong(record.recordHigh & 0xFFFF) << 32);
  subDirectory_ = nullptr;
  index_ = index;
  attributeText_ = FX::FXStringFormat("%08X", unsigned(attributes_));
  idText_ = FormatIdText();
}

void CMoxNtfsDirectory::Unmount() {
  if (!volume_) return;
  NtfsUnmount(volume_);
  MemFree(volume_);
  volume_ = nullptr;
}

int CMoxNtfsDirectory::ClaimStorage(BlockClaims* claims) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  return NtfsClaimDirectory(volume_, RecordLow(recordNumber_), RecordHigh(recordNumber_), claims);
}

// records is an array of capacity NtfsDirectoryEntry items. The count is copied out even when the
// read fails.
int CMoxNtfsDirectory::ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  uint64_t n = 0;
  int rc = NtfsReadDirectory(volume_, RecordLow(recordNumber_), RecordHigh(recordNumber_),
                             static_cast<NtfsDirectoryEntry*>(records), capacity, &n);
  *count = n;
  return rc;
}

int CMoxNtfsDirectory::MakeEntry(const void* record, int index, CMoxEntryCommon** out) {
  // A nothrow allocation failure becomes ERR_NO_MEMORY instead of an exception.
  CMoxNtfsEntry* entry = new (std::nothrow) CMoxNtfsEntry();
  if (!entry) return ERR_NO_MEMORY;
  entry->Fill(*static_cast<const NtfsDirectoryEntry*>(record), index);
  *out = entry;
  return 0;
}

CMoxDirectoryCommon* CMoxNtfsDirectory::MakeSubDirectory(CMoxEntryCommon* entry) {
  CMoxNtfsEntry* e = static_cast<CMoxNtfsEntry*>(entry);
  // Built like the root in MountNtfs, on the same volume, but with false and 0 in place of true
  // and the partition start; it returns null if allocation fails.
  return new (std::nothrow) CMoxNtfsDirectory(volume_, e->GetRecordNumber(), e->GetName(), false, 0);
}

int CMoxNtfsDirectory::TestEntry(CMoxEntry* entry) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  FX::FXulong record = static_cast<CMoxNtfsEntry*>(entry)->GetRecordNumber();
  return NtfsTestRead(volume_, RecordLow(record), RecordHigh(record));
}

int CMoxNtfsDirectory::OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) {
  if (!volume_) return ERR_OUT_OF_RANGE;
  NtfsFile* file = NtfsFileNew();
  if (!file) return ERR_NO_MEMORY;
  NtfsFileInit(volume_, file);
  // A failed open leaves the file cleared; the caller closes and frees it.
  *reader = file;
  FX::FXulong record = static_cast<CMoxNtfsEntry*>(entry)->GetRecordNumber();
  int rc = NtfsFileOpen(volume_, file, RecordLow(record), RecordHigh(record));
  *size = rc == 0 ? NtfsFileSize(file) : 0;
  return rc;
}

int CMoxNtfsDirectory::ReadReader(void* reader, void* buffer, FX::FXuint count) {
  return NtfsFileRead(volume_, static_cast<NtfsFile*>(reader), count, buffer);
}

int CMoxNtfsDirectory::SkipReaderHole(void* reader, uint64_t* skipped, uint64_t* stored) {
  // Returns 0 whatever the skip does; skipped and stored are filled by NtfsFileSkipHole.
  NtfsFileSkipHole(volume_, static_cast<NtfsFile*>(reader), skipped, stored);
  return 0;
}

void CMoxNtfsDirectory::CloseReader(void* reader) {
  NtfsFileClose(volume_, static_cast<NtfsFile*>(reader));
  MemFree(reader);
}

// Each failure undoes what came before it: a failed mount only frees the volume, and a failed root
// allocation unmounts it first. With start 2048 and count 409600, the root is named
// NTFS(2048[409600]).
CMoxDirectory* MountNtfs(ImageHandle* image, const VolumeEntry* entry) {
  NtfsVolume* volume = NtfsVolumeNew();
  if (!volume) return nullptr;
  NtfsVolumeInit(volume);
  if (NtfsMount(volume, image, entry->start, entry->count) != 0) {
    MemFree(volume);
    return nullptr;
  }
  CMoxNtfsDirectory* root = new (std::nothrow) CMoxNtfsDirectory(
      volume, NTFS_ROOT_RECORD, FX::FXStringFormat("NTFS(%u[%u])", entry->start, entry->count), true, entry->start);
  if (!root) {
    NtfsUnmount(volume);
    MemFree(volume);
    return nullptr;
  }
  return root;
}
