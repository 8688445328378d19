// The FAT browsing pair: entries filled from the driver's listing records and
// directories that list and read through a FatVolume.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/mox_directory_common.h"
#include "app/mox_entry_common.h"
#include "fs/fat/fat_volume.h"

class CMoxFatEntry : public CMoxEntryCommon {
 public:
  bool IsDirectory() const override { return (attributes_ & FAT_ATTR_DIRECTORY) != 0; }
  bool IsRegularFile() const { return !IsDirectory(); }
  bool IsSymbolicLink() const { return false; }
  // "." and ".." are hidden, and so is the volume label (attribute 0x08),
  // which names the volume and is no file.
  bool IsVisible() const override;
  bool HasSize() const override { return IsRegularFile(); }
  const FX::FXString& GetSizeText() const override;

  // Long names from UTF-16LE, short names as their bytes; creation, write and
  // access (date only) stamps read as local time; both texts empty.
  void Fill(const FatDirectoryEntry& record, int index);
  FX::FXuchar GetAttributes() const { return attributes_; }
  FX::FXuint GetFirstCluster() const { return firstCluster_; }

 private:
  FX::FXuchar attributes_ = 0;
  FX::FXuint firstCluster_ = 0;
};

class CMoxFatDirectory : public CMoxDirectoryCommon {
 public:
  // `volume` is owned by a root (freed by Unmount) and shared by its
  // sub-directories. The root's first cluster is FatRootCluster (0 on FAT12/16:
  // the fixed root area).
  CMoxFatDirectory(FatVolume* volume, FX::FXuint firstCluster, const FX::FXString& name, bool root,
                   FX::FXuint partitionStart)
      : CMoxDirectoryCommon(name, root, partitionStart), volume_(volume), firstCluster_(firstCluster) {}

  void Unmount() override;
  FX::FXulong GetDirectoryKey() const override { return firstCluster_; }
  int ClaimStorage(BlockClaims* claims) override;

 protected:
  int ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) override;
  size_t RecordSize() const override { return sizeof(FatDirectoryEntry); }
  int MakeEntry(const void* record, int index, CMoxEntryCommon** out) override;
  CMoxDirectoryCommon* MakeSubDirectory(CMoxEntryCommon* entry) override;
  int OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) override;
  int ReadReader(void* reader, void* buffer, FX::FXuint count) override;
  void CloseReader(void* reader) override;

 private:
  FatVolume* volume_;
  FX::FXuint firstCluster_;
};
