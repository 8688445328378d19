// Shift-JIS and EUC-JP conversions through JIS X 0201, 0208 and 0212.
//
// Shift-JIS: bytes below 0x80 and 0xA1-0xDF (half-width katakana) are JIS X
// 0201; leads 0x81-0x9F and 0xE0-0xEF with a trail 0x40-0x7E or 0x80-0xFC
// fold two JIS X 0208 rows into one lead. EUC-JP: bytes below 0x80; JIS X
// 0208 row and cell each + 0x80; 0x8E and a katakana byte; 0x8F and a JIS X
// 0212 row and cell each + 0x80.
//
// Every source character is validated (whole, in range, inside the bytes
// available) before it is mapped, so a cut-off or malformed character fails
// the conversion instead of being read past or taken for another one. Every
// whole-text conversion runs through ConvertTextByChar, which appends only
// whole characters and restores the buffer's length on failure.
#include "support/jis_convert.h"
#include "support/jis_tables.h"
#include "support/text_convert.h"
#include "support/text_unit.h"

namespace {

bool InJisRange(uint32_t v) { return v >= JIS_FIRST && v <= JIS_LAST; }

uint32_t ForwardLookup(const uint16_t* table, uint32_t code) {
  uint32_t row = code >> 8, cell = code & 0xFF;
  if (code > 0xFFFF || !InJisRange(row) || !InJisRange(cell)) return 0;
  return table[(row - JIS_FIRST) * 94 + (cell - JIS_FIRST)];
}

uint32_t ReverseLookup(const uint16_t* const* pages, uint32_t cp) {
  if (cp > 0xFFFF) return 0;
  const uint16_t* page = pages[cp >> 8];
  return page ? page[cp & 0xFF] : 0;
}

bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// The callbacks may be asked to count only (out null): write into scratch.
char* Target(char* out, char* scratch) { return out ? out : scratch; }

// Shift-JIS or EUC-JP character -> one UTF-16 unit in the given order.
int32_t ToUtf16Char(int32_t (*decode)(const char*, uint32_t, uint32_t*), bool le, const char* src,
                    uint32_t available, char* out, uint32_t* outLen) {
  uint32_t cp;
  int32_t n = decode(src, available, &cp);
  if (n < 0) return -1;
  char scratch[2];
  StoreUnit(Target(out, scratch), cp, le);
  *outLen = 2;
  return n;
}

// One UTF-16 unit (a BMP code point; a surrogate is unmapped) -> Shift-JIS or EUC-JP.
int32_t FromUtf16Char(int32_t (*encode)(uint32_t, char*), bool le, const char* src, uint32_t available,
                      char* out, uint32_t* outLen) {
  if (available < 2) return -1;
  uint32_t u = LoadUnit(src, le);
  if (IsSurrogate(u)) return -1;
  char scratch[4];
  int32_t n = encode(u, Target(out, scratch));
  if (n < 0) return -1;
  *outLen = uint32_t(n);
  return 2;
}

int32_t SjisToUtf16LeChar(const char* s, uint32_t a, char* o, uint32_t* l) {
  return ToUtf16Char(SjisToUnicodeChar, true, s, a, o, l);
}
int32_t SjisToUtf16BeChar(const char* s, uint32_t a, char* o, uint32_t* l) {
  return ToUtf16Char(SjisToUnicodeChar, false, s, a, o, l);
}
int32_t EucJpToUtf16LeChar(const char* s, uint32_t a, char* o, uint32_t* l) {
  return ToUtf16Char(EucJpToUnicodeChar, true, s, a, o, l);
}
int32_t EucJpToUtf16BeChar(const char* s, uint32_t a, char* o, uint32_t* l) {
  return ToUtf16Char(EucJpToUnicodeChar, false, s, a, o, l);
}
int32_t Utf16LeToSjisChar(const char* s, uint32_t a, char* o, uint32_t* l) {
  return FromUtf16Char(UnicodeToSjisChar, true, s, a, o, l);
}
int32_t Utf16BeToSjisChar(const char* s, uint32_t a, char* o, uint32_t* l) {
  return FromUtf16Char(UnicodeToSjisChar, false, s, a, o, l);
}
int32_t Utf16LeToEucJpChar(const char* s, uint32_t a, char* o, uint32_t* l) {
  return FromUtf16Char(UnicodeToEucJpChar, true, s, a, o, l);
}
int32_t Utf16BeToEucJpChar(const char* s, uint32_t a, char* o, uint32_t* l) {
  return FromUtf16Char(UnicodeToEucJpChar, false, s, a, o, l);
}

// A trailing odd byte of UTF-16 is not a unit: it is left out, as in the
// other UTF-16 conversions.
TextView WholeUnits(TextView v) { return MakeTextView(v.data, v.length & ~1u); }

}  // namespace

// --- Character sets ----------------------------------------------------------------------

uint32_t JisX0208ToUnicode(uint32_t code) { return ForwardLookup(JIS_X0208_TO_UNICODE, code); }
uint32_t JisX0212ToUnicode(uint32_t code) { return ForwardLookup(JIS_X0212_TO_UNICODE, code); }
uint32_t UnicodeToJisX0208(uint32_t cp) { return ReverseLookup(UNICODE_TO_JIS_X0208_PAGES, cp); }
uint32_t UnicodeToJisX0212(uint32_t cp) { return ReverseLookup(UNICODE_TO_JIS_X0212_PAGES, cp); }

uint32_t SjisToJisCode(uint32_t lead, uint32_t trail) {
  // Trails 0x40-0x7E and 0x80-0xFC: 188 cells, the two rows of one lead.
  if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC))) return 0;
  uint32_t t = trail - 0x40 - (trail >= 0x80 ? 1 : 0);
  uint32_t q = t / 94;
  uint32_t cell = t % 94 + 0x21;
  uint32_t row;
  if (lead >= 0x81 && lead <= 0x9F)
    row = 2 * (lead - 0x81) + 0x21 + q;
  else if (lead >= 0xE0 && lead <= 0xEF)
    row = 2 * (lead - 0xE0) + 0x5F + q;
  else
    return 0;  // 0xF0-0xFC would give rows past 0x7E
  return (row << 8) | cell;
}

bool JisCodeToSjis(uint32_t code, uint8_t* lead, uint8_t* trail) {
  uint32_t row = code >> 8, cell = code & 0xFF;
  if (code > 0xFFFF || !InJisRange(row) || !InJisRange(cell)) return false;
  uint32_t r = row - 0x21;
  uint32_t l = r / 2 + 0x81;
  if (l > 0x9F) l += 0x40;
  uint32_t t = cell + 0x1F + ((r & 1) ? 0x5E : 0);
  if (t >= 0x7F) ++t;
  *lead = uint8_t(l);
  *trail = uint8_t(t);
  return true;
}

// --- One character -------------------------------------------------------------------------

int32_t SjisToUnicodeChar(const char* c, uint32_t available, uint32_t* cp) {
  uint32_t len;
  if (!SjisValidCharLength(c, available, &len)) return -1;
  const uint8_t* p = U8(c);
  if (len == 1) {
    *cp = JisX0201ToUnicode(p[0]);  // every valid single byte maps; NUL is U+0000
    return 1;
  }
  uint32_t v = JisX0208ToUnicode(SjisToJisCode(p[0], p[1]));
  if (v == 0) return -1;
  *cp = v;
  return 2;
}

int32_t EucJpToUnicodeChar(const char* c, uint32_t available, uint32_t* cp) {
  uint32_t len;
  if (!EucJpValidCharLength(c, available, &len)) return -1;
  const uint8_t* p = U8(c);
  uint32_t v;
  if (p[0] < 0x80) {
    *cp = p[0];
    return 1;
  }
  if (p[0] == 0x8E)
    v = JisX0201ToUnicode(p[1]);
  else if (p[0] == 0x8F)
    v = JisX0212ToUnicode(((p[1] - 0x80u) << 8) | (p[2] - 0x80u));
  else
    v = JisX0208ToUnicode(((p[0] - 0x80u) << 8) | (p[1] - 0x80u));
  if (v == 0) return -1;
  *cp = v;
  return int32_t(len);
}

int32_t UnicodeToSjisChar(uint32_t cp, char* out) {
  char scratch[2];
  char* o = Target(out, scratch);
  if (cp == 0) {
    o[0] = 0;
    return 1;
  }
  if (cp > 0xFFFF) return -1;
  if (uint32_t b = UnicodeToJisX0201(cp)) {
    o[0] = char(b);
    return 1;
  }
  uint8_t lead, trail;
  if (!JisCodeToSjis(UnicodeToJisX0208(cp), &lead, &trail)) return -1;
  o[0] = char(lead);
  o[1] = char(trail);
  return 2;
}

int32_t UnicodeToEucJpChar(uint32_t cp, char* out) {
  char scratch[3];
  char* o = Target(out, scratch);
  if (cp == 0) {
    o[0] = 0;
    return 1;
  }
  if (cp > 0xFFFF) return -1;
  if (uint32_t b = UnicodeToJisX0201(cp)) {
    if (b < 0x80) {
      o[0] = char(b);
      return 1;
    }
    o[0] = char(0x8E);
    o[1] = char(b);
    return 2;
  }
  if (uint32_t code = UnicodeToJisX0208(cp)) {
    o[0] = char((code >> 8) | 0x80);
    o[1] = char((code & 0xFF) | 0x80);
    return 2;
  }
  if (uint32_t code = UnicodeToJisX0212(cp)) {
    o[0] = char(0x8F);
    o[1] = char((code >> 8) | 0x80);
    o[2] = char((code & 0xFF) | 0x80);
    return 3;
  }
  return -1;
}

// Shift-JIS and EUC-JP share JIS X 0208 code for code, so these two convert
// by arithmetic alone: a code that the table leaves unmapped keeps its
// position (user-defined rows included).
int32_t SjisToEucJpChar(const char* src, uint32_t available, char* out, uint32_t* outLen) {
  uint32_t len;
  if (!SjisValidCharLength(src, available, &len)) return -1;
  char scratch[2];
  char* o = Target(out, scratch);
  const uint8_t* p = U8(src);
  if (len == 1) {
    if (p[0] >= 0xA1) {  // half-width katakana
      o[0] = char(0x8E);
      o[1] = char(p[0]);
      *outLen = 2;
    } else {
      o[0] = char(p[0]);
      *outLen = 1;
    }
    return 1;
  }
  uint32_t code = SjisToJisCode(p[0], p[1]);
  if (code == 0) return -1;  // leads 0xF0-0xFC have no JIS X 0208 row
  o[0] = char((code >> 8) | 0x80);
  o[1] = char((code & 0xFF) | 0x80);
  *outLen = 2;
  return 2;
}

int32_t EucJpToSjisChar(const char* src, uint32_t available, char* out, uint32_t* outLen) {
  uint32_t len;
  if (!EucJpValidCharLength(src, available, &len)) return -1;
  char scratch[2];
  char* o = Target(out, scratch);
  const uint8_t* p = U8(src);
  if (p[0] < 0x80) {
    o[0] = char(p[0]);
    *outLen = 1;
    return 1;
  }
  if (p[0] == 0x8E) {  // half-width katakana: the byte alone
    o[0] = char(p[1]);
    *outLen = 1;
    return 2;
  }
  if (p[0] == 0x8F) return -1;  // JIS X 0212 has no place in Shift-JIS
  uint8_t lead, trail;
  if (!JisCodeToSjis(((p[0] - 0x80u) << 8) | (p[1] - 0x80u), &lead, &trail)) return -1;
  o[0] = char(lead);
  o[1] = char(trail);
  *outLen = 2;
  return 2;
}

static int32_t FromUtf8Char(int32_t (*encode)(uint32_t, char*), const char* src, uint32_t available, char* out,
                            uint32_t* outLen) {
  uint32_t cp;
  int32_t n = Utf8DecodeChar(src, available, &cp);
  if (n < 0 || cp >= 0x10000) return -1;
  int32_t m = encode(cp, out);
  if (m < 0) return -1;
  *outLen = uint32_t(m);
  return n;
}

static int32_t ToUtf8Char(int32_t (*decode)(const char*, uint32_t, uint32_t*), const char* src, uint32_t available,
                          char* out, uint32_t* outLen) {
  uint32_t cp;
  int32_t n = decode(src, available, &cp);
  if (n < 0) return -1;
  *outLen = uint32_t(Utf8EncodeChar(cp, out));  // a BMP code point: 1 to 3 bytes
  return n;
}

int32_t Utf8ToSjisChar(const char* src, uint32_t available, char* out, uint32_t* outLen) {
  return FromUtf8Char(UnicodeToSjisChar, src, available, out, outLen);
}
int32_t Utf8ToEucJpChar(const char* src, uint32_t available, char* out, uint32_t* outLen) {
  return FromUtf8Char(UnicodeToEucJpChar, src, available, out, outLen);
}
int32_t SjisToUtf8Char(const char* src, uint32_t available, char* out, uint32_t* outLen) {
  return ToUtf8Char(SjisToUnicodeChar, src, available, out, outLen);
}
int32_t EucJpToUtf8Char(const char* src, uint32_t available, char* out, uint32_t* outLen) {
  return ToUtf8Char(EucJpToUnicodeChar, src, available, out, outLen);
}

// --- Whole texts -------------------------------------------------------------------------

int32_t SjisToUtf16(TextView src, TextBuffer* out, bool littleEndian) {
  return ConvertTextByChar(src, littleEndian ? SjisToUtf16LeChar : SjisToUtf16BeChar, out);
}
int32_t EucJpToUtf16(TextView src, TextBuffer* out, bool littleEndian) {
  return ConvertTextByChar(src, littleEndian ? EucJpToUtf16LeChar : EucJpToUtf16BeChar, out);
}
int32_t Utf16ToSjis(TextView src, TextBuffer* out, bool srcLittleEndian) {
  return ConvertTextByChar(WholeUnits(src), srcLittleEndian ? Utf16LeToSjisChar : Utf16BeToSjisChar, out);
}
int32_t Utf16ToEucJp(TextView src, TextBuffer* out, bool srcLittleEndian) {
  return ConvertTextByChar(WholeUnits(src), srcLittleEndian ? Utf16LeToEucJpChar : Utf16BeToEucJpChar, out);
}
int32_t Utf8ToSjis(TextView src, TextBuffer* out) { return ConvertTextByChar(src, Utf8ToSjisChar, out); }
int32_t Utf8ToEucJp(TextView src, TextBuffer* out) { return ConvertTextByChar(src, Utf8ToEucJpChar, out); }
int32_t SjisToUtf8(TextView src, TextBuffer* out) { return ConvertTextByChar(src, SjisToUtf8Char, out); }
int32_t EucJpToUtf8(TextView src, TextBuffer* out) { return ConvertTextByChar(src, EucJpToUtf8Char, out); }
int32_t SjisToEucJp(TextView src, TextBuffer* out) { return ConvertTextByChar(src, SjisToEucJpChar, out); }
int32_t EucJpToSjis(TextView src, TextBuffer* out) { return ConvertTextByChar(src, EucJpToSjisChar, out); }

int32_t SjisToUtf16Le(TextView src, TextBuffer* out) { return SjisToUtf16(src, out, true); }
int32_t SjisToUtf16Be(TextView src, TextBuffer* out) { return SjisToUtf16(src, out, false); }
int32_t EucJpToUtf16Le(TextView src, TextBuffer* out) { return EucJpToUtf16(src, out, true); }
int32_t EucJpToUtf16Be(TextView src, TextBuffer* out) { return EucJpToUtf16(src, out, false); }
int32_t Utf16LeToSjis(TextView src, TextBuffer* out) { return Utf16ToSjis(src, out, true); }
int32_t Utf16BeToSjis(TextView src, TextBuffer* out) { return Utf16ToSjis(src, out, false); }
int32_t Utf16LeToEucJp(TextView src, TextBuffer* out) { return Utf16ToEucJp(src, out, true); }
int32_t Utf16BeToEucJp(TextView src, TextBuffer* out) { return Utf16ToEucJp(src, out, false); }
