#include "support/format_text.h"

#include <cstdio>
#include <cstring>

#include "support/text_buffer.h"

namespace {

const char kConversionsFull[] = "dicCouxXeEfFgGaAsSpwt";
const char kConversions64[] = "dicCouxXeEfFgGaAsSpw";

bool Put(TextBuffer* b, const char* bytes, uint32_t n) { return TextBufferAppend(b, MakeTextView(bytes, n)); }
bool PutChar(TextBuffer* b, char c) { return Put(b, &c, 1); }

// Takes the argument of one standard conversion off the list, by the type the
// formatter will read for it (so the walk stays in step with vsnprintf).
void PassOver(va_list* ap, char conv, const char* mods, uint32_t modLen) {
  if (!ap) return;
  bool longInt = false, longDouble = false;
  for (uint32_t i = 0; i < modLen; ++i) {
    char m = mods[i];
    if (m == 'l' || m == 'j' || m == 'z' || m == 'q') longInt = true;
    if (m == 'L') longDouble = true;
  }
  switch (conv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      if (longInt)
        (void)va_arg(*ap, long long);
      else
        (void)va_arg(*ap, int);
      break;
    case 'c': case 'C':
      (void)va_arg(*ap, int);
      break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      if (longDouble)
        (void)va_arg(*ap, long double);
      else
        (void)va_arg(*ap, double);
      break;
    default:  // s S p
      (void)va_arg(*ap, void*);
      break;
  }
}

// Where a rewrite stopped at a counted text (FormatText formats the text
// itself instead of embedding it into the format).
struct CountedStop {
  bool hit;
  const char* mods;  // flags and width between '%' and 't'
  uint32_t modLen;
  const char* next;  // format text after the 't'
};

// The rewrite shared by ExpandFormatV, ExpandFormat64 and FormatText; ap is
// null when there is no argument list ('t' is then not in the set). With
// `stop`, the rewrite ends before the first 't' conversion, whose arguments
// are left on the list.
bool Rewrite(const char* format, va_list* ap, const char* set, char* out, uint32_t capacity,
             CountedStop* stop = nullptr) {
  if (stop) stop->hit = false;
  TextBuffer b;
  TextBufferInit(&b, out, 0, capacity);
  const char* p = format;
  for (;;) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      if (!Put(&b, p, uint32_t(std::strlen(p)))) return false;
      break;
    }
    uint32_t lengthBeforePercent = b.length + uint32_t(pct - p);
    if (!Put(&b, p, uint32_t(pct - p + 1))) return false;
    p = pct + 1;
    if (*p == '%') {
      if (!PutChar(&b, '%')) return false;
      ++p;
      continue;
    }
    // Flags, width, precision and modifiers up to the conversion character.
    const char* conv = p;
    uint32_t stars = 0;
    while (*conv && !std::strchr(set, *conv)) {
      if (*conv == 'n') return false;  // never let the formatter write through an argument
      if (*conv == '*') ++stars;
      ++conv;
    }
    if (!*conv) return false;
    const char* mods = p;
    uint32_t modLen = uint32_t(conv - p);
    if (*conv == 't' && stop) {
      b.length = lengthBeforePercent;
      stop->hit = true;
      stop->mods = mods;
      stop->modLen = modLen;
      stop->next = conv + 1;
      break;
    }
    for (uint32_t i = 0; ap && i < stars; ++i) (void)va_arg(*ap, int);  // '*' widths and precisions
    if (!Put(&b, mods, modLen)) return false;
    p = conv + 1;
    if (*conv == 'w') {
      char c = *p;
      if (!c || !std::strchr("diouxX", c)) return false;
      if (!Put(&b, "ll", 2) || !PutChar(&b, c)) return false;
      if (ap) (void)va_arg(*ap, long long);
      ++p;
    } else if (*conv == 't' && ap) {
      const char* text = va_arg(*ap, const char*);
      uint32_t length = va_arg(*ap, uint32_t);
      if (!Put(&b, ".0s%.0s", 7)) return false;
      for (uint32_t i = 0; i < length; ++i) {
        if (text[i] == '%' && !PutChar(&b, '%')) return false;
        if (!PutChar(&b, text[i])) return false;
      }
    } else {
      if (!PutChar(&b, *conv)) return false;
      PassOver(ap, *conv, mods, modLen);
    }
  }
  return Utf8BufferTerminate(&b);
}

}  // namespace

bool ExpandFormatV(char* out, uint32_t capacity, const char* format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  bool ok = Rewrite(format, &ap, kConversionsFull, out, capacity);
  va_end(ap);
  return ok;
}

bool ExpandFormat(char* out, uint32_t capacity, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = ExpandFormatV(out, capacity, format, ap);
  va_end(ap);
  return ok;
}

bool ExpandFormat64(const char* format, char* out, uint32_t capacity) {
  return Rewrite(format, nullptr, kConversions64, out, capacity);
}

bool RewriteFormatW(const char* format, char* out, uint32_t capacity) {
  if (capacity == 0) return false;
  TextBuffer b;
  TextBufferInit(&b, out, 0, capacity - 1);  // the last byte is kept for the terminator
  bool inside = false;
  bool fits = true;
  for (const char* p = format; *p && fits; ++p) {
    if (*p == '%') {
      inside = !inside;
      fits = PutChar(&b, '%');
    } else if (inside && *p == 'w') {
      fits = Put(&b, "ll", 2);
    } else {
      if (inside && std::strchr("diouxXeEfFgGaAcsCSpnm", *p)) inside = false;
      fits = PutChar(&b, *p);
    }
  }
  out[b.length] = 0;
  return fits;
}

// Formats a counted text as "%<flags and width>t": the padding of an empty
// text, then the bytes of the text itself. No precision is allowed.
static bool AppendCountedText(char* dest, size_t destSize, size_t* pos, const char* mods, uint32_t modLen,
                              va_list* ap) {
  char spec[32];
  if (modLen + 3 > sizeof spec) return false;
  uint32_t stars = 0;
  for (uint32_t i = 0; i < modLen; ++i) {
    if (!std::strchr("-+ #0123456789*", mods[i])) return false;
    if (mods[i] == '*') ++stars;
  }
  if (stars > 1) return false;
  spec[0] = '%';
  std::memcpy(spec + 1, mods, modLen);
  spec[modLen + 1] = 's';
  spec[modLen + 2] = 0;
  int width = stars ? va_arg(*ap, int) : 0;
  const char* text = va_arg(*ap, const char*);
  uint32_t length = va_arg(*ap, uint32_t);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = stars ? snprintf(dest + *pos, destSize - *pos, spec, width, "")
                : snprintf(dest + *pos, destSize - *pos, spec, "");
#pragma GCC diagnostic pop
  if (n < 0 || size_t(n) >= destSize - *pos) return false;
  *pos += size_t(n);
  if (length >= destSize - *pos) return false;
  std::memcpy(dest + *pos, text, length);
  *pos += length;
  dest[*pos] = 0;
  return true;
}

int FormatText(char* dest, size_t destSize, const char* format, ...) {
  if (destSize == 0) return -1;
  dest[0] = 0;
  // One rewrite buffer per call, so concurrent callers cannot disturb each other.
  char rewritten[FORMAT_TEXT_BUFFER_SIZE];
  va_list ap;
  va_start(ap, format);
  int result = -1;
  size_t pos = 0;
  const char* p = format;
  // Counted texts are copied as they are, never made part of a format: the
  // format handed to vsnprintf is always the program's own text.
  for (;;) {
    CountedStop stop;
    va_list segmentArgs;
    va_copy(segmentArgs, ap);  // the arguments of this piece, before the walk passes over them
    int n = -1;
    if (Rewrite(p, &ap, kConversionsFull, rewritten, sizeof rewritten, &stop)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      n = vsnprintf(dest + pos, destSize - pos, rewritten, segmentArgs);
#pragma GCC diagnostic pop
    }
    va_end(segmentArgs);
    if (n < 0 || size_t(n) >= destSize - pos) break;
    pos += size_t(n);
    if (!stop.hit) {
      result = int(pos);
      break;
    }
    if (!AppendCountedText(dest, destSize, &pos, stop.mods, stop.modLen, &ap)) break;
    p = stop.next;
  }
  va_end(ap);
  return result;
}
