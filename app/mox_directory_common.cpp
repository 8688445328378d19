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
  for (FX::FXulong i = 0; i < count; ++i) {
    CMoxEntryCommon* entry = nullptr;
    rc = MakeEntry(static_cast<const char*>(records) + i * recordSize, int(i), &entry);
    if (rc != 0) {
      entries_.clear();
      MemFree(records);
      return rc;
    }
    entries_.append(CMoxEntryPtr(entry));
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
  ChunkIterator it;
  ChunkIteratorInit(&it, bufferSize, 0, size);
  for (; ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    rc = ReadReader(reader, buffer, it.pieceLength);
    if (rc != 0) break;
    if (writer->writeBlock(buffer, it.pieceLength) != FX::FXival(it.pieceLength)) {
      rc = ERR_WRITE_FAILED;
      break;
    }
    if (!progress(FX::FXulong(it.chunkIndex) * bufferSize, size, context)) {
      rc = RESULT_CANCELLED;
      break;
    }
  }
  if (rc == 0 && !progress(size, size, context)) rc = RESULT_CANCELLED;
  CloseReader(reader);
  return rc;
}
