// Shift-JIS and EUC-JP: the JIS X 0201 / 0208 / 0212 character-set lookups
// and the one-character conversions under the whole-text conversions of
// text_convert.h (SjisToUtf16, Utf8ToEucJp and their kin).
//
// Only the Basic Multilingual Plane is handled: a code point from U+10000 on
// is unmapped. Every function that reads a source character is given the
// bytes available and never reads past them: a character cut off by the end
// of its text is invalid.
#pragma once
#include <cstdint>

#include "support/text_buffer.h"
#include "support/text_view.h"

// --- Character sets (0 means unmapped) -----------------------------------------------

// JIS codes are row * 256 + cell, row and cell 0x21-0x7E.
uint32_t JisX0208ToUnicode(uint32_t code);
uint32_t JisX0212ToUnicode(uint32_t code);
uint32_t UnicodeToJisX0208(uint32_t cp);
uint32_t UnicodeToJisX0212(uint32_t cp);

// Shift-JIS double bytes <-> JIS X 0208 row and cell, by arithmetic alone
// (no table). SjisToJisCode gives 0 unless lead and trail form a valid
// Shift-JIS double byte whose row lies in 0x21-0x7E (leads 0x81-0x9F and
// 0xE0-0xEF). JisCodeToSjis needs row and cell in 0x21-0x7E (else false).
uint32_t SjisToJisCode(uint32_t lead, uint32_t trail);
bool JisCodeToSjis(uint32_t code, uint8_t* lead, uint8_t* trail);

// --- One character ---------------------------------------------------------------------

// One source character to a BMP code point: result its byte length and *cp,
// or -1 when it is invalid, cut off or unmapped. NUL is U+0000.
int32_t SjisToUnicodeChar(const char* c, uint32_t available, uint32_t* cp);
int32_t EucJpToUnicodeChar(const char* c, uint32_t available, uint32_t* cp);
// A BMP code point to bytes (out may be null to count; Shift-JIS needs 2
// bytes of room, EUC-JP 3): result the byte count, or -1 when unmapped.
int32_t UnicodeToSjisChar(uint32_t cp, char* out);
int32_t UnicodeToEucJpChar(uint32_t cp, char* out);

// Per-character callbacks of ConvertTextByChar (CharConvertFn): consume one
// character at src (at most `available` bytes), write at most 4 bytes to out
// (null: count only), set *outLen. Result: bytes consumed, or -1.
int32_t SjisToEucJpChar(const char* src, uint32_t available, char* out, uint32_t* outLen);
int32_t EucJpToSjisChar(const char* src, uint32_t available, char* out, uint32_t* outLen);
int32_t Utf8ToSjisChar(const char* src, uint32_t available, char* out, uint32_t* outLen);
int32_t Utf8ToEucJpChar(const char* src, uint32_t available, char* out, uint32_t* outLen);
int32_t SjisToUtf8Char(const char* src, uint32_t available, char* out, uint32_t* outLen);
int32_t EucJpToUtf8Char(const char* src, uint32_t available, char* out, uint32_t* outLen);

// --- Fixed-order forms of the UTF-16 pairs in text_convert.h ---------------------------

int32_t SjisToUtf16Le(TextView src, TextBuffer* out);
int32_t SjisToUtf16Be(TextView src, TextBuffer* out);
int32_t EucJpToUtf16Le(TextView src, TextBuffer* out);
int32_t EucJpToUtf16Be(TextView src, TextBuffer* out);
int32_t Utf16LeToSjis(TextView src, TextBuffer* out);
int32_t Utf16BeToSjis(TextView src, TextBuffer* out);
int32_t Utf16LeToEucJp(TextView src, TextBuffer* out);
int32_t Utf16BeToEucJp(TextView src, TextBuffer* out);
