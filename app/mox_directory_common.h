// The listing, copying and extraction algorithms that all six directory classes
// share; each file system supplies its driver calls through the hooks below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/mox_directory.h"
#include "app/mox_entry_common.h"

class CMoxDirectoryCommon : public virtual CMoxDirectory {
 public:
  CMoxDirectoryCommon(const FX::FXString& name, bool root, FX::FXuint partitionStart)
      : loaded_(false), name_(name), root_(root), partitionStart_(root ? partitionStart : 0) {}

  bool IsLoaded() const override { return loaded_; }
  CMoxEntryArray* GetEntries() override { return &entries_; }
  int Load() override;
  CMoxDirectory* OpenSubDirectory(int index) override;
  const FX::FXString& GetName() const override { return name_; }
  int TestEntry(CMoxEntry*) override { return 0; }
  int Extract(CMoxEntryArray* entries, FX::FXWindow* owner, FX::FXString* destination, bool runInGuiThread) override;
  int ReadFile(FX::FXIO* writer, CMoxEntry* entry, void* buffer, FX::FXuint bufferSize, ProgressCallback progress,
               void* context) override;
  bool IsVolumeRoot() const override { return root_; }
  FX::FXuint GetPartitionStart() const override { return partitionStart_; }

 protected:
  // Listing: two calls, records == null counts only; the second fills at most
  // `capacity` records and fails with ERR_BAD_LAYOUT, writing nothing past
  // them, when the directory now holds more.
  virtual int ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) = 0;
  virtual size_t RecordSize() const = 0;
  // Makes and fills the entry for one listing record; 0 or an ErrorCode.
  virtual int MakeEntry(const void* record, int index, CMoxEntryCommon** out) = 0;
  // A new directory object for a sub-directory entry of this one.
  virtual CMoxDirectoryCommon* MakeSubDirectory(CMoxEntryCommon* entry) = 0;
  // File reader: New + Init + Open on the entry; the size is the opened reader's.
  virtual int OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) = 0;
  virtual int ReadReader(void* reader, void* buffer, FX::FXuint count) = 0;
  // Steps the reader over the bytes at its position for which the file system
  // stores no data (they read as zeros), without reading them: *skipped gets
  // their count, *stored the bytes of data that follow before the next such
  // hole. This default knows no holes: everything is data.
  virtual int SkipReaderHole(void* reader, uint64_t* skipped, uint64_t* stored);
  // Close + MemFree.
  virtual void CloseReader(void* reader) = 0;

  CMoxEntryArray entries_;
  bool loaded_;
  FX::FXString name_;
  bool root_;
  FX::FXuint partitionStart_;
};
