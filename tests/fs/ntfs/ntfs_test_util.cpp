/*
 * Helpers for the NTFS tests: they decode a listing entry's UTF-16LE name into UTF-8, decide
 * whether the browsing model shows an entry, and build the numbered text the test images' files
 * hold.
 */
#include "tests/fs/ntfs/ntfs_test_util.h"

#include <cstdio>

#include "support/byte_order.h"

namespace {
// Encodes one code point as UTF-8 in 1 to 4 bytes, chosen by its range; for example U+00E9 gives
// 0xC3 0xA9.
void Put(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += char(cp);
  } else if (cp < 0x800) {
    *out += char(0xC0 | (cp >> 6));
    *out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += char(0xE0 | (cp >> 12));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  } else {
    *out += char(0xF0 | (cp >> 18));
    *out += char(0x80 | ((cp >> 12) & 0x3F));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::string NtfsTestNameUtf8(const NtfsDirectoryEntry& e) {
  std::string out;
  uint32_t units = e.name.length / 2;
  for (uint32_t i = 0; i < units; ++i) {
    uint32_t u = ReadLe16(e.name.data + 2 * i);
    // A high surrogate with one more unit after it; if that unit is a low surrogate, both units
    // fold into one code point above U+FFFF.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t lo = ReadLe16(e.name.data + 2 * (i + 1));
      if (lo >= 0xDC00 && lo < 0xE000) {
        Put(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate left unpaired by the check above becomes U+FFFD.
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    Put(&out, u);
  }
  return out;
}

bool NtfsTestVisible(const NtfsDirectoryEntry& e) {
  if ((e.attributes & 0xFFFF) == 6) return false;
  if ((e.nameSpace & 3) == 2) return false;
  return e.recordHigh != 0 || e.recordLow >= 15;
}

std::string NtfsTestPattern(size_t n, const std::string& tag) {
  std::string out;
  char line[64];
  // Whole numbered lines are appended until there are at least n bytes; the last line is then cut
  // mid-line to exactly n.
  for (int i = 0; out.size() < n; ++i) {
    std::snprintf(line, sizeof(line), "%s %08d\n", tag.c_str(), i);
    out += line;
  }
  out.resize(n);
  return out;
}
