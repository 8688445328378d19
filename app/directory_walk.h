// The directories one walk over a volume has entered, by their identity on the
// volume (record, inode, first cluster, folder ID), and the directory storage
// (clusters, blocks) of those it has listed.
//
// None of the file systems lets a directory have two parents, so reaching a
// directory a second time, below itself (a loop) or by another name, is a
// damaged layout. Without this, two names for each level of a chain of n
// directories make 2^n paths; refusing the second arrival keeps a walk's work
// and memory in step with the volume, not with its number of paths.
//
// Nor does any writer let two directories own one cluster or block: on a sound
// volume the directory storage of all folders together is never more than the
// volume holds. Distinct folders that name the same storage would each list
// its names again, so a walk refuses a folder whose storage another folder of
// the walk has claimed, before it is listed.
#pragma once
#include <unordered_set>

#include "app/mox_directory.h"
#include "fs/block_claims.h"
#include "image/error_code.h"

class DirectoryWalk {
 public:
  DirectoryWalk() : claims_() {}
  ~DirectoryWalk() { BlockClaimsFree(&claims_); }
  DirectoryWalk(const DirectoryWalk&) = delete;
  DirectoryWalk& operator=(const DirectoryWalk&) = delete;

  // True the first time the walk comes to dir; false when it was entered before.
  // A directory without a key holds nothing to reach twice and is always entered.
  bool Enter(const CMoxDirectory* dir) {
    return !dir->HasDirectoryKey() || entered_.insert(dir->GetDirectoryKey()).second;
  }

  // Enters dir (ERR_BAD_LAYOUT when it was entered before) and claims its
  // storage for the walk (the driver's damage code when another directory of
  // the walk claimed some of it): what a walk does before it lists dir.
  int Admit(CMoxDirectory* dir) {
    if (!Enter(dir)) return ERR_BAD_LAYOUT;
    return dir->HasDirectoryKey() ? dir->ClaimStorage(&claims_) : 0;
  }

 private:
  std::unordered_set<FX::FXulong> entered_;
  BlockClaims claims_;  // the storage of the directories admitted
};
