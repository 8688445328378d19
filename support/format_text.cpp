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

// The rewrite shared by ExpandFormatV and ExpandFormat64; ap is null when
// there is no argument list ('t' is then not in the set).
bool Rewrite(const char* format, va_list* ap, const char* set, char* out, uint32_t capacity) {
  TextBuffer b;
  TextBufferInit(&b, out, 0, capacity);
  const char* p = format;
  for (;;) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      if (!Put(&b, p, uint32_t(std::strlen(p)))) return false;
      break;
    }
    if (!Put(&b, p, uint32_t(pct - p + 1))) return false;
    p = pct + 1;
    if (*p == '%') {
      if (!PutChar(&b, '%')) return false;
      ++p;
      continue;
    }
    // Flags, width, precision and modifiers up to the conversion character.
    const char* conv = p;
    while (*conv && !std::strchr(set, *conv)) {
      if (*conv == 'n') return false;  // never let the formatter write through an argument
      if (*conv == '*' && ap) (void)va_arg(*ap, int);
      ++conv;
    }
    if (!*conv) return false;
    const char* mods = p;
    uint32_t modLen = uint32_t(conv - p);
    if (!Put(&b, mods, modLen)) return false;
    p = conv + 1;
    if (*conv == 'w') {
      char c = *p;
      if (!c || !std::strchr("diouxX", c)) return false;
      if (!Put(&b, "ll", 2) || !PutChar(&b, c)) return false;
      if (ap) (void)va_arg(*ap, long long);
      ++p;
    } else if (*conv == 't') {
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

int FormatText(char* dest, size_t destSize, const char* format, ...) {
  // One rewrite buffer per call, so concurrent callers cannot disturb each other.
  char rewritten[FORMAT_TEXT_BUFFER_SIZE];
  va_list ap;
  va_start(ap, format);
  bool ok = ExpandFormatV(rewritten, sizeof rewritten, format, ap);
  int n = -1;
  if (ok) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    n = vsnprintf(dest, destSize, rewritten, ap);
#pragma GCC diagnostic pop
    if (n < 0 || size_t(n) >= destSize) n = -1;
  }
  va_end(ap);
  return n;
}
