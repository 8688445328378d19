// Case folding of the HFS+ catalog order: the lower-case table of the HFS+
// volume format (Apple TN1150). 2816 u16 entries: the first 256, indexed by a
// unit's high byte, give the start of a 256-entry sub-table (0: the unit maps
// to itself); the sub-table, indexed by the low byte, gives the folded unit.
// Only upper-case letters without a canonical decomposition fold; letters
// that decompose (U+00C0 and its kin) are left alone, because HFS+ stores
// names decomposed. Ignorable formatting units fold to 0 and are skipped by
// the comparison; U+0000 folds to 0xFFFF so that it sorts after everything.
#include "fs/hfs/hfs_internal.h"

namespace {

const uint32_t FOLD_TABLE_SIZE = 2816;

struct FoldTable {
  uint16_t entries[FOLD_TABLE_SIZE];
};

// The pages that have a sub-table, in sub-table order.
constexpr uint8_t FOLD_PAGES[10] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x10, 0x20, 0x21, 0xFE, 0xFF};

// Runs of units that fold: `first` to `last` map to unit + delta (delta 0
// with `toZero`: ignorable), stepping by `step` (2 for upper/lower pairs).
struct FoldRun {
  uint16_t first;
  uint16_t last;
  uint16_t step;
  int32_t delta;
};

constexpr FoldRun FOLD_RUNS[] = {
    // Basic Latin and Latin-1: A-Z, and the Latin-1 capitals that do not decompose.
    {0x0041, 0x005A, 1, 0x20},
    {0x00C6, 0x00C6, 1, 0x20},  // AE
    {0x00D0, 0x00D0, 1, 0x20},  // ETH
    {0x00D8, 0x00D8, 1, 0x20},  // O with stroke
    {0x00DE, 0x00DE, 1, 0x20},  // THORN
    // Latin Extended-A and -B.
    {0x0110, 0x0110, 1, 1},
    {0x0126, 0x0126, 1, 1},
    {0x0132, 0x0132, 1, 1},
    {0x013F, 0x013F, 1, 1},
    {0x0141, 0x0141, 1, 1},
    {0x014A, 0x014A, 1, 1},
    {0x0152, 0x0152, 1, 1},
    {0x0166, 0x0166, 1, 1},
    {0x0181, 0x0181, 1, 0x0253 - 0x0181},
    {0x0182, 0x0184, 2, 1},
    {0x0186, 0x0186, 1, 0x0254 - 0x0186},
    {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 1, 0x0256 - 0x0189},
    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 1, 0x01DD - 0x018E},
    {0x018F, 0x018F, 1, 0x0259 - 0x018F},
    {0x0190, 0x0190, 1, 0x025B - 0x0190},
    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 1, 0x0260 - 0x0193},
    {0x0194, 0x0194, 1, 0x0263 - 0x0194},
    {0x0196, 0x0196, 1, 0x0269 - 0x0196},
    {0x0197, 0x0197, 1, 0x0268 - 0x0197},
    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 1, 0x026F - 0x019C},
    {0x019D, 0x019D, 1, 0x0272 - 0x019D},
    {0x019F, 0x019F, 1, 0x0275 - 0x019F},
    {0x01A2, 0x01A4, 2, 1},
    // U+01A6 does not fold in the format's table (nor do U+04D4, U+04D8,
    // U+04E0 and U+04E8 below): writers order names by the table as it is.
    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 1, 0x0283 - 0x01A9},
    {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 1, 0x0288 - 0x01AE},
    {0x01B1, 0x01B2, 1, 0x028A - 0x01B1},
    {0x01B3, 0x01B5, 2, 1},
    {0x01B7, 0x01B7, 1, 0x0292 - 0x01B7},
    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 1, 2},
    {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 1, 2},
    {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 1, 2},
    {0x01CB, 0x01CB, 1, 1},
    {0x01E4, 0x01E4, 1, 1},
    {0x01F1, 0x01F1, 1, 2},
    {0x01F2, 0x01F2, 1, 1},
    // Greek and Coptic.
    {0x0391, 0x03A1, 1, 0x20},
    {0x03A3, 0x03A9, 1, 0x20},
    {0x03E2, 0x03EE, 2, 1},
    // Cyrillic (the capitals with a decomposition stay).
    {0x0402, 0x0402, 1, 0x50},
    {0x0404, 0x0406, 1, 0x50},
    {0x0408, 0x040B, 1, 0x50},
    {0x040F, 0x040F, 1, 0x50},
    {0x0410, 0x0418, 1, 0x20},
    {0x041A, 0x042F, 1, 0x20},
    {0x0460, 0x0474, 2, 1},
    {0x0478, 0x0480, 2, 1},
    {0x0490, 0x04BE, 2, 1},
    {0x04C3, 0x04C3, 1, 1},
    {0x04C7, 0x04C7, 1, 1},
    {0x04CB, 0x04CB, 1, 1},
    // Armenian, Georgian.
    {0x0531, 0x0556, 1, 0x30},
    {0x10A0, 0x10C5, 1, 0x30},
    // Roman numerals, full-width Latin.
    {0x2160, 0x216F, 1, 0x10},
    {0xFF21, 0xFF3A, 1, 0x20},
};

// Ignorable units: joiners, directional marks and embeddings, deprecated
// format characters, the byte-order mark.
constexpr FoldRun IGNORABLE_RUNS[] = {
    {0x200C, 0x200F, 1, 0},
    {0x202A, 0x202E, 1, 0},
    {0x206A, 0x206F, 1, 0},
    {0xFEFF, 0xFEFF, 1, 0},
};

constexpr uint32_t SubTableStart(uint32_t page) {
  for (uint32_t i = 0; i < 10; ++i)
    if (FOLD_PAGES[i] == page) return 256 * (i + 1);
  return 0;
}

constexpr FoldTable BuildFoldTable() {
  FoldTable t{};
  for (uint32_t i = 0; i < 10; ++i) {
    uint32_t start = 256 * (i + 1);
    t.entries[FOLD_PAGES[i]] = uint16_t(start);
    for (uint32_t lo = 0; lo < 256; ++lo) t.entries[start + lo] = uint16_t((uint32_t(FOLD_PAGES[i]) << 8) | lo);
  }
  for (const FoldRun& r : FOLD_RUNS)
    for (uint32_t u = r.first; u <= r.last; u += r.step)
      t.entries[SubTableStart(u >> 8) + (u & 0xFF)] = uint16_t(int32_t(u) + r.delta);
  for (const FoldRun& r : IGNORABLE_RUNS)
    for (uint32_t u = r.first; u <= r.last; u += r.step) t.entries[SubTableStart(u >> 8) + (u & 0xFF)] = 0;
  t.entries[SubTableStart(0)] = 0xFFFF;  // U+0000 sorts last
  return t;
}

constexpr FoldTable FOLD_TABLE = BuildFoldTable();

}  // namespace

uint16_t HfsFoldUnit(uint16_t unit) {
  uint16_t sub = FOLD_TABLE.entries[unit >> 8];
  return sub ? FOLD_TABLE.entries[sub + (unit & 0xFF)] : unit;
}

int HfsCompareNamesFolded(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength) {
  uint32_t i = 0, j = 0;
  for (;;) {
    // Next significant unit of each name; 0 when the name has run out.
    uint16_t ca = 0, cb = 0;
    while (ca == 0 && i < aLength) ca = HfsFoldUnit(a[i++]);
    while (cb == 0 && j < bLength) cb = HfsFoldUnit(b[j++]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;  // both exhausted
  }
}

int HfsCompareNamesBinary(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength) {
  uint32_t n = aLength < bLength ? aLength : bLength;
  if (n > HFS_MAX_NAME_UNITS) n = HFS_MAX_NAME_UNITS;
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (aLength == bLength || n == HFS_MAX_NAME_UNITS) return 0;
  return aLength < bLength ? -1 : 1;
}
