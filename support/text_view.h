// Text encodings, the non-owning TextView record, constant texts and the
// per-encoding character tables that every text routine is built on.
#pragma once
#include <cstdint>

// Passed to every Text routine; the Utf8 forms fix ENC_UTF8.
typedef int32_t TextEncoding;
enum : int32_t {
  ENC_SHIFT_JIS = 0,
  ENC_EUC_JP = 1,
  ENC_UTF8 = 2,  // file names and texts are kept in UTF-8
  ENC_UTF16LE = 3,
  ENC_UTF16BE = 4,
};
const int TEXT_ENCODING_COUNT = 5;

// A byte range of text: not owning, not NUL-terminated. Positions inside a
// view are byte offsets; searches that find nothing return TEXT_NOT_FOUND.
struct TextView {
  const char* data;
  uint32_t length;
};
const int32_t TEXT_NOT_FOUND = -1;
// Passed as n to TextCompareN: compare the whole views.
const uint32_t TEXT_WHOLE = 0xFFFFFFFFu;

inline TextView MakeTextView(const void* data, uint32_t length) {
  TextView v;
  v.data = static_cast<const char*>(data);
  v.length = length;
  return v;
}

// --- View basics -------------------------------------------------------------

// For 8-bit encodings the view is the literal itself; for UTF-16 each byte is
// widened into `scratch` (2 * strlen bytes). Unknown encodings leave *out as is.
TextView* TextViewFromLiteral(TextView* out, void* scratch, const char* literal, TextEncoding enc);
void TextViewClear(TextView* v);
// Drops n bytes from the front / from the end (n must not exceed the length).
void TextViewAdvance(TextView* v, uint32_t n);
uint32_t TextViewShrink(TextView* v, uint32_t n);

// 16 zero bytes: the NUL character in every encoding.
const char* TextEmpty();
// The NUL character: one byte for encodings 0-2, two bytes otherwise.
TextView TextTerminator(TextEncoding enc);
// "." and ".." in the encoding's form (8-bit for 0-2, UTF-16LE for 3, else BE).
TextView TextDot(TextEncoding enc);
TextView TextDotDot(TextEncoding enc);

// Constant texts, one form per encoding family, picked by encoding.
TextView TextSlash(TextEncoding enc);
TextView TextBackslash(TextEncoding enc);
TextView TextColon(TextEncoding enc);
TextView TextDoubleSlash(TextEncoding enc);
TextView TextDoubleBackslash(TextEncoding enc);
// The ten characters invalid in file names: / : , ; * ? " < > |
TextView TextInvalidNameChars(TextEncoding enc);
TextView TextBlanks(TextEncoding enc);     // blank and tab
TextView TextLineBreaks(TextEncoding enc); // CR and LF
TextView TextCr(TextEncoding enc);
TextView TextLf(TextEncoding enc);

// --- Character tables ----------------------------------------------------------

// Byte length of a character from its lead unit alone; 0 for an invalid lead.
// Reads one byte (8-bit encodings) or one unit of two bytes (UTF-16).
typedef uint32_t (*CharLengthFn)(const char* c);
uint32_t SjisCharLength(const char* c);
uint32_t EucJpCharLength(const char* c);
uint32_t Utf8CharLength(const char* c);
uint32_t Utf16LeCharLength(const char* c);
uint32_t Utf16BeCharLength(const char* c);
extern const CharLengthFn CHAR_LENGTH_TABLE[TEXT_ENCODING_COUNT];

// True and the length when one whole well-formed character lies within the
// `available` bytes at c; false otherwise. Never reads beyond `available`.
typedef bool (*ValidCharLengthFn)(const char* c, uint32_t available, uint32_t* length);
bool SjisValidCharLength(const char* c, uint32_t available, uint32_t* length);
bool EucJpValidCharLength(const char* c, uint32_t available, uint32_t* length);
bool Utf8ValidCharLength(const char* c, uint32_t available, uint32_t* length);
bool Utf16LeValidCharLength(const char* c, uint32_t available, uint32_t* length);
bool Utf16BeValidCharLength(const char* c, uint32_t available, uint32_t* length);
extern const ValidCharLengthFn VALID_CHAR_LENGTH_TABLE[TEXT_ENCODING_COUNT];

// Compares character a (aLen bytes) with b (bLen bytes): -1, 0 or 1. Folding
// maps only ASCII 'A'-'Z' to 'a'-'z'. Reads only the given lengths.
typedef int (*CharCompareFn)(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold);
int CompareSjisChar(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold);
int CompareUtf8Char(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold);
int CompareUtf16LeChar(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold);
int CompareUtf16BeChar(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold);
extern const CharCompareFn CHAR_COMPARE_TABLE[TEXT_ENCODING_COUNT];

// Dispatchers. Encodings outside 0-4 give 0 / false.
uint32_t TextCharLength(const char* c, TextEncoding enc);
bool TextValidCharLength(const char* c, uint32_t available, uint32_t* length, TextEncoding enc);
// Length of the character at c, for walks: an invalid lead counts as one
// byte and a character that would run past `available` ends there. Never 0
// while available > 0. Reads at most one unit before checking `available`.
uint32_t TextStepLength(const char* c, uint32_t available, TextEncoding enc);

// Decodes a UTF-8 character of at most `available` bytes without validation
// (lead bits by the top bits, six bits from each further byte present).
uint32_t Utf8DecodeUnchecked(const char* c, uint32_t available);

// --- Whole-text checks -------------------------------------------------------------

bool TextIsValid(const char* bytes, uint32_t length, TextEncoding enc);
bool Utf8IsValid(const char* bytes, uint32_t length);
// Validates every character up to the first one equal to `ch` (no folding):
// true with its position (or TEXT_NOT_FOUND); false at an invalid character.
bool TextFindCharChecked(const char* bytes, uint32_t length, const char* ch, int32_t* pos, TextEncoding enc);
bool Utf8FindCharChecked(const char* bytes, uint32_t length, const char* ch, int32_t* pos);

// Compares at most n bytes of a and b (TEXT_WHOLE: the whole views), by code
// point for UTF-8/UTF-16, by length and bytes for Shift-JIS/EUC-JP; a proper
// prefix sorts first. -1, 0 or 1.
int TextCompareN(TextView a, TextView b, uint32_t n, bool fold, TextEncoding enc);
int Utf8CompareN(TextView a, TextView b, uint32_t n, bool fold);

// ASCII-only case folding, locale independent.
inline uint32_t FoldAscii(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
