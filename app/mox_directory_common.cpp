#include "app/mox_directory_common.h"

#include <cstdint>

#include "app/extract_job.h"
#include "image/error_code.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"
#include "support/test_seams.h"

int g_listingGrowsBy = 0;

int CMoxDirectoryCommon::Load() {
  if (loaded_) return 0;
  FX::FXulong count = 0;
  int rc = ListRecords(nullptr, 0, &count);
  if (rc != 0) return rc;
  if (g_listingGrowsBy != 0) {  // test seam: the directory changes between the passes
    FX::FXlong changed = FX::FXlong(count) - g_listingGrowsBy;
    count = changed > 0 ? FX::FXulong(changed) : 0;
    g_listingGrowsBy = 0;
  }
  size_t recordSize = RecordSize();
  if (count > INT32_MAX || (count && count > SIZE_MAX / recordSize)) return ERR_NO_MEMORY;
  void* records = nullptr;
  if (count) {
    records = MemAlloc(size_t(count) * recordSize);
    if (!records) return ERR_NO_MEMORY;
    // The image may change between the passes (a disk still in use): the fill
    // stops at the buffer, and a directory that grew fails like any damaged
    // one. One that shrank is listed as the fill found it.
    FX::FXulong filled = 0;
    rc = ListRecords(records, count, &filled);
    if (rc == 0 && filled > count) rc = ERR_BAD_LAYOUT;
    if (rc != 0) {
      MemFree(records);
      return rc;
    }
    count = filled;
  }
  entries_.clear();
  // Sized once: the array grows by reallocating, one element at a time.
  if (!entries_.no(FX::FXint(count))) {
    MemFree(records);
    return ERR_NO_MEMORY;
  }
  for (FX::FXulong i = 0; i < count; ++i) {
    CMoxEntryCommon* entry = nullptr;
    rc = MakeEntry(static_cast<const char*>(records) + i * recordSize, int(i), &entry);
    if (rc != 0) {
      entries_.clear();
      MemFree(records);
      return rc;
    }
    entries_[FX::FXint(i)] = CMoxEntryPtr(entry);
  }
  MemFree(records);
  loaded_ = true;
  return 0;
}

CMoxDirectory* CMoxDirectoryCommon::OpenSubDirectory(int index) {
  if (index < 0 || index >= entries_.no()) return nullptr;
  CMoxEntryCommon* entry = static_cast<CMoxEntryCommon*>(entries_[index].get());
  CMoxDirectoryCommon* sub = MakeSubDirectory(entry);
  entry->SetSubDirectory(sub);
  return sub;
}

int CMoxDirectoryCommon::Extract(CMoxEntryArray* entries, FX::FXWindow* owner, FX::FXString* destination,
                                 bool runInGuiThread) {
  ExtractJobData data = {this, entries, destination};
  return RunExtraction(owner, &data, runInGuiThread);
}

int CMoxDirectoryCommon::SkipReaderHole(void*, uint64_t* skipped, uint64_t* stored) {
  *skipped = 0;
  *stored = UINT64_MAX;
  return 0;
}

namespace {
// The host side of a copy. A writer that can be positioned (a host file) is
// given holes where the file has no data: it is moved past them and its size
// is set at the end, so a hole costs neither host disk nor time. Any other
// writer is handed every byte.
struct CopyTarget {
  FX::FXIO* writer;
  FX::FXlong origin;    // the writer's position at the start; negative when it has none
  FX::FXulong written;  // bytes of the file before the writer's position

  bool TakesHoles() const { return origin >= 0; }
  // The writer's position for byte `at` of the file; false past what it can address.
  bool HostOffset(FX::FXulong at, FX::FXlong* offset) const {
    if (at > FX::FXulong(INT64_MAX - origin)) return false;
    *offset = origin + FX::FXlong(at);
    return true;
  }
  int Write(FX::FXulong at, const void* data, FX::FXuint length) {
    FX::FXlong offset;
    // Moving past a hole may fail where the host cannot hold the offset.
    if (written != at && !(HostOffset(at, &offset) && writer->position(offset) == offset)) return ERR_WRITE_FAILED;
    if (writer->writeBlock(data, length) != FX::FXival(length)) return ERR_WRITE_FAILED;
    written = at + length;
    return 0;
  }
  // A copy that ends in a hole sets the file's size (EFBIG when the host
  // cannot hold it).
  int Finish(FX::FXulong size) {
    FX::FXlong end;
    if (written == size) return 0;
    return HostOffset(size, &end) && writer->truncate(end) == end ? 0 : ERR_WRITE_FAILED;
  }
};
}  // namespace

int CMoxDirectoryCommon::ReadFile(FX::FXIO* writer, CMoxEntry* entry, void* buffer, FX::FXuint bufferSize,
                                  ProgressCallback progress, void* context) {
  if (bufferSize == 0) return ERR_OUT_OF_RANGE;
  void* reader = nullptr;
  FX::FXulong size = 0;
  int rc = OpenReader(entry, &reader, &size);
  if (rc != 0) {
    if (reader) CloseReader(reader);
    return rc;
  }
  CopyTarget target = {writer, writer->position(), 0};
  FX::FXulong at = 0;  // bytes of the file handled
  // Stretches of data and holes in turn; data goes in pieces aligned to the buffer size.
  while (rc == 0 && at < size) {
    uint64_t skipped = 0, stored = size - at;
    if (target.TakesHoles() && (rc = SkipReaderHole(reader, &skipped, &stored)) != 0) break;
    if (skipped > size - at) {
      rc = ERR_OUT_OF_RANGE;
      break;
    }
    if (skipped != 0) {
      if (!progress(at, size, context)) rc = RESULT_CANCELLED;
      at += skipped;
      continue;
    }
    if (stored == 0 || stored > size - at) stored = size - at;
    ChunkIterator it;
    for (ChunkIteratorInit(&it, bufferSize, at, stored); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
      rc = ReadReader(reader, buffer, it.pieceLength);
      // A piece of zeros is left as a hole as well.
      if (rc == 0 && !(target.TakesHoles() && IsAllZero(buffer, it.pieceLength)))
        rc = target.Write(at, buffer, it.pieceLength);
      if (rc == 0 && !progress(at, size, context)) rc = RESULT_CANCELLED;
      if (rc != 0) break;
      at += it.pieceLength;
    }
  }
  if (rc == 0) rc = target.Finish(size);
  if (rc == 0 && !progress(size, size, context)) rc = RESULT_CANCELLED;
  CloseReader(reader);
  return rc;
}
