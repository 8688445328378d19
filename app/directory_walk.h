// The directories one walk over a volume has entered, by their identity on the
// volume (record, inode, first cluster, folder ID).
//
// None of the file systems lets a directory have two parents, so reaching a
// directory a second time, below itself (a loop) or by another name, is a
// damaged layout. Without this, two names for each level of a chain of n
// directories make 2^n paths; refusing the second arrival keeps a walk's work
// and memory in step with the volume, not with its number of paths.
#pragma once
#include <unordered_set>

#include "app/mox_directory.h"

class DirectoryWalk {
 public:
  // True the first time the walk comes to dir; false when it was entered before.
  // A directory without a key holds nothing to reach twice and is always entered.
  bool Enter(const CMoxDirectory* dir) {
    return !dir->HasDirectoryKey() || entered_.insert(dir->GetDirectoryKey()).second;
  }

 private:
  std::unordered_set<FX::FXulong> entered_;
};
