// Printf extension: formats of a small dialect are rewritten into standard
// printf formats before the platform's formatter sees them.
//   %w<c>  a 64-bit integer: becomes %ll<c> (c one of d i o u x X)
//   %t     a counted text (const char* pointer, then uint32_t byte length;
//          flags and a width, also '*', may precede it, no precision)
// Formats must be the program's own constants: a text from outside is only
// ever passed as an argument, never as the format.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Rewrites `format` into out (capacity bytes, NUL-terminated), walking the
// arguments to reach the counted texts of %t. A %t is rewritten as
// "%.0s%.0s" followed by the text with every '%' doubled; that form is for
// inspection only: the length argument is no pointer, so it must not be
// handed to a formatter (FormatText formats counted texts itself). False for a conversion
// character outside "dicCouxXeEfFgGaAsSpwt", a '%' with none after it, %n,
// a %w not followed by an integer conversion, or an output that does not fit.
bool ExpandFormat(char* out, uint32_t capacity, const char* format, ...);
bool ExpandFormatV(char* out, uint32_t capacity, const char* format, va_list args);

// The rewrite with 'w' as the only extension (no arguments needed).
bool ExpandFormat64(const char* format, char* out, uint32_t capacity);

// An older rewrite of 'w' only: '%' toggles "inside a conversion" (so "%%"
// leaves it clear), inside one 'w' becomes "ll", and 'd' or any of
// "iouxXeEfFgGaAcsCSpnm" ends it; everything else is copied as it stands.
// Unlike its first form it is bounded: false when the rewrite and its
// terminator do not fit in capacity bytes (out then holds the cut,
// terminated text when capacity > 0).
bool RewriteFormatW(const char* format, char* out, uint32_t capacity);

// Rewrites the format (each piece between counted texts at most 4096 bytes
// after rewriting) and formats the arguments into dest (destSize bytes) with
// vsnprintf; counted texts are copied into dest directly. Result: the length
// written, or -1 when the rewrite fails or the text did not fit (dest then
// holds the cut, terminated text).
int FormatText(char* dest, size_t destSize, const char* format, ...);

const uint32_t FORMAT_TEXT_BUFFER_SIZE = 4096;
