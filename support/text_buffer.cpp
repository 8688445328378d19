/*
 * Operations on a caller-supplied byte buffer of fixed capacity. Each append checks room with Fits
 * and either copies the whole piece or returns false with the length untouched. Composite appends
 * and assignments chain that single append, so a later failure keeps earlier pieces. Terminators
 * are written past the content without being counted, and the decimal formatter returns the byte
 * count it needs when given no buffer.
 */
#include "support/text_buffer.h"

#include <cstring>

#include "support/text_search.h"

void TextBufferInit(TextBuffer* b, char* data, uint32_t length, uint32_t capacity) {
  b->data = data;
  b->length = length;
  b->capacity = capacity;
}

void TextBufferClear(TextBuffer* b) { TextBufferInit(b, nullptr, 0, 0); }

void TextBufferSwap(TextBuffer* a, TextBuffer* b) {
  TextBuffer t = *a;
  *a = *b;
  *b = t;
}

void TextBufferGetView(const TextBuffer* b, TextView* out) {
  out->data = b->data;
  out->length = b->length;
}

// Subtracting instead of adding length and n avoids 32-bit wrap for large n. It depends on length
// never exceeding capacity.
static bool Fits(const TextBuffer* b, uint32_t n) { return n <= b->capacity - b->length; }

bool TextBufferAppendBytes(TextBuffer* b, TextView v, uint32_t n) {
  if (n > v.length || !Fits(b, n)) return false;
  // memmove lets the source overlap the buffer's own memory. A zero n skips the call, so an empty
  // view with null data still succeeds.
  if (n) std::memmove(b->data + b->length, v.data, n);
  b->length += n;
  return true;
}

bool TextBufferAppend(TextBuffer* b, TextView v) { return TextBufferAppendBytes(b, v, v.length); }

bool TextBufferAppendChar(TextBuffer* b, const char* c, TextEncoding enc) {
  uint32_t n = TextCharLength(c, enc);
  if (n == 0) return false;
  return TextBufferAppend(b, MakeTextView(c, n));
}

bool Utf8BufferAppendChar(TextBuffer* b, const char* c) { return TextBufferAppendChar(b, c, ENC_UTF8); }

bool TextBufferAppendTwo(TextBuffer* b, TextView a, TextView second) {
  return TextBufferAppend(b, a) && TextBufferAppend(b, second);
}

bool TextBufferAppendBuffer(TextBuffer* b, const TextBuffer* other) {
  return TextBufferAppend(b, TextBufferView(other));
}

bool TextBufferAssign(TextBuffer* b, const TextBuffer* other) {
  b->length = 0;
  return TextBufferAppendBuffer(b, other);
}

bool TextBufferAssignAppend(TextBuffer* b, const TextBuffer* other, TextView v) {
  return TextBufferAssign(b, other) && TextBufferAppend(b, v);
}

bool TextBufferTerminate(TextBuffer* b, TextEncoding enc) {
  TextView nul = TextTerminator(enc);
  if (!Fits(b, nul.length)) return false;
  // The terminator is nul.length zero bytes and length is not advanced, so a later append
  // overwrites it.
  std::memset(b->data + b->length, 0, nul.length);
  return true;
}

bool Utf8BufferTerminate(TextBuffer* b) { return TextBufferTerminate(b, ENC_UTF8); }

const char* Utf8BufferCString(TextBuffer* b) { return Utf8BufferTerminate(b) ? b->data : nullptr; }

void TextBufferFillRest(TextBuffer* b, uint8_t value) {
  if (b->capacity > b->length) std::memset(b->data + b->length, value, b->capacity - b->length);
}

bool TextViewCopyTerminated(TextView v, char* mem, uint32_t size, TextEncoding enc) {
  TextBuffer b;
  TextBufferInit(&b, mem, 0, size);
  return TextBufferAppend(&b, v) && TextBufferTerminate(&b, enc);
}

bool Utf8ViewCopyTerminated(TextView v, char* mem, uint32_t size) {
  return TextViewCopyTerminated(v, mem, size, ENC_UTF8);
}

// Digits are produced least significant first, then reversed in place.
static int32_t FormatDecimal(uint32_t value, TextBuffer* b, uint32_t unit, int lowIndex) {
  // The loop counts before it tests, so 0 still yields one digit. For 407, v goes 40, 4, 0, giving
  // 3 digits.
  uint32_t digits = 0;
  for (uint32_t v = value;;) {
    ++digits;
    v /= 10;
    if (v == 0) break;
  }
  uint32_t bytes = digits * unit;
  if (!b) return int32_t(bytes);
  if (!Fits(b, bytes)) return -1;
  char* p = b->data + b->length;
  // Digits are stored from the last position backwards, so no separate reversal is needed. For 407
  // with unit 1 the result is p[2]='7', p[1]='0', p[0]='4'.
  for (uint32_t i = digits; i-- > 0;) {
    char* u = p + i * unit;
    // For UTF-16 the ASCII byte goes at lowIndex (0 for little-endian, 1 for big-endian) and the
    // other byte of the unit is zeroed.
    if (unit == 2) u[1 - lowIndex] = 0;
    u[lowIndex] = char('0' + value % 10);
    value /= 10;
  }
  b->length += bytes;
  return int32_t(bytes);
}

int32_t TextFormatDecimalUtf16(uint32_t value, TextBuffer* b, bool littleEndian) {
  return FormatDecimal(value, b, 2, littleEndian ? 0 : 1);
}

int32_t TextFormatDecimal(uint32_t value, TextBuffer* b, TextEncoding enc) {
  if (enc == ENC_UTF16LE || enc == ENC_UTF16BE) return TextFormatDecimalUtf16(value, b, enc == ENC_UTF16LE);
  return FormatDecimal(value, b, 1, 0);
}

bool Utf8ReplaceInPlace(TextView v, TextView pattern, TextView replacement) {
  if (pattern.length != replacement.length) return false;
  if (pattern.length == 0) return true;
  // The view's memory is the caller's own writable text.
  char* mem = const_cast<char*>(v.data);
  uint32_t pos = 0;
  for (;;) {
    int32_t at = Utf8FindSubstring(MakeTextView(mem + pos, v.length - pos), pattern);
    if (at < 0) return true;
    pos += uint32_t(at);
    std::memmove(mem + pos, replacement.data, replacement.length);
    // Scanning resumes after the written bytes, so replaced text is never rescanned. For example,
    // pattern "aa" in "aaa" is replaced only once.
    pos += replacement.length;
  }
}
