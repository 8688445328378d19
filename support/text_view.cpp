/*
 * Answers character questions about byte texts in five encodings, each text seen through a
 * non-owning TextView. Per-encoding functions for lead length, validation and character comparison
 * sit in three tables indexed by the encoding value. The dispatchers and whole-text routines check
 * the encoding and then index those tables. Constant texts are kept in an 8-bit, a UTF-16LE and a
 * UTF-16BE form and picked by encoding. TextCompareN walks two views character by character
 * through the validation and comparison tables, and falls back to plain bytes once either side
 * stops being valid.
 */
#include "support/text_view.h"

#include <cstring>

#include "support/text_unit.h"

namespace {

// Every constant text in its three forms: 8-bit, UTF-16LE, UTF-16BE.
struct ConstText {
  // Index 0 holds the 8-bit form, 1 the UTF-16LE form and 2 the UTF-16BE form; Pick chooses among
  // them.
  TextView form[3];
};

// sizeof counts the literal's closing NUL, so subtracting one leaves just the written bytes,
// embedded NULs included: CT8(".\0") has length 2.
#define CT8(s) {s, sizeof(s) - 1}
// Zero bytes shared by the NUL views and TextEmpty; each NUL view takes one or two of them.
const char kZeros[16] = {};

const ConstText kDot = {{CT8("."), CT8(".\0"), CT8("\0.")}};
const ConstText kDotDot = {{CT8(".."), CT8(".\0.\0"), CT8("\0.\0.")}};
const ConstText kSlash = {{CT8("/"), CT8("/\0"), CT8("\0/")}};
const ConstText kBackslash = {{CT8("\\"), CT8("\\\0"), CT8("\0\\")}};
const ConstText kColon = {{CT8(":"), CT8(":\0"), CT8("\0:")}};
const ConstText kDoubleSlash = {{CT8("//"), CT8("/\0/\0"), CT8("\0/\0/")}};
const ConstText kDoubleBackslash = {{CT8("\\\\"), CT8("\\\0\\\0"), CT8("\0\\\0\\")}};
const ConstText kInvalidNameChars = {{CT8("/:,;*?\"<>|"),
                                      CT8("/\0:\0,\0;\0*\0?\0\"\0<\0>\0|\0"),
                                      CT8("\0/\0:\0,\0;\0*\0?\0\"\0<\0>\0|")}};
const ConstText kBlanks = {{CT8(" \t"), CT8(" \0\t\0"), CT8("\0 \0\t")}};
const ConstText kLineBreaks = {{CT8("\r\n"), CT8("\r\0\n\0"), CT8("\0\r\0\n")}};
const ConstText kCr = {{CT8("\r"), CT8("\r\0"), CT8("\0\r")}};
const ConstText kLf = {{CT8("\n"), CT8("\n\0"), CT8("\0\n")}};
const ConstText kNul = {{{kZeros, 1}, {kZeros, 2}, {kZeros, 2}}};
#undef CT8

// Encodings 0 to 2 get the 8-bit form and ENC_UTF16LE the little-endian form; every other value,
// including ones outside the known range, falls through to the big-endian form.
TextView Pick(const ConstText& t, TextEncoding enc) {
  if (enc >= ENC_SHIFT_JIS && enc <= ENC_UTF8) return t.form[0];
  return enc == ENC_UTF16LE ? t.form[1] : t.form[2];
}

// Bounds check used before any table is indexed by an encoding value.
bool IsKnown(TextEncoding enc) { return enc >= 0 && enc < TEXT_ENCODING_COUNT; }

}  // namespace

// --- View basics -------------------------------------------------------------

TextView* TextViewFromLiteral(TextView* out, void* scratch, const char* literal, TextEncoding enc) {
  if (!IsKnown(enc)) return out;
  uint32_t n = uint32_t(std::strlen(literal));
  // Known encodings up to ENC_UTF8 are 8-bit, so the view points at the literal itself and is
  // usable only while the literal is.
  if (enc <= ENC_UTF8) {
    out->data = literal;
    out->length = n;
    return out;
  }
  uint8_t* s = static_cast<uint8_t*>(scratch);
  // Each byte becomes a two-byte unit with a zero high byte: for ENC_UTF16LE "ab" becomes a,0,b,0
  // with length 4, for big-endian 0,a,0,b. No terminator is written.
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t c = uint8_t(literal[i]);
    s[2 * i + (enc == ENC_UTF16LE ? 0 : 1)] = c;
    s[2 * i + (enc == ENC_UTF16LE ? 1 : 0)] = 0;
  }
  out->data = static_cast<const char*>(scratch);
  out->length = 2 * n;
  return out;
}

void TextViewClear(TextView* v) {
  v->data = nullptr;
  v->length = 0;
}

// The caller must keep n within the current length; neither this nor TextViewShrink checks it.
void TextViewAdvance(TextView* v, uint32_t n) {
  v->data += n;
  v->length -= n;
}

uint32_t TextViewShrink(TextView* v, uint32_t n) {
  v->length -= n;
  return n;
}

const char* TextEmpty() { return kZeros; }
TextView TextTerminator(TextEncoding enc) { return Pick(kNul, enc); }
TextView TextDot(TextEncoding enc) { return Pick(kDot, enc); }
TextView TextDotDot(TextEncoding enc) { return Pick(kDotDot, enc); }
TextView TextSlash(TextEncoding enc) { return Pick(kSlash, enc); }
TextView TextBackslash(TextEncoding enc) { return Pick(kBackslash, enc); }
TextView TextColon(TextEncoding enc) { return Pick(kColon, enc); }
TextView TextDoubleSlash(TextEncoding enc) { return Pick(kDoubleSlash, enc); }
TextView TextDoubleBackslash(TextEncoding enc) { return Pick(kDoubleBackslash, enc); }
TextView TextInvalidNameChars(TextEncoding enc) { return Pick(kInvalidNameChars, enc); }
TextView TextBlanks(TextEncoding enc) { return Pick(kBlanks, enc); }
TextView TextLineBreaks(TextEncoding enc) { return Pick(kLineBreaks, enc); }
TextView TextCr(TextEncoding enc) { return Pick(kCr, enc); }
TextView TextLf(TextEncoding enc) { return Pick(kLf, enc); }

// --- Character lengths from the lead unit -----------------------------------------

uint32_t SjisCharLength(const char* c) {
  uint8_t b = U8(c)[0];
  if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) return 1;
  if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) return 2;
  // Only the bytes left out of both ranges get here: 0x80, 0xA0 and 0xFD-0xFF.
  return 0;
}

uint32_t EucJpCharLength(const char* c) {
  uint8_t b = U8(c)[0];
  if (b < 0x80) return 1;
  if ((b >= 0xA1 && b <= 0xFE) || b == 0x8E) return 2;
  if (b == 0x8F) return 3;
  // Bytes 0x80-0x8D, 0x90-0xA0 and 0xFF land here.
  return 0;
}

uint32_t Utf8CharLength(const char* c) {
  uint8_t b = U8(c)[0];
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  // Continuation bytes 0x80-0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5 and up give 0.
  return 0;
}

// A high surrogate announces a four-byte pair; any other unit, a low surrogate included, is one
// two-byte character.
static uint32_t Utf16LengthOfUnit(uint32_t u) { return (u >= 0xD800 && u <= 0xDBFF) ? 4 : 2; }
uint32_t Utf16LeCharLength(const char* c) { return Utf16LengthOfUnit(LoadUnitLe(c)); }
uint32_t Utf16BeCharLength(const char* c) { return Utf16LengthOfUnit(LoadUnitBe(c)); }

// Entries follow the enum order, so CHAR_LENGTH_TABLE[ENC_UTF8] is Utf8CharLength.
const CharLengthFn CHAR_LENGTH_TABLE[TEXT_ENCODING_COUNT] = {
    SjisCharLength, EucJpCharLength, Utf8CharLength, Utf16LeCharLength, Utf16BeCharLength};

// --- Validation of one character ----------------------------------------------------

bool SjisValidCharLength(const char* c, uint32_t available, uint32_t* length) {
  if (available == 0) return false;
  uint8_t b = U8(c)[0];
  if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) {
    *length = 1;
    return true;
  }
  // A lead outside both two-byte ranges, or a lead without its second byte, is invalid; the second
  // byte is read only once available is at least 2.
  if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) || available < 2) return false;
  uint8_t t = U8(c)[1];
  // Trail bytes are 0x40-0x7E or 0x80-0xFC, so 0x81 0x7F is rejected while 0x81 0x80 passes.
  if (!((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) return false;
  *length = 2;
  return true;
}

static bool InRange(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

bool EucJpValidCharLength(const char* c, uint32_t available, uint32_t* length) {
  if (available == 0) return false;
  const uint8_t* p = U8(c);
  uint32_t n;
  if (p[0] < 0x80) {
    n = 1;
  } else if (InRange(p[0], 0xA1, 0xFE)) {
    // Each branch checks available before reading further bytes, so no byte past the given range
    // is read.
    if (available < 2 || !InRange(p[1], 0xA1, 0xFE)) return false;
    n = 2;
  } else if (p[0] == 0x8E) {
    if (available < 2 || !InRange(p[1], 0xA1, 0xDF)) return false;
    n = 2;
  } else if (p[0] == 0x8F) {
    if (available < 3 || !InRange(p[1], 0xA1, 0xFE) || !InRange(p[2], 0xA1, 0xFE)) return false;
    n = 3;
  } else {
    return false;
  }
  *length = n;
  return true;
}

bool Utf8ValidCharLength(const char* c, uint32_t available, uint32_t* length) {
  if (available == 0) return false;
  const uint8_t* p = U8(c);
  uint8_t b = p[0];
  if (b < 0x80) {
    *length = 1;
    return true;
  }
  uint32_t n;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (InRange(b, 0xC2, 0xDF)) {
    n = 2;
  } else if (InRange(b, 0xE0, 0xEF)) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;        // no overlong forms
    else if (b == 0xED) hi = 0x9F;   // no surrogates
  } else if (InRange(b, 0xF0, 0xF4)) {
    n = 4;
    if (b == 0xF0) lo = 0x90;        // no overlong forms
    else if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    return false;
  }
  // The length check comes before every continuation read. With the narrowed range, E0 9F 80 fails
  // at its second byte while E0 A0 80 passes as a three-byte character.
  if (available < n) return false;
  if (!InRange(p[1], lo, hi)) return false;
  for (uint32_t i = 2; i < n; ++i)
    if (!InRange(p[i], 0x80, 0xBF)) return false;
  *length = n;
  return true;
}

static bool Utf16ValidCharLength(const char* c, uint32_t available, uint32_t* length,
                                 uint32_t (*load)(const char*)) {
  // Half a unit can never form a character.
  if (available < 2) return false;
  uint32_t u = load(c);
  if (u < 0xD800 || u > 0xDBFF) {
    *length = 2;  // a lone low surrogate counts as one character
    return true;
  }
  // A high surrogate needs a following low one, DC00-DFFF, inside the range; otherwise the pair is
  // invalid.
  if (available < 4) return false;
  uint32_t low = load(c + 2);
  if (low < 0xDC00 || low > 0xDFFF) return false;
  *length = 4;
  return true;
}

bool Utf16LeValidCharLength(const char* c, uint32_t available, uint32_t* length) {
  return Utf16ValidCharLength(c, available, length, LoadUnitLe);
}
bool Utf16BeValidCharLength(const char* c, uint32_t available, uint32_t* length) {
  return Utf16ValidCharLength(c, available, length, LoadUnitBe);
}

const ValidCharLengthFn VALID_CHAR_LENGTH_TABLE[TEXT_ENCODING_COUNT] = {
    SjisValidCharLength, EucJpValidCharLength, Utf8ValidCharLength, Utf16LeValidCharLength,
    Utf16BeValidCharLength};

// --- Comparison of two characters ---------------------------------------------------

static int Sign(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int CompareSjisChar(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold) {
  // Shorter characters sort first whatever their bytes, so any one-byte character precedes any
  // two-byte one.
  if (aLen != bLen) return aLen < bLen ? -1 : 1;
  if (aLen == 0) return 0;
  // Only single bytes are folded; multi-byte characters compare byte by byte, the first differing
  // byte deciding.
  if (aLen == 1) {
    uint32_t x = U8(a)[0], y = U8(b)[0];
    if (fold) {
      x = FoldAscii(x);
      y = FoldAscii(y);
    }
    return Sign(x, y);
  }
  for (uint32_t i = 0; i < aLen; ++i) {
    int s = Sign(U8(a)[i], U8(b)[i]);
    if (s) return s;
  }
  return 0;
}

uint32_t Utf8DecodeUnchecked(const char* c, uint32_t available) {
  if (available == 0) return 0;
  const uint8_t* p = U8(c);
  uint8_t lead = p[0];
  if (lead < 0x80) return lead;
  uint32_t n, cp;
  // The lead's top bits pick the length: 110xxxxx two bytes, 1110xxxx three, anything else four;
  // C3 A9 decodes to (0x03 << 6) | 0x29 = 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    cp = lead & 0x0F;
  } else {
    n = 4;
    cp = lead & 0x07;
  }
  // Bytes cut off by the end of the view contribute zero bits.
  for (uint32_t i = 1; i < n; ++i) cp = (cp << 6) | (i < available ? (p[i] & 0x3F) : 0);
  return cp;
}

int CompareUtf8Char(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold) {
  uint32_t x = Utf8DecodeUnchecked(a, aLen), y = Utf8DecodeUnchecked(b, bLen);
  if (fold) {
    x = FoldAscii(x);
    y = FoldAscii(y);
  }
  return Sign(x, y);
}

static uint32_t Utf16DecodeUnchecked(const char* c, uint32_t len, uint32_t (*load)(const char*)) {
  // With one byte only, the raw byte is the value; with none, 0.
  if (len < 2) return len ? U8(c)[0] : 0;
  uint32_t u = load(c);
  // A high surrogate with its following unit combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600. A high surrogate without room for a second unit is returned as itself.
  if (u >= 0xD800 && u <= 0xDBFF && len >= 4)
    return 0x10000 + ((u - 0xD800) << 10) + ((load(c + 2) - 0xDC00) & 0x3FF);
  return u;
}

static int CompareUtf16Char(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold,
                            uint32_t (*load)(const char*)) {
  uint32_t x = Utf16DecodeUnchecked(a, aLen, load), y = Utf16DecodeUnchecked(b, bLen, load);
  if (fold) {
    x = FoldAscii(x);
    y = FoldAscii(y);
  }
  return Sign(x, y);
}

int CompareUtf16LeChar(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold) {
  return CompareUtf16Char(a, aLen, b, bLen, fold, LoadUnitLe);
}
int CompareUtf16BeChar(const char* a, uint32_t aLen, const char* b, uint32_t bLen, bool fold) {
  return CompareUtf16Char(a, aLen, b, bLen, fold, LoadUnitBe);
}

// EUC-JP shares the Shift-JIS comparator, which orders by length and then by bytes without
// decoding.
const CharCompareFn CHAR_COMPARE_TABLE[TEXT_ENCODING_COUNT] = {
    CompareSjisChar, CompareSjisChar, CompareUtf8Char, CompareUtf16LeChar, CompareUtf16BeChar};

// --- Dispatchers ---------------------------------------------------------------------

uint32_t TextCharLength(const char* c, TextEncoding enc) {
  return IsKnown(enc) ? CHAR_LENGTH_TABLE[enc](c) : 0;
}

bool TextValidCharLength(const char* c, uint32_t available, uint32_t* length, TextEncoding enc) {
  return IsKnown(enc) && VALID_CHAR_LENGTH_TABLE[enc](c, available, length);
}

uint32_t TextStepLength(const char* c, uint32_t available, TextEncoding enc) {
  // An empty range is the only case that gives 0.
  if (available == 0) return 0;
  bool wide = enc == ENC_UTF16LE || enc == ENC_UTF16BE;
  if (wide && available < 2) return available;  // half a unit: not readable as one
  uint32_t n = TextCharLength(c, enc);
  // An invalid lead steps one byte so a walk over bad bytes still advances; a lead promising more
  // than remains is cut, so UTF-8 E3 with two bytes left steps 2.
  if (n == 0) return 1;
  return n > available ? available : n;
}

// --- Whole-text checks -------------------------------------------------------------------

bool TextIsValid(const char* bytes, uint32_t length, TextEncoding enc) {
  if (!IsKnown(enc)) return false;
  // An empty text is valid; otherwise each step uses the validated length, and the first bad
  // character ends the check.
  uint32_t pos = 0;
  while (pos < length) {
    uint32_t n;
    if (!VALID_CHAR_LENGTH_TABLE[enc](bytes + pos, length - pos, &n)) return false;
    pos += n;
  }
  return true;
}

bool Utf8IsValid(const char* bytes, uint32_t length) { return TextIsValid(bytes, length, ENC_UTF8); }

bool TextFindCharChecked(const char* bytes, uint32_t length, const char* ch, int32_t* pos,
                         TextEncoding enc) {
  if (!IsKnown(enc)) return false;
  // The target's length comes from its lead alone; an invalid lead gives 0, which no validated
  // character length equals, so nothing is found.
  uint32_t chLen = CHAR_LENGTH_TABLE[enc](ch);
  uint32_t at = 0;
  while (at < length) {
    uint32_t n;
    if (!VALID_CHAR_LENGTH_TABLE[enc](bytes + at, length - at, &n)) return false;
    if (n == chLen && std::memcmp(bytes + at, ch, n) == 0) {
      *pos = int32_t(at);
      return true;
    }
    at += n;
  }
  *pos = TEXT_NOT_FOUND;
  return true;
}

bool Utf8FindCharChecked(const char* bytes, uint32_t length, const char* ch, int32_t* pos) {
  return TextFindCharChecked(bytes, length, ch, pos, ENC_UTF8);
}

// --- Comparison of two texts -----------------------------------------------------------------

static uint32_t MinU32(uint32_t a, uint32_t b) { return a < b ? a : b; }

int TextCompareN(TextView a, TextView b, uint32_t n, bool fold, TextEncoding enc) {
  // An n of 0 makes any two views equal; an empty view sorts before a non-empty one, and two empty
  // ones are equal.
  if (n == 0) return 0;
  if (a.length == 0) return b.length == 0 ? 0 : -1;
  if (b.length == 0) return 1;
  if (!IsKnown(enc)) enc = ENC_UTF8;  // a total order still; bytes decide
  uint32_t pos = 0;
  for (;;) {
    uint32_t lenA, lenB;
    // The checks after each step keep pos below n and below both lengths, so these subtractions
    // stay positive and each validation sees only the bytes left within the limit.
    bool okA = VALID_CHAR_LENGTH_TABLE[enc](a.data + pos, MinU32(a.length, n) - pos, &lenA);
    bool okB = VALID_CHAR_LENGTH_TABLE[enc](b.data + pos, MinU32(b.length, n) - pos, &lenB);
    if (!okA || !okB) break;
    int s = CHAR_COMPARE_TABLE[enc](a.data + pos, lenA, b.data + pos, lenB, fold);
    if (s) return s;
    // A zero result means both characters have the same length, so one position serves both views:
    // the Shift-JIS comparator checks lengths first, and equal code points have equal UTF-8 or
    // UTF-16 lengths.
    pos += lenA;
    if (pos >= n) return 0;
    // Running out on one side first makes that side the prefix: "ab" against "abc" gives -1.
    if (pos >= a.length) return pos < b.length ? -1 : 0;
    if (pos >= b.length) return 1;
  }
  // Invalid text from here: bytes decide, without folding.
  for (;;) {
    // Example in UTF-8: "ab\xFF" against "ab\xFE" compares a and b as characters, then fails
    // validation at the third byte, where 0xFF above 0xFE gives 1.
    if (pos >= a.length) return pos < b.length ? -1 : 0;
    if (pos >= b.length) return 1;
    int s = Sign(U8(a.data)[pos], U8(b.data)[pos]);
    if (s) return s;
    // The widening keeps pos + 1 from wrapping to 0 before it is compared with n.
    if (uint64_t(pos) + 1 >= n) return 0;
    ++pos;
  }
}

int Utf8CompareN(TextView a, TextView b, uint32_t n, bool fold) {
  return TextCompareN(a, b, n, fold, ENC_UTF8);
}
