/*
 * Converts text among UTF-8, UTF-16 in either byte order, Shift-JIS and EUC-JP. ConvertText
 * dispatches on the pair of encodings to a direct converter. The UTF-8 and UTF-16 converters here
 * and ConvertTextByChar all write through ConvertSink, which checks room per character, counts
 * output and rolls the buffer's length back on failure. ConvertTextToNewString calls ConvertText
 * twice: once with no buffer to measure, then into exactly sized memory.
 */
#include "support/text_convert.h"

#include "support/memory.h"
#include "support/text_unit.h"

namespace {

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// Output side of a conversion: counts always, writes when there is a buffer,
// and puts the buffer's length back when the conversion fails.
struct ConvertSink {
  TextBuffer* out;
  uint32_t startLength;
  uint32_t total;

  explicit ConvertSink(TextBuffer* b) : out(b), startLength(b ? b->length : 0), total(0) {}

  bool Put(const char* bytes, uint32_t n) {
    // The 64-bit sum keeps this check from wrapping. Capping the total at INT32_MAX keeps Done's
    // result non-negative and never equal to -1.
    if (uint64_t(total) + n > 0x7FFFFFFFu) return false;  // result must stay positive
    if (out) {
      // Room is checked for all n bytes before any is written, so a character is appended whole or
      // not at all.
      if (n > out->capacity - out->length) return false;
      for (uint32_t i = 0; i < n; ++i) out->data[out->length + i] = bytes[i];
      out->length += n;
    }
    total += n;
    return true;
  }
  int32_t Fail() {
    if (out) out->length = startLength;
    return -1;
  }
  int32_t Done() const { return int32_t(total); }
};

// --- Code-point primitives ----------------------------------------------------------

int32_t Utf8DecodeChar(const char* c, uint32_t available, uint32_t* cp) {
  if (available == 0) return -1;
  const uint8_t* p = U8(c);
  uint8_t lead = p[0];
  uint32_t n, v;
  // Continuation bytes 0x80-0xBF and leads 0xF8-0xFF fall through to the final else and fail.
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2;
    v = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    v = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    v = lead & 0x07;
  } else {
    return -1;
  }
  if (available < n) return -1;
  // Example: E3 81 82 gives n 3 and v 3, then (3<<6)|1 = 0xC1, then (0xC1<<6)|2 = 0x3042.
  for (uint32_t i = 1; i < n; ++i) v = (v << 6) | (p[i] & 0x3F);
  // Only four-byte forms are range-checked; two- and three-byte values are taken as decoded.
  if (n == 4 && (v < 0x10000 || v > 0x10FFFF)) return -1;
  *cp = v;
  return int32_t(n);
}

int32_t Utf8EncodeChar(uint32_t cp, char* out) {
  char tmp[4];
  // With a null out the bytes land in a local array, so the call serves only to get a length.
  char* o = out ? out : tmp;
  if (cp < 0x80) {
    o[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = char(0xC0 | (cp >> 6));
    o[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    o[0] = char(0xE0 | (cp >> 12));
    o[1] = char(0x80 | ((cp >> 6) & 0x3F));
    o[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  // Only this four-byte branch can fail; 0x10000 to 0x10FFFF gives lead bytes F0 to F4.
  if (cp > 0x10FFFF) return -1;
  o[0] = char(0xF0 | (cp >> 18));
  o[1] = char(0x80 | ((cp >> 12) & 0x3F));
  o[2] = char(0x80 | ((cp >> 6) & 0x3F));
  o[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

uint32_t JisX0201ToUnicode(uint32_t b) {
  if (b < 0x80) return b;
  // 0xA1 maps to U+FF61 and 0xDF to U+FF9F; bytes 0x80-0xA0 and 0xE0 and above return 0.
  if (b >= 0xA1 && b <= 0xDF) return 0xFF61 + (b - 0xA1);
  return 0;
}

uint32_t UnicodeToJisX0201(uint32_t cp) {
  if (cp < 0x80) return cp;
  if (cp >= 0xFF61 && cp <= 0xFF9F) return 0xA1 + (cp - 0xFF61);
  return 0;
}

// --- UTF-16 and UTF-8 ------------------------------------------------------------------

int32_t Utf8ToUtf16(TextView src, TextBuffer* out, bool littleEndian) {
  ConvertSink sink(out);
  uint32_t pos = 0;
  while (pos < src.length) {
    uint32_t cp;
    int32_t n = Utf8DecodeChar(src.data + pos, src.length - pos, &cp);
    if (n < 0) return sink.Fail();
    char units[4];
    uint32_t size = 2;
    // Example: U+1F600 minus 0x10000 is 0xF600, and 0xF600>>10 is 0x3D, so the high unit is
    // 0xD83D. The low unit is 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      StoreUnit(units, 0xD800 + ((cp - 0x10000) >> 10), littleEndian);
      StoreUnit(units + 2, 0xDC00 + (cp & 0x3FF), littleEndian);
      size = 4;
    } else {
      StoreUnit(units, cp, littleEndian);
    }
    // Put fails when the buffer or the INT32_MAX cap runs out, and everything this call appended
    // is rolled back.
    if (!sink.Put(units, size)) return sink.Fail();
    pos += uint32_t(n);
  }
  return sink.Done();
}

int32_t Utf8ToUtf16Le(TextView src, TextBuffer* out) { return Utf8ToUtf16(src, out, true); }
int32_t Utf8ToUtf16Be(TextView src, TextBuffer* out) { return Utf8ToUtf16(src, out, false); }

int32_t Utf16ToUtf8(TextView src, TextBuffer* out, bool srcLittleEndian) {
  ConvertSink sink(out);
  uint32_t end = src.length & ~1u;  // a trailing odd byte is not a unit
  uint32_t pos = 0;
  while (pos < end) {
    uint32_t u = LoadUnit(src.data + pos, srcLittleEndian);
    uint32_t cp = u;
    uint32_t consumed = 2;
    // A high surrogate is joined only when a whole next unit lies before end and is a low
    // surrogate. D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = U+1F600.
    if (IsHighSurrogate(u) && end - pos >= 4 && IsLowSurrogate(LoadUnit(src.data + pos + 2, srcLittleEndian))) {
      uint32_t low = LoadUnit(src.data + pos + 2, srcLittleEndian);
      cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      consumed = 4;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      cp = UNICODE_REPLACEMENT;  // half a pair: keep the name, mark the unit
    }
    char bytes[4];
    // cp is at most 0x10FFFF here, so Utf8EncodeChar never returns -1 and n is always 1 to 4.
    int32_t n = Utf8EncodeChar(cp, bytes);
    if (!sink.Put(bytes, uint32_t(n))) return sink.Fail();
    pos += consumed;
  }
  return sink.Done();
}

int32_t Utf16LeToUtf8(TextView src, TextBuffer* out) { return Utf16ToUtf8(src, out, true); }
int32_t Utf16BeToUtf8(TextView src, TextBuffer* out) { return Utf16ToUtf8(src, out, false); }

int32_t Utf16ToUtf16(TextView src, bool srcLittleEndian, TextBuffer* out, bool dstLittleEndian) {
  ConvertSink sink(out);
  uint32_t end = src.length & ~1u;
  for (uint32_t pos = 0; pos < end; pos += 2) {
    char unit[2];
    StoreUnit(unit, LoadUnit(src.data + pos, srcLittleEndian), dstLittleEndian);
    if (!sink.Put(unit, 2)) return sink.Fail();
  }
  return sink.Done();
}

// --- Whole-text frame ------------------------------------------------------------------

int32_t ConvertTextByChar(TextView src, CharConvertFn fn, TextBuffer* out) {
  ConvertSink sink(out);
  uint32_t pos = 0;
  while (pos < src.length) {
    char scratch[4];
    // outLen is reset for each character, so a callback that consumes bytes without setting it
    // appends nothing.
    uint32_t outLen = 0;
    int32_t consumed = fn(src.data + pos, src.length - pos, scratch, &outLen);
    // A callback must make progress and stay inside the view.
    if (consumed <= 0 || uint32_t(consumed) > src.length - pos || outLen > 4) return sink.Fail();
    if (!sink.Put(scratch, outLen)) return sink.Fail();
    pos += uint32_t(consumed);
  }
  return sink.Done();
}

int32_t ConvertFromUtf16(TextView src, TextBuffer* out, bool srcLittleEndian, TextEncoding target) {
  switch (target) {
    case ENC_SHIFT_JIS: return Utf16ToSjis(src, out, srcLittleEndian);
    case ENC_EUC_JP: return Utf16ToEucJp(src, out, srcLittleEndian);
    case ENC_UTF16LE: return Utf16ToUtf16(src, srcLittleEndian, out, true);
    case ENC_UTF16BE: return Utf16ToUtf16(src, srcLittleEndian, out, false);
    default: return Utf16ToUtf8(src, out, srcLittleEndian);
  }
}

int32_t ConvertUtf16ToUtf8(TextView src, TextBuffer* out, bool srcLittleEndian) {
  return ConvertFromUtf16(src, out, srcLittleEndian, ENC_UTF8);
}

int32_t ConvertUtf16BeToUtf8(TextView src, TextBuffer* out) { return ConvertFromUtf16(src, out, false, ENC_UTF8); }

int32_t ConvertToUtf16(TextView src, TextEncoding source, TextBuffer* out, bool littleEndian) {
  switch (source) {
    case ENC_SHIFT_JIS: return SjisToUtf16(src, out, littleEndian);
    case ENC_EUC_JP: return EucJpToUtf16(src, out, littleEndian);
    case ENC_UTF16LE: return Utf16ToUtf16(src, true, out, littleEndian);
    case ENC_UTF16BE: return Utf16ToUtf16(src, false, out, littleEndian);
    default: return Utf8ToUtf16(src, out, littleEndian);
  }
}

int32_t ConvertText(TextView src, TextEncoding source, TextBuffer* out, TextEncoding target) {
  // Encodings outside the enum's range fail before the buffer is touched.
  if (source < 0 || source >= TEXT_ENCODING_COUNT || target < 0 || target >= TEXT_ENCODING_COUNT) return -1;
  if (source == target) {
    // This path bypasses ConvertSink, so it applies the INT32_MAX limit itself. A copy that does
    // not fit returns -1 with the length unchanged, because TextBufferAppend is all-or-nothing.
    if (src.length > 0x7FFFFFFFu) return -1;
    if (out && !TextBufferAppend(out, src)) return -1;
    return int32_t(src.length);
  }
  bool targetLe = target == ENC_UTF16LE;
  bool targetWide = target == ENC_UTF16LE || target == ENC_UTF16BE;
  switch (source) {
    case ENC_SHIFT_JIS:
      if (targetWide) return SjisToUtf16(src, out, targetLe);
      return target == ENC_EUC_JP ? SjisToEucJp(src, out) : SjisToUtf8(src, out);
    case ENC_EUC_JP:
      if (targetWide) return EucJpToUtf16(src, out, targetLe);
      return target == ENC_SHIFT_JIS ? EucJpToSjis(src, out) : EucJpToUtf8(src, out);
    case ENC_UTF8:
      if (targetWide) return Utf8ToUtf16(src, out, targetLe);
      // Equal encodings were handled above, so for a UTF-8 source a narrow target here is
      // Shift-JIS or EUC-JP.
      return target == ENC_SHIFT_JIS ? Utf8ToSjis(src, out) : Utf8ToEucJp(src, out);
    default:
      // The remaining sources are the two UTF-16 orders. A UTF-16 target of the other order
      // reaches Utf16ToUtf16, which swaps bytes.
      return ConvertFromUtf16(src, out, source == ENC_UTF16LE, target);
  }
}

bool TextBufferAppendConverted(TextBuffer* out, TextEncoding target, TextView src, TextEncoding source) {
  // Every failure path in ConvertText returns exactly -1, so this comparison catches all of them.
  return ConvertText(src, source, out, target) != -1;
}

bool ConvertTextToNewString(TextBuffer* out, TextEncoding target, TextView src, TextEncoding source) {
  int32_t size = ConvertText(src, source, nullptr, target);
  if (size < 0) return false;
  // Room for the terminator is added to the measured size; TextBufferTerminate writes it without
  // counting, so b.length ends equal to size.
  uint32_t capacity = uint32_t(size) + TextTerminator(target).length;
  char* mem = static_cast<char*>(MemAlloc(capacity));
  if (!mem) return false;
  TextBuffer b;
  TextBufferInit(&b, mem, 0, capacity);
  // The second pass repeats the measured conversion into memory of exactly that size. Any failure
  // frees mem and leaves *out untouched.
  if (ConvertText(src, source, &b, target) < 0 || !TextBufferTerminate(&b, target)) {
    MemFree(mem);
    return false;
  }
  *out = b;
  return true;
}
