// The NTFS browsing pair: entries filled from the driver's listing records
// and directories that list and read through an NtfsVolume.
#pragma once
#include <cstddef>

#include "app/mox_directory_common.h"
#include "app/mox_entry_common.h"
#include "fs/ntfs/ntfs.h"

class CMoxNtfsEntry : public CMoxEntryCommon {
 public:
  bool IsDirectory() const override { return (attributes_ & NTFS_FILE_ATTRIBUTE_DIRECTORY) != 0; }
  // Hidden: hidden+system entries (exactly 0x06 in the low word), DOS-only
  // twins of long names, and the metafiles of records 0 to 14.
  bool IsVisible() const override;
  bool HasSize() const override { return !IsDirectory(); }
  const FX::FXString& GetSizeText() const override { return IsDirectory() ? g_sizeTextDir : g_sizeTextNone; }
  // The MFT record number in decimal.
  FX::FXString FormatIdText() const;

  // UTF-16LE name, the size from the index's $FILE_NAME copy, the three
  // FILETIMEs converted exactly to Unix seconds (UTC), the record number with
  // bits 32 to 47 in its high word; "%08X" of the attributes.
  void Fill(const NtfsDirectoryEntry& record, int index);
  FX::FXulong GetRecordNumber() const { return recordNumber_; }
  FX::FXuint GetAttributes() const { return attributes_; }
  FX::FXuchar GetNameSpace() const { return nameSpace_; }

 private:
  FX::FXuint attributes_ = 0;
  FX::FXuchar nameSpace_ = 0;
  FX::FXulong recordNumber_ = 0;
};

class CMoxNtfsDirectory : public CMoxDirectoryCommon {
 public:
  // `volume` is owned by a root (freed by Unmount) and shared by its sub-directories.
  CMoxNtfsDirectory(NtfsVolume* volume, FX::FXulong recordNumber, const FX::FXString& name, bool root,
                    FX::FXuint partitionStart)
      : CMoxDirectoryCommon(name, root, partitionStart), volume_(volume), recordNumber_(recordNumber) {}

  void Unmount() override;
  FX::FXulong GetDirectoryKey() const override { return recordNumber_; }
  int ClaimStorage(BlockClaims* claims) override;
  // Diagnostic: reads the entry's MFT record and its data (NtfsTestRead).
  int TestEntry(CMoxEntry* entry) override;

 protected:
  int ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) override;
  size_t RecordSize() const override { return sizeof(NtfsDirectoryEntry); }
  int MakeEntry(const void* record, int index, CMoxEntryCommon** out) override;
  CMoxDirectoryCommon* MakeSubDirectory(CMoxEntryCommon* entry) override;
  // The copy size is the opened reader's: the real size of the unnamed $DATA,
  // which the index's $FILE_NAME copy may not have caught up with.
  int OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) override;
  int ReadReader(void* reader, void* buffer, FX::FXuint count) override;
  int SkipReaderHole(void* reader, uint64_t* skipped, uint64_t* stored) override;
  void CloseReader(void* reader) override;

 private:
  NtfsVolume* volume_;
  FX::FXulong recordNumber_;
};
