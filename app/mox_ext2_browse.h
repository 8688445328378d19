// The ext2/3/4 browsing pair: entries filled from the driver's listing records
// and directories that list and read through an Ext2Volume.
#pragma once
#include <cstddef>

#include "app/mox_directory_common.h"
#include "app/mox_entry_common.h"
#include "fs/ext2/ext2.h"

class CMoxExt2Entry : public CMoxEntryCommon {
 public:
  bool IsDirectory() const override;
  bool IsRegularFile() const;
  bool IsSymbolicLink() const;
  // "." and ".." are hidden, and so are device files, pipes and sockets.
  bool IsVisible() const override;
  bool HasSize() const override { return IsRegularFile(); }
  const FX::FXString& GetSizeText() const override;

  // Name bytes as listed, the three times unchanged (change, modification,
  // access), attribute text "%08X" of the mode, identifier text "%08X" of the inode.
  void Fill(const Ext2DirectoryEntry& record, int index);
  FX::FXuint GetInode() const { return inode_; }
  FX::FXushort GetMode() const { return mode_; }

 private:
  FX::FXushort mode_ = 0;
  FX::FXuint inode_ = 0;
};

class CMoxExt2Directory : public CMoxDirectoryCommon {
 public:
  // `volume` is owned by a root (freed by Unmount) and shared by its sub-directories.
  CMoxExt2Directory(Ext2Volume* volume, FX::FXuint inode, const FX::FXString& name, bool root,
                    FX::FXuint partitionStart)
      : CMoxDirectoryCommon(name, root, partitionStart), volume_(volume), inode_(inode) {}

  void Unmount() override;
  FX::FXulong GetDirectoryKey() const override { return inode_; }
  int ClaimStorage(BlockClaims* claims) override;
  // Diagnostic: dumps the entry's content to the configured host file
  // (Ext2TestDump). Without a configured dump it writes nothing and answers
  // ERR_CREATE_FILE_FAILED.
  int TestEntry(CMoxEntry* entry) override;

  // The dump behind TestEntry: ConfigureExt2TestDump (mox_ext2_test_dump.h)
  // sets it with its output path; the program never does.
  typedef int (*TestDump)(Ext2Volume* volume, FX::FXuint inode);
  static TestDump testDump;

 protected:
  int ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) override;
  size_t RecordSize() const override { return sizeof(Ext2DirectoryEntry); }
  int MakeEntry(const void* record, int index, CMoxEntryCommon** out) override;
  CMoxDirectoryCommon* MakeSubDirectory(CMoxEntryCommon* entry) override;
  int OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) override;
  int ReadReader(void* reader, void* buffer, FX::FXuint count) override;
  int SkipReaderHole(void* reader, uint64_t* skipped, uint64_t* stored) override;
  void CloseReader(void* reader) override;

 private:
  Ext2Volume* volume_;
  FX::FXuint inode_;
};
