/*
 * Provides character-wise search, comparison, splitting, trimming, number parsing and path checks
 * over TextViews in 8-bit and UTF-16 encodings. Every walk advances by Step, which takes each
 * character's length from TextStepLength bounded by the bytes left. Characters are matched through
 * CharsEqual and InSet, which compare whole characters by length and bytes, with optional ASCII
 * folding. Two cores carry the search front ends: SearchChar for one character and
 * TextSearchSetStop for sets with a stop set, plus TextSearchLastInSet. The splitters turn found
 * positions into views into the input, and ParseDecimal, TextTrim and the digit and letter tables
 * serve the number and path checks.
 */
#include "support/text_search.h"

#include <cstring>

#include "support/text_unit.h"
#include "support/byte_order.h"

namespace {

bool IsWide(TextEncoding enc) { return enc == ENC_UTF16LE || enc == ENC_UTF16BE; }

// Length of a character the caller passes by pointer (a whole character).
uint32_t OwnCharLength(const char* c, TextEncoding enc) {
  // A zero length becomes 1, so a lone byte is still compared and searched as a one-byte
  // character.
  uint32_t n = TextCharLength(c, enc);
  return n ? n : 1;
}

// Walk step at pos: never 0 while bytes remain, never past the end.
uint32_t Step(const char* bytes, uint32_t length, uint32_t pos, TextEncoding enc) {
  return TextStepLength(bytes + pos, length - pos, enc);
}

// The one-character value of c for ASCII tests, or ~0 when c is not a single
// unit (one byte for 8-bit encodings, one unit of two for UTF-16).
uint32_t SingleUnit(const char* c, uint32_t len, TextEncoding enc) {
  // ~0u is the "not one unit" marker; it lies outside every byte and 16-bit unit value, so it
  // never equals an ASCII code.
  if (IsWide(enc)) return len == 2 ? LoadUnit(c, enc == ENC_UTF16LE) : ~0u;
  return len == 1 ? U8(c)[0] : ~0u;
}

bool CharsEqual(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold, TextEncoding enc) {
  // Characters of different lengths never match, folded or not.
  if (aLen != bLen) return false;
  if (std::memcmp(a, b, aLen) == 0) return true;
  if (!fold) return false;
  uint32_t x = SingleUnit(a, aLen, enc), y = SingleUnit(b, bLen, enc);
  // Both characters have one length and encoding, so when x is a single unit y is too; folding
  // then affects ASCII letters only, so 'A' matches 'a' while other pairs need equal bytes.
  return x != ~0u && FoldAscii(x) == FoldAscii(y);
}

bool InSet(const char* c, uint32_t len, TextView set, bool fold, TextEncoding enc) {
  // Steps through the set a character at a time, so a multi-byte entry is compared whole and never
  // by its single bytes.
  for (uint32_t pos = 0; pos < set.length;) {
    uint32_t n = Step(set.data, set.length, pos, enc);
    if (CharsEqual(c, len, set.data + pos, n, fold, enc)) return true;
    pos += n;
  }
  return false;
}

bool IsChar(const char* c, uint32_t len, char ascii, TextEncoding enc) {
  // A multi-unit character yields ~0u and never matches; casting through uint8_t keeps a byte
  // above 0x7F from sign-extending.
  return SingleUnit(c, len, enc) == uint32_t(uint8_t(ascii));
}

}  // namespace

// --- Views over NUL-terminated text ------------------------------------------------

TextView* TextViewFromField(TextView* out, const char* bytes, uint32_t maxBytes, TextEncoding enc) {
  uint32_t n = 0;
  if (IsWide(enc)) {
    // Rounding maxBytes down to even keeps bytes[n + 1] inside the field: for maxBytes 7 at most 6
    // bytes are scanned.
    uint32_t end = maxBytes & ~1u;
    while (n < end && (bytes[n] != 0 || bytes[n + 1] != 0)) n += 2;
  } else {
    while (n < maxBytes && bytes[n] != 0) ++n;
  }
  // length is in bytes and excludes the terminator; with no terminator in range it covers the
  // whole scanned field.
  out->data = bytes;
  out->length = n;
  return out;
}

TextView* Utf8ViewFromField(TextView* out, const char* bytes, uint32_t maxBytes) {
  return TextViewFromField(out, bytes, maxBytes, ENC_UTF8);
}

TextView* TextViewFromCString(TextView* out, const char* text, TextEncoding enc) {
  // The text is terminated, so the scan stops at its terminator; the bound
  // only keeps the length within 32 bits.
  return TextViewFromField(out, text, 0xFFFFFFFEu, enc);
}

TextView* Utf8ViewFromCString(TextView* out, const char* text) { return TextViewFromCString(out, text, ENC_UTF8); }

// --- Search cores -----------------------------------------------------------------------

// ch and stop are given with their lengths, so both stay within their texts.
static int32_t SearchChar(const char* bytes, uint32_t length, const char* ch, uint32_t chLen, bool equal,
                          const char* stop, uint32_t stopLen, TextEncoding enc) {
  for (uint32_t pos = 0; pos < length;) {
    uint32_t n = Step(bytes, length, pos, enc);
    const char* c = bytes + pos;
    bool match = CharsEqual(c, n, ch, chLen, false, enc);
    bool stops = stop && CharsEqual(c, n, stop, stopLen, false, enc);
    // In equal mode a match is tested before the stop, so a character equal to both ch and stop is
    // returned; in the other mode the stop wins, so reaching it ends the search even though it
    // differs from ch.
    if (equal) {
      if (match) return int32_t(pos);
      if (stops) return TEXT_NOT_FOUND;
    } else {
      if (stops) return TEXT_NOT_FOUND;
      if (!match) return int32_t(pos);
    }
    pos += n;
  }
  return TEXT_NOT_FOUND;
}

int32_t TextSearchChar(const char* bytes, uint32_t length, const char* ch, bool equal, const char* stop,
                       TextEncoding enc) {
  // The lengths of ch and stop come from their own lead units, so only that many bytes of each are
  // read.
  return SearchChar(bytes, length, ch, OwnCharLength(ch, enc), equal, stop, stop ? OwnCharLength(stop, enc) : 0,
                    enc);
}

int32_t TextSearchCharWord(const char* bytes, uint32_t length, uint32_t ch, bool equal, const uint32_t* stop,
                           TextEncoding enc) {
  // A character is at most four bytes long, so a word holds any of them.
  char chBytes[4];
  char stopBytes[4];
  // WriteLe32 stores the word low byte first, so chBytes holds the character's bytes in memory
  // order; stopBytes is filled and passed only when stop is given.
  WriteLe32(ch, chBytes);
  if (stop) WriteLe32(*stop, stopBytes);
  return TextSearchChar(bytes, length, chBytes, equal, stop ? stopBytes : nullptr, enc);
}

int32_t Utf8SearchCharWord(const char* bytes, uint32_t length, uint32_t ch, bool equal, const uint32_t* stop) {
  return TextSearchCharWord(bytes, length, ch, equal, stop, ENC_UTF8);
}

int32_t TextSearchSet(const char* bytes, uint32_t length, TextView set, bool inSet, const char* stop,
                      TextEncoding enc) {
  // The single stop character becomes a one-character stop set searched with until set.
  TextView stopSet = MakeTextView(stop, stop ? OwnCharLength(stop, enc) : 0);
  return TextSearchSetStop(bytes, length, set, inSet, stop ? &stopSet : nullptr, true, nullptr, enc);
}

int32_t TextSearchSetStop(const char* bytes, uint32_t length, TextView set, bool inSet, const TextView* stopSet,
                          bool until, int32_t* stopPos, TextEncoding enc) {
  // *stopPos stays -1 unless a stop character ends the search; running to the end leaves it -1.
  if (stopPos) *stopPos = TEXT_NOT_FOUND;
  for (uint32_t pos = 0; pos < length;) {
    uint32_t n = Step(bytes, length, pos, enc);
    const char* c = bytes + pos;
    bool match = InSet(c, n, set, false, enc) == inSet;
    bool stops = stopSet && InSet(c, n, *stopSet, false, enc) == until;
    // With inSet a character in both the set and the stop set is returned as a match; without
    // inSet the stop is tested first, so a stop character ends the search even when it is not in
    // the set.
    if (inSet && match) return int32_t(pos);
    if (stops) {
      if (stopPos) *stopPos = int32_t(pos);
      return TEXT_NOT_FOUND;
    }
    if (match) return int32_t(pos);
    pos += n;
  }
  return TEXT_NOT_FOUND;
}

int32_t TextSearchLastInSet(TextView v, TextView set, bool inSet, TextEncoding enc) {
  int32_t last = TEXT_NOT_FOUND;
  // Walks from the front so every tested position is a character start, keeping the last match;
  // the result is the start of the last whole character that qualifies.
  for (uint32_t pos = 0; pos < v.length;) {
    uint32_t n = Step(v.data, v.length, pos, enc);
    if (InSet(v.data + pos, n, set, false, enc) == inSet) last = int32_t(pos);
    pos += n;
  }
  return last;
}

bool TextCharInSet(const char* c, uint32_t len, TextView set, TextEncoding enc) {
  return InSet(c, len, set, false, enc);
}

// --- Search front ends ---------------------------------------------------------------------

int32_t TextFindChar(TextView v, const char* ch, TextEncoding enc) {
  return TextSearchChar(v.data, v.length, ch, true, nullptr, enc);
}
int32_t Utf8FindChar(TextView v, const char* ch) { return TextFindChar(v, ch, ENC_UTF8); }
int32_t TextFindNotChar(TextView v, const char* ch, TextEncoding enc) {
  return TextSearchChar(v.data, v.length, ch, false, nullptr, enc);
}
int32_t Utf8FindNotChar(TextView v, const char* ch) { return TextFindNotChar(v, ch, ENC_UTF8); }

int32_t TextFindLastChar(TextView v, const char* ch, TextEncoding enc) {
  // The one character becomes a set of one, so the last-match walk serves it.
  TextView set = MakeTextView(ch, OwnCharLength(ch, enc));
  return TextSearchLastInSet(v, set, true, enc);
}
int32_t Utf8FindLastChar(TextView v, const char* ch) { return TextFindLastChar(v, ch, ENC_UTF8); }

int32_t TextFindSubstring(TextView v, TextView pattern, TextEncoding enc) {
  if (pattern.length == 0) return 0;
  // Only the pattern's first character is searched for; each hit is then checked byte-wise against
  // the whole pattern, with no folding.
  uint32_t first = Step(pattern.data, pattern.length, 0, enc);
  uint32_t pos = 0;
  while (v.length - pos >= pattern.length) {
    int32_t hit = SearchChar(v.data + pos, v.length - pos, pattern.data, first, true, nullptr, 0, enc);
    if (hit < 0) return TEXT_NOT_FOUND;
    pos += uint32_t(hit);
    // A hit too close to the end cannot hold the whole pattern.
    if (v.length - pos < pattern.length) return TEXT_NOT_FOUND;
    if (std::memcmp(v.data + pos, pattern.data, pattern.length) == 0) return int32_t(pos);
    // Moves one character past a failed hit: for v "aab" and pattern "ab", the hit at 0 fails
    // ("aa"), the next at 1 matches and 1 is returned.
    pos += Step(v.data, v.length, pos, enc);
  }
  return TEXT_NOT_FOUND;
}
int32_t Utf8FindSubstring(TextView v, TextView pattern) { return TextFindSubstring(v, pattern, ENC_UTF8); }

int32_t TextFindFirstOf(TextView v, TextView set, TextEncoding enc) {
  return TextSearchSetStop(v.data, v.length, set, true, nullptr, true, nullptr, enc);
}
int32_t Utf8FindFirstOf(TextView v, TextView set) { return TextFindFirstOf(v, set, ENC_UTF8); }
int32_t TextFindFirstNotOf(TextView v, TextView set, TextEncoding enc) {
  return TextSearchSetStop(v.data, v.length, set, false, nullptr, true, nullptr, enc);
}
int32_t Utf8FindFirstNotOf(TextView v, TextView set) { return TextFindFirstNotOf(v, set, ENC_UTF8); }
int32_t TextFindFirstOfUntil(TextView v, TextView set, TextView stopSet, TextEncoding enc) {
  return TextSearchSetStop(v.data, v.length, set, true, &stopSet, true, nullptr, enc);
}
int32_t Utf8FindFirstOfUntil(TextView v, TextView set, TextView stopSet) {
  return TextFindFirstOfUntil(v, set, stopSet, ENC_UTF8);
}
int32_t TextFindFirstOfUntilPos(TextView v, TextView set, TextView stopSet, int32_t* stopPos, TextEncoding enc) {
  return TextSearchSetStop(v.data, v.length, set, true, &stopSet, true, stopPos, enc);
}
int32_t Utf8FindFirstOfWhile(TextView v, TextView set, TextView whileSet) {
  return TextSearchSetStop(v.data, v.length, set, true, &whileSet, false, nullptr, ENC_UTF8);
}
int32_t Utf8FindFirstNotOfUntil(TextView v, TextView set, TextView stopSet) {
  return TextSearchSetStop(v.data, v.length, set, false, &stopSet, true, nullptr, ENC_UTF8);
}
int32_t Utf8FindLastOf(TextView v, TextView set) { return TextSearchLastInSet(v, set, true, ENC_UTF8); }
int32_t Utf8FindLastNotOf(TextView v, TextView set) { return TextSearchLastInSet(v, set, false, ENC_UTF8); }

int32_t Utf8FindFirstOfCString(TextView v, const char* set) { return Utf8FindFirstOf(v, Utf8View(set)); }
int32_t Utf8FindFirstNotOfCString(TextView v, const char* set) { return Utf8FindFirstNotOf(v, Utf8View(set)); }
int32_t Utf8FindFirstOfUntilCString(TextView v, const char* set, const char* stopSet) {
  return Utf8FindFirstOfUntil(v, Utf8View(set), Utf8View(stopSet));
}
int32_t Utf8FindFirstOfWhileCString(TextView v, const char* set, const char* whileSet) {
  return Utf8FindFirstOfWhile(v, Utf8View(set), Utf8View(whileSet));
}
int32_t Utf8FindFirstNotOfUntilCString(TextView v, const char* set, const char* stopSet) {
  return Utf8FindFirstNotOfUntil(v, Utf8View(set), Utf8View(stopSet));
}
int32_t Utf8FindLastOfCString(TextView v, const char* set) { return Utf8FindLastOf(v, Utf8View(set)); }
int32_t Utf8FindLastNotOfCString(TextView v, const char* set) { return Utf8FindLastNotOf(v, Utf8View(set)); }

// --- Comparison front ends -------------------------------------------------------------------

int TextCompare(TextView a, TextView b, TextEncoding enc) { return TextCompareN(a, b, TEXT_WHOLE, false, enc); }
int Utf8Compare(TextView a, TextView b) { return TextCompare(a, b, ENC_UTF8); }
int TextCompareNoCase(TextView a, TextView b, TextEncoding enc) {
  return TextCompareN(a, b, TEXT_WHOLE, true, enc);
}
int Utf8CompareNoCase(TextView a, TextView b) { return TextCompareNoCase(a, b, ENC_UTF8); }

int TextCompareNWithCString(TextView v, const char* text, uint32_t n, bool fold, TextEncoding enc) {
  TextView t;
  // The C string is read in enc, so for UTF-16 it must end with a zero unit.
  TextViewFromCString(&t, text, enc);
  return TextCompareN(v, t, n, fold, enc);
}
int Utf8CompareNWithCString(TextView v, const char* text, uint32_t n, bool fold) {
  return TextCompareNWithCString(v, text, n, fold, ENC_UTF8);
}

bool TextCharIsOneOf(TextView v, TextView set, bool fold, TextEncoding enc) {
  if (v.length == 0) return false;
  // Only the first character of v, measured by Step, is tested, and fold is passed on, unlike the
  // search cores, which never fold.
  return InSet(v.data, Step(v.data, v.length, 0, enc), set, fold, enc);
}

bool TextCharEqualNoCase(const char* a, const char* b, TextEncoding enc) {
  return CharsEqual(a, OwnCharLength(a, enc), b, OwnCharLength(b, enc), true, enc);
}
bool Utf8CharEqualNoCase(const char* a, const char* b) { return TextCharEqualNoCase(a, b, ENC_UTF8); }

// --- Splitting and trimming --------------------------------------------------------------------

void TextSplitAt(TextView v, uint32_t pos, TextView* head, TextView* tail) {
  // Clamping keeps both views inside v; v is a copy, so writing *head first cannot change *tail
  // even when tail is the caller's input view.
  if (pos > v.length) pos = v.length;
  if (head) *head = MakeTextView(v.data, pos);
  if (tail) *tail = MakeTextView(v.data + pos, v.length - pos);
}

bool TextSplitLine(TextView v, TextView* head, TextView* tail, TextEncoding enc) {
  // A CR directly followed by LF is consumed as one break; a lone CR or LF counts as one
  // character.
  int32_t at = TextFindFirstOf(v, TextLineBreaks(enc), enc);
  if (at < 0) {
    *head = v;
    *tail = MakeTextView(v.data + v.length, 0);
    return false;
  }
  uint32_t pos = uint32_t(at);
  uint32_t n = Step(v.data, v.length, pos, enc);
  uint32_t after = pos + n;
  TextView cr = TextCr(enc), lf = TextLf(enc);
  // For "ab\r\ncd" the break is at 2, after becomes 4, head is "ab" and tail is "cd".
  if (CharsEqual(v.data + pos, n, cr.data, cr.length, false, enc) && after < v.length) {
    uint32_t m = Step(v.data, v.length, after, enc);
    if (CharsEqual(v.data + after, m, lf.data, lf.length, false, enc)) after += m;
  }
  *head = MakeTextView(v.data, pos);
  *tail = MakeTextView(v.data + after, v.length - after);
  // A break at the very end gives an empty tail and false, as with no break, though the head then
  // excludes the break.
  return tail->length != 0;
}

bool Utf8SplitLine(TextView v, TextView* head, TextView* tail) { return TextSplitLine(v, head, tail, ENC_UTF8); }

void TextSplitAfterLast(TextView v, TextView* head, TextView* tail, const char* sep, TextEncoding enc) {
  int32_t at = TextFindLastChar(v, sep, enc);
  uint32_t cut = 0;
  // The cut goes past the separator's own length, so head keeps it; with no separator the cut is
  // 0.
  if (at >= 0) cut = uint32_t(at) + Step(v.data, v.length, uint32_t(at), enc);
  TextSplitAt(v, cut, head, tail);
}

void TextSplitDirectory(TextView path, TextView* dir, TextView* name, TextEncoding enc) {
  TextSplitAfterLast(path, dir, name, TextSlash(enc).data, enc);
}
void TextSplitDirectoryBackslash(TextView path, TextView* dir, TextView* name, TextEncoding enc) {
  TextSplitAfterLast(path, dir, name, TextBackslash(enc).data, enc);
}
void Utf8SplitDirectory(TextView path, TextView* dir, TextView* name) {
  TextSplitDirectory(path, dir, name, ENC_UTF8);
}
void Utf8SplitDirectoryBackslash(TextView path, TextView* dir, TextView* name) {
  TextSplitDirectoryBackslash(path, dir, name, ENC_UTF8);
}

// Takes base before dir, unlike its wrappers (dir, base, ext), which swap them on the way in.
void TextSplitExtensionSep(TextView path, TextView* base, TextView* dir, TextView* ext, const char* sep,
                           TextEncoding enc) {
  TextView d, name;
  TextSplitAfterLast(path, &d, &name, sep, enc);
  if (dir) *dir = d;
  TextView dotSet = TextDot(enc);
  // The dot is sought only in the name after the last separator, so dots in directories never
  // start an extension: "a.tar.gz" gives base "a.tar" and ext "gz", and ".cfg" gives an empty
  // base.
  int32_t dot = TextSearchLastInSet(name, dotSet, true, enc);
  if (dot < 0) {
    if (base) *base = name;
    if (ext) *ext = MakeTextView(name.data + name.length, 0);
    return;
  }
  uint32_t after = uint32_t(dot) + Step(name.data, name.length, uint32_t(dot), enc);
  if (base) *base = MakeTextView(name.data, uint32_t(dot));
  if (ext) *ext = MakeTextView(name.data + after, name.length - after);
}

void TextSplitExtension(TextView path, TextView* dir, TextView* base, TextView* ext, TextEncoding enc) {
  TextSplitExtensionSep(path, base, dir, ext, TextSlash(enc).data, enc);
}
void TextSplitExtensionBackslash(TextView path, TextView* dir, TextView* base, TextView* ext, TextEncoding enc) {
  TextSplitExtensionSep(path, base, dir, ext, TextBackslash(enc).data, enc);
}
void Utf8SplitExtension(TextView path, TextView* dir, TextView* base, TextView* ext) {
  TextSplitExtension(path, dir, base, ext, ENC_UTF8);
}
void Utf8SplitExtensionBackslash(TextView path, TextView* dir, TextView* base, TextView* ext) {
  TextSplitExtensionBackslash(path, dir, base, ext, ENC_UTF8);
}

void TextSplitLastChar(TextView v, TextView* head, TextView* last, TextEncoding enc) {
  uint32_t start = 0;
  // Walks forward to find where the last character starts; for an empty view start stays 0 and
  // both views are empty at v.data.
  for (uint32_t pos = 0; pos < v.length;) {
    start = pos;
    pos += Step(v.data, v.length, pos, enc);
  }
  *head = MakeTextView(v.data, start);
  *last = MakeTextView(v.data + start, v.length - start);
}

bool TextSplitQuotedToken(TextView v, TextView* token, TextView* rest, bool* end, TextEncoding enc) {
  TextView blanks = TextBlanks(enc);
  int32_t first = TextFindFirstNotOf(v, blanks, enc);
  // Only blanks or nothing left: token and rest are empty at the end, *end is set and the result
  // is still true.
  if (first < 0) {
    *token = MakeTextView(v.data + v.length, 0);
    *rest = *token;
    *end = true;
    return true;
  }
  TextView s;
  TextSplitAt(v, uint32_t(first), nullptr, &s);
  uint32_t n = Step(s.data, s.length, 0, enc);
  static const char kQuote[] = {'"', 0, '"'};  // 8-bit, UTF-16LE at 0, UTF-16BE at 1
  TextView quote = IsWide(enc) ? MakeTextView(kQuote + (enc == ENC_UTF16LE ? 0 : 1), 2) : MakeTextView(kQuote, 1);
  if (CharsEqual(s.data, n, quote.data, quote.length, false, enc)) {
    TextView inner = MakeTextView(s.data + n, s.length - n);
    int32_t close = TextFindChar(inner, quote.data, enc);
    // An unclosed quote fails, leaving token, rest and *end untouched.
    if (close < 0) return false;
    *token = MakeTextView(inner.data, uint32_t(close));
    // rest starts right after the closing quote; blanks after it are skipped by the next call.
    uint32_t after = uint32_t(close) + quote.length;
    *rest = MakeTextView(inner.data + after, inner.length - after);
  } else {
    int32_t stopAt = TEXT_NOT_FOUND;
    // Searches for a quote with blanks as the stop set; a set match is tested before the stop, so
    // a quote before the first blank is found and the token refused, while stopAt gets the first
    // blank's position.
    int32_t q = TextSearchSetStop(s.data, s.length, quote, true, &blanks, true, &stopAt, enc);
    if (q >= 0) return false;  // a quote inside an unquoted token
    // Without a blank the token runs to the end and rest is empty.
    uint32_t len = stopAt < 0 ? s.length : uint32_t(stopAt);
    TextSplitAt(s, len, token, rest);
  }
  *end = false;
  return true;
}

void TextTrim(TextView v, TextView* out, TextEncoding enc) {
  TextView blanks = TextBlanks(enc);
  int32_t first = TextFindFirstNotOf(v, blanks, enc);
  // Empty or all-blank input gives an empty view at the start.
  if (first < 0) {
    *out = MakeTextView(v.data, 0);
    return;
  }
  int32_t last = TextSearchLastInSet(v, blanks, false, enc);
  // end is just past the last non-blank character, measured by Step, so a multi-byte character is
  // kept whole.
  uint32_t end = uint32_t(last) + Step(v.data, v.length, uint32_t(last), enc);
  *out = MakeTextView(v.data + first, end - uint32_t(first));
}

void Utf8Trim(TextView v, TextView* out) { TextTrim(v, out, ENC_UTF8); }

// --- Character classes and numbers ------------------------------------------------------------

static bool DigitValue8(const char* c, uint32_t len, uint32_t* value) {
  // Only a one-byte character can be a digit; a byte above 0x7F fails the range test whether char
  // is signed or not.
  if (len != 1 || c[0] < '0' || c[0] > '9') return false;
  if (value) *value = uint32_t(c[0] - '0');
  return true;
}
static bool DigitValueWide(const char* c, uint32_t len, uint32_t* value, TextEncoding enc) {
  if (len != 2) return false;
  uint32_t u = LoadUnit(c, enc == ENC_UTF16LE);
  if (u < '0' || u > '9') return false;
  if (value) *value = u - '0';
  return true;
}
static bool DigitValueLe(const char* c, uint32_t len, uint32_t* value) {
  return DigitValueWide(c, len, value, ENC_UTF16LE);
}
static bool DigitValueBe(const char* c, uint32_t len, uint32_t* value) {
  return DigitValueWide(c, len, value, ENC_UTF16BE);
}
// Indexed by TextEncoding, three 8-bit encodings first, then UTF-16LE and UTF-16BE; the entries
// must follow the enum's order.
const DigitValueFn DIGIT_VALUE_TABLE[TEXT_ENCODING_COUNT] = {DigitValue8, DigitValue8, DigitValue8, DigitValueLe,
                                                             DigitValueBe};

bool TextDigitValue(const char* c, uint32_t len, uint32_t* value, TextEncoding enc) {
  // An encoding outside the table's range gives false instead of an out-of-bounds call.
  return enc >= 0 && enc < TEXT_ENCODING_COUNT && DIGIT_VALUE_TABLE[enc](c, len, value);
}

static bool IsLetterValue(uint32_t u) { return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'); }
static bool AsciiLetter8(const char* c, uint32_t len) { return len == 1 && IsLetterValue(U8(c)[0]); }
static bool AsciiLetterLe(const char* c, uint32_t len) { return len == 2 && IsLetterValue(LoadUnitLe(c)); }
static bool AsciiLetterBe(const char* c, uint32_t len) { return len == 2 && IsLetterValue(LoadUnitBe(c)); }
// Same encoding order as DIGIT_VALUE_TABLE.
const AsciiLetterFn ASCII_LETTER_TABLE[TEXT_ENCODING_COUNT] = {AsciiLetter8, AsciiLetter8, AsciiLetter8,
                                                               AsciiLetterLe, AsciiLetterBe};

bool TextIsAsciiLetter(const char* c, uint32_t len, TextEncoding enc) {
  return enc >= 0 && enc < TEXT_ENCODING_COUNT && ASCII_LETTER_TABLE[enc](c, len);
}

static bool ParseDecimal(TextView v, uint64_t limit, uint64_t* out, TextEncoding enc) {
  TextView t;
  TextTrim(v, &t, enc);
  // Blanks around the digits are trimmed first; blanks between digits, a sign or any other
  // character fail.
  if (t.length == 0) return false;
  uint64_t value = 0;
  for (uint32_t pos = 0; pos < t.length;) {
    uint32_t n = Step(t.data, t.length, pos, enc);
    uint32_t digit;
    if (!TextDigitValue(t.data + pos, n, &digit, enc)) return false;
    // Checked before multiplying, so value never passes limit: with limit 4294967295 and value
    // 429496729, digit 5 gives 4294967290 / 10 = 429496729 and passes, while digit 6 gives
    // 429496728 and fails.
    if (value > (limit - digit) / 10) return false;  // would not fit
    value = value * 10 + digit;
    pos += n;
  }
  *out = value;
  return true;
}

bool TextParseUInt32(TextView v, uint32_t* out, TextEncoding enc) {
  uint64_t value;
  if (!ParseDecimal(v, 0xFFFFFFFFu, &value, enc)) return false;
  *out = uint32_t(value);
  return true;
}
bool Utf8ParseUInt32(TextView v, uint32_t* out) { return TextParseUInt32(v, out, ENC_UTF8); }
bool TextParseUInt64(TextView v, uint64_t* out, TextEncoding enc) {
  return ParseDecimal(v, UINT64_MAX, out, enc);
}
bool Utf8ParseUInt64(TextView v, uint64_t* out) { return TextParseUInt64(v, out, ENC_UTF8); }

// --- Path and name checks ---------------------------------------------------------------------

bool TextHasDrivePrefix(TextView v, TextEncoding enc) {
  // Each step is checked against the bytes left, so a view shorter than three characters fails
  // without reading past its end; p0 is 0 for an empty view.
  uint32_t p0 = Step(v.data, v.length, 0, enc);
  if (p0 == 0 || !TextIsAsciiLetter(v.data, p0, enc) || p0 >= v.length) return false;
  uint32_t p1 = Step(v.data, v.length, p0, enc);
  if (!IsChar(v.data + p0, p1, ':', enc) || p0 + p1 >= v.length) return false;
  uint32_t p2 = Step(v.data, v.length, p0 + p1, enc);
  return IsChar(v.data + p0 + p1, p2, '\\', enc);
}

bool TextIsValidPath(TextView v, TextEncoding enc) {
  if (v.length == 0) return true;
  uint32_t p0 = Step(v.data, v.length, 0, enc);
  // A letter followed by ':' must be a full drive prefix: "C:" alone and "C:x" fail, while "C:\"
  // passes with nothing left to check.
  if (TextIsAsciiLetter(v.data, p0, enc) && p0 < v.length) {
    uint32_t p1 = Step(v.data, v.length, p0, enc);
    if (IsChar(v.data + p0, p1, ':', enc)) {
      if (p0 + p1 >= v.length) return false;
      if (!TextHasDrivePrefix(v, enc)) return false;
      uint32_t p2 = Step(v.data, v.length, p0 + p1, enc);
      TextViewAdvance(&v, p0 + p1 + p2);
    }
  }
  if (v.length == 0) return true;
  // The rest is checked as one name, so a character of the invalid set anywhere fails it; then a
  // leading or doubled backslash fails.
  if (!TextIsValidFileName(v, enc)) return false;
  uint32_t n = Step(v.data, v.length, 0, enc);
  if (IsChar(v.data, n, '\\', enc)) return false;
  return TextFindSubstring(v, TextDoubleBackslash(enc), enc) < 0;
}

bool Utf8IsValidPath(TextView v) { return TextIsValidPath(v, ENC_UTF8); }

bool TextIsValidFileName(TextView v, TextEncoding enc) {
  return TextFindFirstOf(v, TextInvalidNameChars(enc), enc) < 0;
}
bool Utf8IsValidFileName(TextView v) { return TextIsValidFileName(v, ENC_UTF8); }

bool TextStartsWithSlash(TextView v, TextEncoding enc) {
  if (v.length == 0) return false;
  // Only '/' counts; a leading backslash does not.
  return IsChar(v.data, Step(v.data, v.length, 0, enc), '/', enc);
}
bool Utf8StartsWithSlash(TextView v) { return TextStartsWithSlash(v, ENC_UTF8); }
