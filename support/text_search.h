// Searching, comparing, splitting, trimming and number parsing of TextViews.
//
// Every routine walks whole characters (a multi-byte character is never
// matched in the middle; a set holds characters, not bytes). A byte that
// cannot begin a character counts as a character of one byte, and a
// character cut off by the view's end ends there: no routine reads outside
// the view it is given. Positions are byte offsets; TEXT_NOT_FOUND (-1) means
// none. A "character" argument points to one whole character in the call's
// encoding (its length comes from its lead unit). Case folding, where asked,
// maps ASCII 'A'-'Z' only, independent of the locale.
#pragma once
#include <cstdint>

#include "support/text_view.h"

// --- Views over NUL-terminated text ------------------------------------------------

// The view runs to (not including) the first zero byte, or for UTF-16 the
// first zero unit (two zero bytes at an even offset). For text the program
// itself terminated.
TextView* TextViewFromCString(TextView* out, const char* text, TextEncoding enc);
TextView* Utf8ViewFromCString(TextView* out, const char* text);
// The same within a fixed field of maxBytes (on-disk names, header strings):
// the scan never passes the field; without a terminator the view is the
// whole field (whole units for UTF-16).
TextView* TextViewFromField(TextView* out, const char* bytes, uint32_t maxBytes, TextEncoding enc);
TextView* Utf8ViewFromField(TextView* out, const char* bytes, uint32_t maxBytes);
// Convenience: the UTF-8 view of a NUL-terminated string.
inline TextView Utf8View(const char* text) {
  TextView v;
  Utf8ViewFromCString(&v, text);
  return v;
}

// --- Search cores -----------------------------------------------------------------------

// equal: first character equal to ch; else first that differs. -1 when a
// character equal to `stop` (may be null) comes first, or at the end.
int32_t TextSearchChar(const char* bytes, uint32_t length, const char* ch, bool equal, const char* stop,
                       TextEncoding enc);
// The same with the character and the stop character passed as words: a
// word holds the character's bytes in memory order, the first byte in its
// lowest eight bits (so 'b' in UTF-16LE is 0x0062, U+00E9 in UTF-8 0xA9C3).
// stop may be null. The Utf8 form fixes ENC_UTF8.
int32_t TextSearchCharWord(const char* bytes, uint32_t length, uint32_t ch, bool equal, const uint32_t* stop,
                           TextEncoding enc);
int32_t Utf8SearchCharWord(const char* bytes, uint32_t length, uint32_t ch, bool equal, const uint32_t* stop);
// inSet: first character in the set; else first not in it. -1 at stop or end.
int32_t TextSearchSet(const char* bytes, uint32_t length, TextView set, bool inSet, const char* stop,
                      TextEncoding enc);
// As TextSearchSet with a stop set (may be null): with `until` the search
// ends at the first character in the stop set, else at the first one not in
// it; *stopPos (may be null) gets that character's position, or -1.
int32_t TextSearchSetStop(const char* bytes, uint32_t length, TextView set, bool inSet, const TextView* stopSet,
                          bool until, int32_t* stopPos, TextEncoding enc);
int32_t TextSearchLastInSet(TextView v, TextView set, bool inSet, TextEncoding enc);
// True when the character (len bytes) equals one of the set's characters.
bool TextCharInSet(const char* c, uint32_t len, TextView set, TextEncoding enc);

// --- Search front ends ---------------------------------------------------------------------

int32_t TextFindChar(TextView v, const char* ch, TextEncoding enc);
int32_t Utf8FindChar(TextView v, const char* ch);
int32_t TextFindNotChar(TextView v, const char* ch, TextEncoding enc);
int32_t Utf8FindNotChar(TextView v, const char* ch);
int32_t TextFindLastChar(TextView v, const char* ch, TextEncoding enc);
int32_t Utf8FindLastChar(TextView v, const char* ch);
// First occurrence of pattern; 0 for an empty pattern.
int32_t TextFindSubstring(TextView v, TextView pattern, TextEncoding enc);
int32_t Utf8FindSubstring(TextView v, TextView pattern);
int32_t TextFindFirstOf(TextView v, TextView set, TextEncoding enc);
int32_t Utf8FindFirstOf(TextView v, TextView set);
int32_t TextFindFirstNotOf(TextView v, TextView set, TextEncoding enc);
int32_t Utf8FindFirstNotOf(TextView v, TextView set);
int32_t TextFindFirstOfUntil(TextView v, TextView set, TextView stopSet, TextEncoding enc);
int32_t Utf8FindFirstOfUntil(TextView v, TextView set, TextView stopSet);
int32_t TextFindFirstOfUntilPos(TextView v, TextView set, TextView stopSet, int32_t* stopPos, TextEncoding enc);
// In set, ending at the first character outside `whileSet`.
int32_t Utf8FindFirstOfWhile(TextView v, TextView set, TextView whileSet);
int32_t Utf8FindFirstNotOfUntil(TextView v, TextView set, TextView stopSet);
int32_t Utf8FindLastOf(TextView v, TextView set);
int32_t Utf8FindLastNotOf(TextView v, TextView set);
// The same with sets given as NUL-terminated UTF-8.
int32_t Utf8FindFirstOfCString(TextView v, const char* set);
int32_t Utf8FindFirstNotOfCString(TextView v, const char* set);
int32_t Utf8FindFirstOfUntilCString(TextView v, const char* set, const char* stopSet);
int32_t Utf8FindFirstOfWhileCString(TextView v, const char* set, const char* whileSet);
int32_t Utf8FindFirstNotOfUntilCString(TextView v, const char* set, const char* stopSet);
int32_t Utf8FindLastOfCString(TextView v, const char* set);
int32_t Utf8FindLastNotOfCString(TextView v, const char* set);

// --- Comparison front ends -------------------------------------------------------------------

int TextCompare(TextView a, TextView b, TextEncoding enc);
int Utf8Compare(TextView a, TextView b);
int TextCompareNoCase(TextView a, TextView b, TextEncoding enc);
int Utf8CompareNoCase(TextView a, TextView b);
// TextCompareN against NUL-terminated text in the same encoding.
int TextCompareNWithCString(TextView v, const char* text, uint32_t n, bool fold, TextEncoding enc);
int Utf8CompareNWithCString(TextView v, const char* text, uint32_t n, bool fold);
// True when the view's first character equals one of the set's characters.
bool TextCharIsOneOf(TextView v, TextView set, bool fold, TextEncoding enc);
bool TextCharEqualNoCase(const char* a, const char* b, TextEncoding enc);
bool Utf8CharEqualNoCase(const char* a, const char* b);

// --- Splitting and trimming --------------------------------------------------------------------
// Out views point into the input; any out pointer documented "may be null"
// can be null. An input view may be passed again as the tail.

void TextSplitAt(TextView v, uint32_t pos, TextView* head, TextView* tail);
// head = the text before the first CR, LF or CR LF; tail = after it. True
// when the tail is not empty. `tail` may be the input view itself.
bool TextSplitLine(TextView v, TextView* head, TextView* tail, TextEncoding enc);
bool Utf8SplitLine(TextView v, TextView* head, TextView* tail);
// head = up to and including the last separator, tail = after it; without a
// separator head is empty (at the start) and tail is the whole view.
void TextSplitAfterLast(TextView v, TextView* head, TextView* tail, const char* sep, TextEncoding enc);
void TextSplitDirectory(TextView path, TextView* dir, TextView* name, TextEncoding enc);
void TextSplitDirectoryBackslash(TextView path, TextView* dir, TextView* name, TextEncoding enc);
void Utf8SplitDirectory(TextView path, TextView* dir, TextView* name);
void Utf8SplitDirectoryBackslash(TextView path, TextView* dir, TextView* name);
// Directory (with its separator), base name and extension (after the file
// name's last '.'; empty at the name's end without one). Each may be null.
void TextSplitExtensionSep(TextView path, TextView* base, TextView* dir, TextView* ext, const char* sep,
                           TextEncoding enc);
void TextSplitExtension(TextView path, TextView* dir, TextView* base, TextView* ext, TextEncoding enc);
void TextSplitExtensionBackslash(TextView path, TextView* dir, TextView* base, TextView* ext, TextEncoding enc);
void Utf8SplitExtension(TextView path, TextView* dir, TextView* base, TextView* ext);
void Utf8SplitExtensionBackslash(TextView path, TextView* dir, TextView* base, TextView* ext);
// head = all but the last character; an empty view gives two empty views.
void TextSplitLastChar(TextView v, TextView* head, TextView* last, TextEncoding enc);
// Next blank-separated token, or a double-quoted one (quotes excluded).
// *end is set when only blanks remain. False for a stray or missing quote.
bool TextSplitQuotedToken(TextView v, TextView* token, TextView* rest, bool* end, TextEncoding enc);
// Strips leading and trailing blanks and tabs only.
void TextTrim(TextView v, TextView* out, TextEncoding enc);
void Utf8Trim(TextView v, TextView* out);

// --- Character classes and numbers ------------------------------------------------------------

// True and 0-9 for a one-character '0'-'9' (value may be null).
typedef bool (*DigitValueFn)(const char* c, uint32_t len, uint32_t* value);
extern const DigitValueFn DIGIT_VALUE_TABLE[TEXT_ENCODING_COUNT];
bool TextDigitValue(const char* c, uint32_t len, uint32_t* value, TextEncoding enc);
typedef bool (*AsciiLetterFn)(const char* c, uint32_t len);
extern const AsciiLetterFn ASCII_LETTER_TABLE[TEXT_ENCODING_COUNT];
bool TextIsAsciiLetter(const char* c, uint32_t len, TextEncoding enc);
// Decimal digits between optional blanks and tabs. False for an empty text,
// any other character, or a value that does not fit (no wrap-around).
bool TextParseUInt32(TextView v, uint32_t* out, TextEncoding enc);
bool Utf8ParseUInt32(TextView v, uint32_t* out);
bool TextParseUInt64(TextView v, uint64_t* out, TextEncoding enc);
bool Utf8ParseUInt64(TextView v, uint64_t* out);

// --- Path and name checks ---------------------------------------------------------------------

// A relative path with backslash separators and an optional drive prefix
// ("C:\"): no invalid-name character, no leading or doubled backslash.
bool TextIsValidPath(TextView v, TextEncoding enc);
bool Utf8IsValidPath(TextView v);
// None of / : , ; * ? " < > |. True for an empty view.
bool TextIsValidFileName(TextView v, TextEncoding enc);
bool Utf8IsValidFileName(TextView v);
// An ASCII letter, ':' and a backslash.
bool TextHasDrivePrefix(TextView v, TextEncoding enc);
bool TextStartsWithSlash(TextView v, TextEncoding enc);
bool Utf8StartsWithSlash(TextView v);
