// The XFS browsing pair: entries filled from the driver's listing records and
// directories that list and read through an XfsVolume.
#pragma once
#include <cstddef>

#include "app/mox_directory_common.h"
#include "app/mox_entry_common.h"
#include "fs/xfs/xfs.h"

class CMoxXfsEntry : public CMoxEntryCommon {
 public:
  bool IsDirectory() const override;
  bool IsRegularFile() const;
  bool IsSymbolicLink() const;
  // "." and ".." are hidden, and so are device files, pipes and sockets.
  bool IsVisible() const override;
  bool HasSize() const override { return IsRegularFile(); }
  const FX::FXString& GetSizeText() const override;

  // Name bytes as listed, the three times unchanged (change, modification,
  // access), attribute text "%08X" of the mode, identifier text "%08X%08X"
  // of the inode's high and low halves.
  void Fill(const XfsDirectoryEntry& record, int index);
  FX::FXulong GetInode() const { return inode_; }
  FX::FXushort GetMode() const { return mode_; }

 private:
  FX::FXushort mode_ = 0;
  FX::FXulong inode_ = 0;
};

class CMoxXfsDirectory : public CMoxDirectoryCommon {
 public:
  // `volume` is owned by a root (freed by Unmount) and shared by its sub-directories.
  CMoxXfsDirectory(XfsVolume* volume, FX::FXulong inode, const FX::FXString& name, bool root,
                   FX::FXuint partitionStart)
      : CMoxDirectoryCommon(name, root, partitionStart), volume_(volume), inode_(inode) {}

  void Unmount() override;
  FX::FXulong GetDirectoryKey() const override { return inode_; }
  int ClaimStorage(BlockClaims* claims) override;

 protected:
  int ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) override;
  size_t RecordSize() const override { return sizeof(XfsDirectoryEntry); }
  int MakeEntry(const void* record, int index, CMoxEntryCommon** out) override;
  CMoxDirectoryCommon* MakeSubDirectory(CMoxEntryCommon* entry) override;
  int OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) override;
  int ReadReader(void* reader, void* buffer, FX::FXuint count) override;
  int SkipReaderHole(void* reader, uint64_t* skipped, uint64_t* stored) override;
  void CloseReader(void* reader) override;

 private:
  XfsVolume* volume_;
  FX::FXulong inode_;
};
