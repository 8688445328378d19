// Conversion of text between the five TextEncodings.
//
// Every whole-text conversion reads a source view and appends to an optional
// TextBuffer at its current length, never past its capacity. Result: the
// number of bytes the converted text takes, or -1 for failure. With a null
// buffer nothing is written (size-only mode). On failure the buffer's length
// is set back to its value at entry (bytes beyond it may have been written).
// No conversion reads past the end of its source view.
#pragma once
#include <cstdint>

#include "support/text_buffer.h"
#include "support/text_view.h"

// --- Code-point primitives ----------------------------------------------------------

// Decodes one UTF-8 character without testing continuation bytes (overlong
// forms and encoded surrogates pass). Reads at most `available` bytes: a
// character cut off by the end fails. Result: byte length and *cp, or -1.
int32_t Utf8DecodeChar(const char* c, uint32_t available, uint32_t* cp);
// Code point to 1-4 UTF-8 bytes (out may be null to count); -1 above U+10FFFF.
int32_t Utf8EncodeChar(uint32_t cp, char* out);

// JIS X 0201: bytes below 0x80 are themselves, 0xA1-0xDF are U+FF61-U+FF9F.
// 0 means unmapped.
uint32_t JisX0201ToUnicode(uint32_t b);
uint32_t UnicodeToJisX0201(uint32_t cp);

// --- UTF-16 and UTF-8 ------------------------------------------------------------------

const uint32_t UNICODE_REPLACEMENT = 0xFFFD;

int32_t Utf8ToUtf16(TextView src, TextBuffer* out, bool littleEndian);
int32_t Utf8ToUtf16Le(TextView src, TextBuffer* out);
int32_t Utf8ToUtf16Be(TextView src, TextBuffer* out);
// A surrogate that is not half of a complete pair becomes U+FFFD; a trailing
// odd byte is ignored. So any name converts to valid UTF-8.
int32_t Utf16ToUtf8(TextView src, TextBuffer* out, bool srcLittleEndian);
int32_t Utf16LeToUtf8(TextView src, TextBuffer* out);  // NTFS, FAT, exFAT names
int32_t Utf16BeToUtf8(TextView src, TextBuffer* out);  // HFS+ names, VHD parent names
// Copies the units, swapping bytes when the orders differ; a trailing odd
// byte is ignored.
int32_t Utf16ToUtf16(TextView src, bool srcLittleEndian, TextBuffer* out, bool dstLittleEndian);

// --- Whole-text frame ------------------------------------------------------------------

// One character: consumes source bytes at src (at most `available`), writes
// at most 4 bytes to out (null: count only) and sets *outLen. Result: bytes
// consumed, or -1.
typedef int32_t (*CharConvertFn)(const char* src, uint32_t available, char* out, uint32_t* outLen);
int32_t ConvertTextByChar(TextView src, CharConvertFn fn, TextBuffer* out);

int32_t ConvertFromUtf16(TextView src, TextBuffer* out, bool srcLittleEndian, TextEncoding target);
int32_t ConvertUtf16ToUtf8(TextView src, TextBuffer* out, bool srcLittleEndian);
int32_t ConvertUtf16BeToUtf8(TextView src, TextBuffer* out);
int32_t ConvertToUtf16(TextView src, TextEncoding source, TextBuffer* out, bool littleEndian);
// Same encodings: the view is appended unchanged (no validation).
int32_t ConvertText(TextView src, TextEncoding source, TextBuffer* out, TextEncoding target);
bool TextBufferAppendConverted(TextBuffer* out, TextEncoding target, TextView src, TextEncoding source);
// Measures, allocates exactly (MemAlloc, plus the target's terminator),
// converts and terminates; the caller frees out->data with MemFree.
bool ConvertTextToNewString(TextBuffer* out, TextEncoding target, TextView src, TextEncoding source);

// --- Shift-JIS and EUC-JP ------------------------------------------------------------------
// Implemented in text_convert_jis.cpp through JIS X 0201/0208/0212; the
// character-set lookups and one-character forms are in jis_convert.h. An
// invalid, cut-off or unmapped character fails the conversion (-1).

int32_t SjisToUtf16(TextView src, TextBuffer* out, bool littleEndian);
int32_t EucJpToUtf16(TextView src, TextBuffer* out, bool littleEndian);
int32_t Utf16ToSjis(TextView src, TextBuffer* out, bool srcLittleEndian);
int32_t Utf16ToEucJp(TextView src, TextBuffer* out, bool srcLittleEndian);
int32_t Utf8ToSjis(TextView src, TextBuffer* out);
int32_t Utf8ToEucJp(TextView src, TextBuffer* out);
int32_t SjisToUtf8(TextView src, TextBuffer* out);
int32_t EucJpToUtf8(TextView src, TextBuffer* out);
int32_t SjisToEucJp(TextView src, TextBuffer* out);
int32_t EucJpToSjis(TextView src, TextBuffer* out);
