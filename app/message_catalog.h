// The numbered user-interface texts ("moxmsg.txt" beside the executable) and the
// message boxes whose caption and text are catalogue numbers.
#pragma once
#include <fox-1.6/fx.h>

#include <cstdint>

// Results of CMessageCatalog::Load / LoadFile / LoadText.
enum {
  CATALOG_OK = 0,
  CATALOG_CANNOT_OPEN = -1,  // also: "/proc/self/exe" unreadable, or the path does not fit
  CATALOG_NO_SIZE = -2,
  CATALOG_NO_MEMORY = -3,
  CATALOG_CANNOT_READ = -4,
  CATALOG_BAD_UTF8 = -5,
  CATALOG_EXCEPTION = -6,
  CATALOG_NO_PATH_MEMORY = -7,
};

class CMessageCatalog {
 public:
  CMessageCatalog();
  ~CMessageCatalog();

  // Loads fileName from the directory of the running executable.
  int Load(const char* fileName);
  // Loads the file at path (the catalogue file format: UTF-8 up to the first NUL,
  // one text per line, \n and \t escapes, one empty text appended).
  int LoadFile(const char* path);
  // Parses catalogue bytes. On success the catalogue holds exactly the parsed
  // texts; on failure it is left as it was.
  int LoadText(const char* bytes, uint32_t length);

  // Text n; the empty text for a number the loaded file does not provide.
  const FX::FXString& GetText(int number) const;
  int GetCount() const { return count_; }
  // Appends one text (the array grows by one element).
  void Add(const FX::FXString& text);
  void Clear();

 private:
  CMessageCatalog(const CMessageCatalog&);
  CMessageCatalog& operator=(const CMessageCatalog&);

  FX::FXString* texts_;
  int count_;
};

extern CMessageCatalog g_messageCatalog;

// Shorthand for g_messageCatalog.GetText(number).
inline const FX::FXString& CatalogText(int number) { return g_messageCatalog.GetText(number); }

// Replaces every occurrence of a non-empty pattern, left to right; the search goes
// on behind each inserted replacement, so the replacement is never rescanned.
void ReplaceAll(FX::FXString& text, const FX::FXString& pattern, const FX::FXString& replacement);

// Message-box kinds of ShowCatalogMessage.
enum {
  MSGBOX_INFORMATION = 0,   // OK; result 0
  MSGBOX_YES_NO = 1,        // 0 for Yes, 1 otherwise
  MSGBOX_ERROR = 2,         // OK; result 0
  MSGBOX_OK_CANCEL = 3,     // 0 for OK, 2 otherwise
  MSGBOX_YES_NO_CANCEL = 4  // 0 Yes, 1 No, 2 otherwise
};

// Catalogue text `number` with its first "%0" replaced by argument (when given).
FX::FXString ComposeCatalogMessage(int number, const FX::FXString* argument);

// A modal box over owner: caption and text are catalogue numbers, the argument
// replaces the first "%0" of the text. Both are shown literally (never used as a
// format). GUI thread only.
int ShowCatalogMessage(FX::FXWindow* owner, int captionNumber, int textNumber, int kind,
                       const FX::FXString* argument);
