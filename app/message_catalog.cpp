/*
 * Loads a numbered list of texts from a catalogue file beside the executable into the global
 * catalogue, and shows catalogue texts in toolkit message boxes. Load builds the file's path from
 * /proc/self/exe, LoadFile reads the whole file into memory, and LoadText parses it and swaps the
 * new array in only when parsing succeeds, so a failed load keeps the old texts. Each line becomes
 * one text, numbered from 0, with the two-character escapes "\n" and "\t" turned into a newline
 * and a tab. ShowCatalogMessage maps each box's buttons onto 0, 1 or 2.
 */
#include "app/message_catalog.h"

#include <new>
#include <unistd.h>
#include <vector>

#include "support/host_file.h"
#include "support/memory.h"
#include "support/text_buffer.h"
#include "support/text_search.h"

CMessageCatalog g_messageCatalog;

namespace {
const uint32_t PATH_BUFFER_SIZE = 4096;

// GetText returns a reference, so a bad number needs a string that outlives every call.
const FX::FXString& EmptyText() {
  static const FX::FXString empty;
  return empty;
}

// Builds the texts of a catalogue into a fresh array; *texts/*count on success.
int ParseCatalog(const char* bytes, uint32_t length, FX::FXString** texts, int* count) {
  int32_t nul = TEXT_NOT_FOUND;
  // The whole buffer is checked as UTF-8; only the bytes before the position found are parsed, or
  // all of them when nothing is found.
  if (!Utf8FindCharChecked(bytes, length, TextEmpty(), &nul)) return CATALOG_BAD_UTF8;
  TextView rest = MakeTextView(bytes, nul == TEXT_NOT_FOUND ? length : uint32_t(nul));

  try {
    const FX::FXString escapedLf("\\n"), lf("\n"), escapedTab("\\t"), tab("\t");
    std::vector<FX::FXString> lines;
    for (;;) {
      TextView line;
      bool more = Utf8SplitLine(rest, &line, &rest);
      lines.push_back(FX::FXString(line.data, FX::FXint(line.length)));
      ReplaceAll(lines.back(), escapedLf, lf);
      ReplaceAll(lines.back(), escapedTab, tab);
      if (!more) break;
    }
    // One empty text is added after the file's lines, so the count is one more than the number of
    // lines.
    lines.push_back(FX::FXString());
    // The count is stored in an int and must fit in one.
    if (lines.size() > size_t(INT32_MAX)) return CATALOG_NO_MEMORY;
    FX::FXString* out = new FX::FXString[lines.size()];
    for (size_t i = 0; i < lines.size(); ++i) out[i] = lines[i];
    *texts = out;
    *count = int(lines.size());
  } catch (...) {
    // Any throw, such as a failed allocation, becomes an error code and leaves *texts and *count
    // untouched.
    return CATALOG_EXCEPTION;
  }
  return CATALOG_OK;
}
}  // namespace

CMessageCatalog::CMessageCatalog() : texts_(nullptr), count_(0) {}

CMessageCatalog::~CMessageCatalog() { Clear(); }

void CMessageCatalog::Clear() {
  delete[] texts_;
  texts_ = nullptr;
  count_ = 0;
}

const FX::FXString& CMessageCatalog::GetText(int number) const {
  // Negative or past-the-end numbers give the shared empty text rather than failing.
  if (number < 0 || number >= count_) return EmptyText();
  return texts_[number];
}

void CMessageCatalog::Add(const FX::FXString& text) {
  // Every call copies the whole array into one a slot larger, so adding n texts costs on the order
  // of n squared copies.
  FX::FXString* grown = new FX::FXString[count_ + 1];
  for (int i = 0; i < count_; ++i) grown[i] = texts_[i];
  grown[count_] = text;
  delete[] texts_;
  texts_ = grown;
  ++count_;
}

int CMessageCatalog::LoadText(const char* bytes, uint32_t length) {
  FX::FXString* texts = nullptr;
  int count = 0;
  int rc = ParseCatalog(bytes, length, &texts, &count);
  if (rc != CATALOG_OK) return rc;
  // The old texts are released only after a successful parse.
  Clear();
  texts_ = texts;
  count_ = count;
  return CATALOG_OK;
}

int CMessageCatalog::LoadFile(const char* path) {
  FileHandle file = nullptr;
  if (!FileOpen(path, true, &file)) return CATALOG_CANNOT_OPEN;
  uint64_t size = 0;
  if (!GetFileSize64(file, &size)) {
    FileClose(file);
    return CATALOG_NO_SIZE;
  }
  // ReadAt moves at most 4 GiB - 1 at once; nothing near that is a catalogue.
  if (size >= UINT32_MAX) {
    FileClose(file);
    return CATALOG_NO_MEMORY;
  }
  char* contents = nullptr;
  // An empty file skips the allocation and is parsed as an empty text of length 0.
  if (size > 0) {
    contents = static_cast<char*>(MemAlloc(size_t(size)));
    if (!contents) {
      FileClose(file);
      return CATALOG_NO_MEMORY;
    }
    if (!ReadAt(file, 0, uint32_t(size), contents)) {
      MemFree(contents);
      FileClose(file);
      return CATALOG_CANNOT_READ;
    }
  }
  FileClose(file);
  int rc = LoadText(contents ? contents : "", uint32_t(size));
  MemFree(contents);
  return rc;
}

int CMessageCatalog::Load(const char* fileName) {
  char* path = static_cast<char*>(MemAlloc(PATH_BUFFER_SIZE));
  if (!path) return CATALOG_NO_PATH_MEMORY;
  // readlink writes no terminating NUL; n is the length of the link text.
  ssize_t n = readlink("/proc/self/exe", path, PATH_BUFFER_SIZE);
  // A link text that fills the whole buffer may have been cut.
  if (n <= 0 || size_t(n) >= PATH_BUFFER_SIZE) {
    MemFree(path);
    return CATALOG_CANNOT_OPEN;
  }
  TextView dir, name;
  Utf8SplitDirectory(MakeTextView(path, uint32_t(n)), &dir, &name);
  TextBuffer buffer;
  // The buffer reuses the same storage, keeps the directory part and appends fileName after it,
  // within the 4096 bytes.
  TextBufferInit(&buffer, path, dir.length, PATH_BUFFER_SIZE);
  if (!TextBufferAppend(&buffer, Utf8View(fileName)) || !Utf8BufferTerminate(&buffer)) {
    MemFree(path);
    return CATALOG_CANNOT_OPEN;
  }
  int rc = LoadFile(buffer.data);
  MemFree(path);
  return rc;
}

void ReplaceAll(FX::FXString& text, const FX::FXString& pattern, const FX::FXString& replacement) {
  if (pattern.empty()) return;
  FX::FXint pos = 0;
  while ((pos = text.find(pattern, pos)) >= 0) {
    text.replace(pos, pattern.length(), replacement);
    // Skipping past the inserted text keeps a replacement that holds the pattern from being
    // matched again: "a&b" with "&" to "&&" gives "a&&b" and stops.
    pos += replacement.length();
  }
}

FX::FXString ComposeCatalogMessage(int number, const FX::FXString* argument) {
  FX::FXString text = g_messageCatalog.GetText(number);
  if (argument) {
    // Only the first "%0" takes the argument; any later ones are shown as written.
    FX::FXint pos = text.find("%0");
    if (pos >= 0) text.replace(pos, 2, *argument);
  }
  return text;
}

int ShowCatalogMessage(FX::FXWindow* owner, int captionNumber, int textNumber, int kind,
                       const FX::FXString* argument) {
  FX::FXString message = ComposeCatalogMessage(textNumber, argument);
  // The box's label reads '&' as a hot-key mark; "&&" shows one '&'.
  ReplaceAll(message, "&", "&&");
  // It also ends its text at the first TAB (the rest becomes tip and help), and a
  // TAB is legal in the names of several file systems: show each as "\t".
  ReplaceAll(message, "\t", "\\t");
  const char* caption = g_messageCatalog.GetText(captionNumber).text();
  // The message goes in as the argument of a fixed "%s": a '%' in a catalogue text
  // or in a file name is shown, never interpreted.
  switch (kind) {
    case MSGBOX_YES_NO:
      // Yes gives 0; No, or closing the box, gives 1.
      return FX::FXMessageBox::question(owner, FX::MBOX_YES_NO, caption, "%s", message.text()) ==
                     FX::MBOX_CLICKED_YES
                 ? 0
                 : 1;
    case MSGBOX_ERROR:
      FX::FXMessageBox::error(owner, FX::MBOX_OK, caption, "%s", message.text());
      return 0;
    case MSGBOX_OK_CANCEL:
      return FX::FXMessageBox::question(owner, FX::MBOX_OK_CANCEL, caption, "%s", message.text()) ==
                     FX::MBOX_CLICKED_OK
                 ? 0
                 : 2;
    case MSGBOX_YES_NO_CANCEL: {
      FX::FXuint r = FX::FXMessageBox::question(owner, FX::MBOX_YES_NO_CANCEL, caption, "%s", message.text());
      if (r == FX::MBOX_CLICKED_YES) return 0;
      if (r == FX::MBOX_CLICKED_NO) return 1;
      // Cancel, or closing the box, gives 2.
      return 2;
    }
    case MSGBOX_INFORMATION:
    // An unknown kind is shown as an information box.
    default:
      FX::FXMessageBox::information(owner, FX::MBOX_OK, caption, "%s", message.text());
      return 0;
  }
}
