// The HFS+/HFSX browsing pair: entries filled from the driver's listing
// records and directories that list and read through an HfsVolume.
#pragma once
#include <cstddef>

#include "app/mox_directory_common.h"
#include "app/mox_entry_common.h"
#include "fs/hfs/hfs_volume.h"

class CMoxHfsEntry : public CMoxEntryCommon {
 public:
  bool IsDirectory() const override { return folder_ != 0; }
  // Symbolic links are files whose data fork holds the target path; the list
  // shows them as files: the fork's size and no size text.
  bool IsSymbolicLink() const { return symlink_; }
  bool IsVisible() const override { return !name_.empty(); }
  bool HasSize() const override { return !IsDirectory(); }
  const FX::FXString& GetSizeText() const override;
  FX::FXString FormatIdText() const { return FX::FXString(); }

  // UTF-16BE name (a catalog '/' arrives as ':'), the data fork's size or a
  // folder's valence, create / content modification / access dates as Unix
  // seconds; empty attribute and identifier texts.
  void Fill(const HfsDirectoryEntry& record, int index);
  FX::FXuint GetCatalogNodeId() const { return catalogNodeId_; }

 private:
  FX::FXuchar folder_ = 0;
  bool symlink_ = false;
  FX::FXuint catalogNodeId_ = 0;
};

class CMoxHfsDirectory : public CMoxDirectoryCommon {
 public:
  // `volume` is owned by a root (freed by Unmount) and shared by its sub-directories.
  CMoxHfsDirectory(HfsVolume* volume, FX::FXuint catalogNodeId, const FX::FXString& name, bool root,
                   FX::FXuint partitionStart)
      : CMoxDirectoryCommon(name, root, partitionStart), volume_(volume), catalogNodeId_(catalogNodeId) {}

  void Unmount() override;
  FX::FXulong GetDirectoryKey() const override { return catalogNodeId_; }
  // Diagnostic: walks the volume's extents-overflow tree (HfsTestWalkExtents);
  // the entry plays no part.
  int TestEntry(CMoxEntry* entry) override;

 protected:
  int ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) override;
  size_t RecordSize() const override { return sizeof(HfsDirectoryEntry); }
  int MakeEntry(const void* record, int index, CMoxEntryCommon** out) override;
  CMoxDirectoryCommon* MakeSubDirectory(CMoxEntryCommon* entry) override;
  int OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) override;
  int ReadReader(void* reader, void* buffer, FX::FXuint count) override;
  void CloseReader(void* reader) override;

 private:
  HfsVolume* volume_;
  FX::FXuint catalogNodeId_;
};
