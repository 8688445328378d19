// The JIS X 0208 and JIS X 0212 character tables (data in jis_tables.cpp,
// written by gen_jis_tables.py). Read-only; 0 or a null page means unmapped.
#pragma once
#include <cstdint>

// Rows and cells run from 0x21 to 0x7E: 94 x 94 codes per character set.
const uint32_t JIS_FIRST = 0x21;
const uint32_t JIS_LAST = 0x7E;
const uint32_t JIS_TABLE_SIZE = 94 * 94;

// Code point of JIS code (row, cell) at index (row - 0x21) * 94 + (cell - 0x21).
extern const uint16_t JIS_X0208_TO_UNICODE[JIS_TABLE_SIZE];  // JIS0208.TXT, 6,879 codes
extern const uint16_t JIS_X0212_TO_UNICODE[JIS_TABLE_SIZE];  // JIS0212.TXT, 6,067 codes

// Exact inverses: page by the high byte of a BMP code point, entry by the
// low byte, holding the JIS code row * 256 + cell.
extern const uint16_t* const UNICODE_TO_JIS_X0208_PAGES[256];
extern const uint16_t* const UNICODE_TO_JIS_X0212_PAGES[256];
