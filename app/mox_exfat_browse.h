// The exFAT browsing pair: entries filled from the driver's listing records and
// directories that list and read through an ExfatVolume.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/mox_directory_common.h"
#include "app/mox_entry_common.h"
#include "fs/exfat/exfat_volume.h"

class CMoxExfatEntry : public CMoxEntryCommon {
 public:
  bool IsDirectory() const override { return (attributes_ & EXFAT_ATTR_DIRECTORY) != 0; }
  bool IsRegularFile() const { return !IsDirectory(); }
  bool IsSymbolicLink() const { return false; }
  bool IsVisible() const override;
  bool HasSize() const override { return IsRegularFile(); }
  const FX::FXString& GetSizeText() const override;

  // Name from UTF-16LE; create and modify stamps (each plus its 10 ms
  // increment's whole seconds) and the access stamp, each taken as UTC plus
  // its own valid UtcOffset, or as local time where that byte's bit 7 is
  // clear; both texts empty.
  void Fill(const ExfatDirectoryEntry& record, int index);
  FX::FXuint GetAttributes() const { return attributes_; }
  FX::FXuint GetFirstCluster() const { return firstCluster_; }
  FX::FXuchar GetChainFlags() const { return chainFlags_; }
  FX::FXulong GetValidLength() const { return validLength_; }

 private:
  FX::FXuint attributes_ = 0;
  FX::FXuint firstCluster_ = 0;
  FX::FXuchar chainFlags_ = 0;   // the stream extension's flags
  FX::FXulong validLength_ = 0;  // bytes beyond it read as zeros
};

class CMoxExfatDirectory : public CMoxDirectoryCommon {
 public:
  // `volume` is owned by a root (freed by Unmount) and shared by its
  // sub-directories. The root is (ExfatRootCluster, flags 1, size 0).
  CMoxExfatDirectory(ExfatVolume* volume, FX::FXuint firstCluster, FX::FXuchar chainFlags, FX::FXulong size,
                     const FX::FXString& name, bool root, FX::FXuint partitionStart)
      : CMoxDirectoryCommon(name, root, partitionStart),
        volume_(volume),
        firstCluster_(firstCluster),
        chainFlags_(chainFlags),
        size_(size) {}

  void Unmount() override;
  FX::FXulong GetDirectoryKey() const override { return firstCluster_; }
  bool HasDirectoryKey() const override { return !volume_ || ExfatDirectoryHasStorage(volume_, firstCluster_); }
  int ClaimStorage(BlockClaims* claims) override;

 protected:
  int ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) override;
  size_t RecordSize() const override { return sizeof(ExfatDirectoryEntry); }
  int MakeEntry(const void* record, int index, CMoxEntryCommon** out) override;
  CMoxDirectoryCommon* MakeSubDirectory(CMoxEntryCommon* entry) override;
  int OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) override;
  int ReadReader(void* reader, void* buffer, FX::FXuint count) override;
  int SkipReaderHole(void* reader, uint64_t* skipped, uint64_t* stored) override;
  void CloseReader(void* reader) override;

 private:
  ExfatVolume* volume_;
  FX::FXuint firstCluster_;
  FX::FXuchar chainFlags_;
  FX::FXulong size_;
};
