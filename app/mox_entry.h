// One listed name of a directory of a mounted volume.
#pragma once
#include <fox-1.6/fx.h>
#include <fox-1.6/FXArray.h>
#include <boost/shared_ptr.hpp>

class CMoxDirectory;

// The size column's texts when an entry shows no number.
extern const FX::FXString g_sizeTextDir;   // "<DIR>"
extern const FX::FXString g_sizeTextLink;  // "[LINK]"
extern const FX::FXString g_sizeTextNone;  // ""

class CMoxEntry {
 public:
  virtual ~CMoxEntry() {}
  virtual bool IsDirectory() const = 0;
  virtual bool IsVisible() const = 0;
  virtual const FX::FXString& GetName() const = 0;
  virtual FX::FXulong GetSize() const = 0;
  virtual bool HasSize() const = 0;
  virtual const FX::FXString& GetSizeText() const = 0;
  // Seconds since 1970-01-01 UTC, signed 64-bit: the file systems store dates
  // past 2038 (FAT up to 2107, ext4 up to 2446, NTFS far beyond).
  virtual FX::FXlong GetCreationTime() const = 0;
  virtual FX::FXlong GetModificationTime() const = 0;
  virtual FX::FXlong GetAccessTime() const = 0;
  virtual const FX::FXString& GetAttributeText() const = 0;
  virtual const FX::FXString& GetIdText() const = 0;
  virtual int GetIndex() const = 0;
  virtual CMoxDirectory* GetSubDirectory() const = 0;
};

typedef boost::shared_ptr<CMoxEntry> CMoxEntryPtr;
typedef FX::FXArray<CMoxEntryPtr> CMoxEntryArray;
