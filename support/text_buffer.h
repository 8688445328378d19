// TextBuffer: caller-owned output memory of fixed capacity that never grows.
// Every append fits whole or fails and leaves the length unchanged.
#pragma once
#include <cstdint>

#include "support/text_view.h"

struct TextBuffer {
  char* data;
  uint32_t length;    // content is data[0 .. length)
  uint32_t capacity;  // length <= capacity always
};

void TextBufferInit(TextBuffer* b, char* data, uint32_t length, uint32_t capacity);
void TextBufferClear(TextBuffer* b);
void TextBufferSwap(TextBuffer* a, TextBuffer* b);
void TextBufferGetView(const TextBuffer* b, TextView* out);
inline TextView TextBufferView(const TextBuffer* b) { return MakeTextView(b->data, b->length); }

bool TextBufferAppend(TextBuffer* b, TextView v);
bool TextBufferAppendBytes(TextBuffer* b, TextView v, uint32_t n);  // first n bytes (n <= v.length)
// One character at c, its length from the lead unit; false if it does not fit.
bool TextBufferAppendChar(TextBuffer* b, const char* c, TextEncoding enc);
bool Utf8BufferAppendChar(TextBuffer* b, const char* c);
// Appends a, then b; when only b fails, a stays appended.
bool TextBufferAppendTwo(TextBuffer* b, TextView a, TextView second);
bool TextBufferAppendBuffer(TextBuffer* b, const TextBuffer* other);
// Length becomes 0 first; false (content empty) when other does not fit.
bool TextBufferAssign(TextBuffer* b, const TextBuffer* other);
bool TextBufferAssignAppend(TextBuffer* b, const TextBuffer* other, TextView v);
// Writes the encoding's NUL after the content without counting it.
bool TextBufferTerminate(TextBuffer* b, TextEncoding enc);
bool Utf8BufferTerminate(TextBuffer* b);
// Convenience: Utf8BufferTerminate and the content as a C string, or null.
const char* Utf8BufferCString(TextBuffer* b);
void TextBufferFillRest(TextBuffer* b, uint8_t value);

// Copies v and the encoding's terminator into mem when both fit in size bytes.
bool TextViewCopyTerminated(TextView v, char* mem, uint32_t size, TextEncoding enc);
bool Utf8ViewCopyTerminated(TextView v, char* mem, uint32_t size);

// Overwrites every occurrence of pattern in the view's own memory with
// replacement (same length required, else false).
bool Utf8ReplaceInPlace(TextView v, TextView pattern, TextView replacement);

// Appends value in decimal (one byte per digit; one unit per digit for
// UTF-16). Result: bytes appended, or -1 when they do not fit (length
// unchanged). A null buffer gives the count only.
int32_t TextFormatDecimal(uint32_t value, TextBuffer* b, TextEncoding enc);
int32_t TextFormatDecimalUtf16(uint32_t value, TextBuffer* b, bool littleEndian);
