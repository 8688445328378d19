// The font file ".moxfont": one string in the toolkit's stream form, a 32-bit
// length in host byte order followed by that many bytes of font description.
#include <vector>

#include "app/mox_main.h"

namespace {
// Font descriptions are a face name and a few numbers; anything longer is damage.
const FX::FXint MAX_FONT_DESCRIPTION = 1024;
const FX::FXuval FONT_STREAM_BUFFER = 8192;

// Fonts made by this program; the widgets of a replaced main window may still
// point at one until they are gone, so none is freed before exit. The list itself
// is never destroyed either, so the fonts stay reachable to the very end.
std::vector<FX::FXFont*>& AdoptedFonts() {
  static std::vector<FX::FXFont*>* fonts = new std::vector<FX::FXFont*>;
  return *fonts;
}
}  // namespace

FX::FXString FontFilePath() { return FX::FXSystem::getHomeDirectory() + "/.moxfont"; }

bool ReadFontFile(const FX::FXString& path, FX::FXString* description) {
  FX::FXlong fileSize = FX::FXStat::size(path);
  FX::FXFileStream stream;
  if (!stream.open(path, FX::FXStreamLoad, FONT_STREAM_BUFFER)) return false;
  FX::FXint length = 0;
  stream >> length;
  // The length is outside input: check it before anything is allocated for it.
  if (stream.status() != FX::FXStreamOK || length <= 0 || length > MAX_FONT_DESCRIPTION ||
      FX::FXlong(sizeof length) + length > fileSize) {
    stream.close();
    return false;
  }
  FX::FXString text;
  text.length(length);
  stream.load(&text[0], FX::FXuval(length));
  bool ok = stream.status() == FX::FXStreamOK;
  stream.close();
  if (!ok) return false;
  *description = text;
  return true;
}

bool WriteFontFile(const FX::FXString& path, const FX::FXString& description) {
  FX::FXFileStream stream;
  if (!stream.open(path, FX::FXStreamSave, FONT_STREAM_BUFFER)) return false;
  stream << description;
  bool ok = stream.status() == FX::FXStreamOK;
  return stream.close() && ok;
}

void SetApplicationFont(FX::FXApp* app, FX::FXFont* font) {
  AdoptedFonts().push_back(font);
  app->setNormalFont(font);
}

void ApplySavedFont(FX::FXApp* app) {
  FX::FXString description;
  if (!ReadFontFile(FontFilePath(), &description)) return;
  SetApplicationFont(app, new FX::FXFont(app, description));
}
