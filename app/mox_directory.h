// One directory of a mounted volume: lists once through its driver, keeps one
// entry object per listed record, copies files out.
#pragma once
#include <fox-1.6/fx.h>

#include "app/mox_entry.h"
#include "fs/block_claims.h"

// The user's side asked to stop; not an error and never reported.
const int RESULT_CANCELLED = 1;

// Progress within the current file; false asks to stop.
typedef bool (*ProgressCallback)(FX::FXulong done, FX::FXulong total, void* context);

class CMoxDirectory {
 public:
  virtual ~CMoxDirectory() {}
  virtual bool IsLoaded() const = 0;
  virtual CMoxEntryArray* GetEntries() = 0;
  virtual int Load() = 0;
  virtual CMoxDirectory* OpenSubDirectory(int index) = 0;
  virtual const FX::FXString& GetName() const = 0;
  virtual int TestEntry(CMoxEntry* entry) = 0;
  virtual int Extract(CMoxEntryArray* entries, FX::FXWindow* owner, FX::FXString* destination, bool runInGuiThread) = 0;
  virtual int ReadFile(FX::FXIO* writer, CMoxEntry* entry, void* buffer, FX::FXuint bufferSize,
                       ProgressCallback progress, void* context) = 0;
  virtual bool IsVolumeRoot() const = 0;
  virtual FX::FXuint GetPartitionStart() const = 0;
  virtual void Unmount() = 0;
  // The directory's identity on its volume (record, inode, cluster, node ID), so a
  // walk can refuse a directory that it reaches a second time (DirectoryWalk).
  virtual FX::FXulong GetDirectoryKey() const = 0;
  // False for a directory that owns no storage on its volume (an exFAT folder
  // whose entry names no cluster): it lists nothing and leads nowhere, so it
  // closes no loop and is no second name; any number of such folders share one
  // cluster number.
  virtual bool HasDirectoryKey() const { return true; }
  // Claims in `claims` the volume storage (clusters, blocks) this directory's
  // listing reads, without listing it, so a walk can refuse a directory whose
  // storage another directory of the walk has listed: 0, or the driver's
  // damage code (ERR_BAD_LAYOUT, NTFS's ERR_DECODE_FAILED) when some of it was
  // claimed before, or the error the listing would give. This default, for
  // file systems whose folders own no storage of their own (HFS+ lists by
  // parent ID from one catalog), claims nothing.
  virtual int ClaimStorage(BlockClaims* /*claims*/) { return 0; }
};
