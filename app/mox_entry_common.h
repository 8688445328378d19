// State and accessors that every file system's entry class keeps.
#pragma once
#include "app/mox_entry.h"

class CMoxEntryCommon : public CMoxEntry {
 public:
  const FX::FXString& GetName() const override { return name_; }
  FX::FXulong GetSize() const override { return size_; }
  FX::FXlong GetCreationTime() const override { return times_[0]; }
  FX::FXlong GetModificationTime() const override { return times_[1]; }
  FX::FXlong GetAccessTime() const override { return times_[2]; }
  const FX::FXString& GetAttributeText() const override { return attributeText_; }
  const FX::FXString& GetIdText() const override { return idText_; }
  int GetIndex() const override { return index_; }
  CMoxDirectory* GetSubDirectory() const override { return subDirectory_; }
  void SetSubDirectory(CMoxDirectory* d) { subDirectory_ = d; }

 protected:
  // "." and ".." are listed by several drivers but never shown.
  bool IsDotName() const { return name_ == "." || name_ == ".."; }

  FX::FXString name_;
  FX::FXulong size_ = 0;
  FX::FXlong times_[3] = {0, 0, 0};  // creation (ext2/XFS: change), modification, access
  int index_ = 0;
  CMoxDirectory* subDirectory_ = nullptr;  // not owned
  FX::FXString attributeText_;
  FX::FXString idText_;
};
