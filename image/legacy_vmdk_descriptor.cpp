/*
 * Parses descriptor text in place: Parse cuts the text at each LF, skips blank and '#' lines, and
 * requires the first remaining line to be "version=" with the number 1. Every later line is either
 * an extent line or a key line checked against the chosen key table, and each key in that table
 * must appear exactly once. Stored strings point into the caller's text, which must outlive the
 * descriptor. The sized variants first overwrite the text's last byte with a terminator. The View
 * functions parse a TextView without writing to it.
 */
#include "image/legacy_vmdk_descriptor.h"

#include <cstdlib>
#include <cstring>
#include <cstdint>

namespace {

// Plain values run to the end of the line minus trailing spaces; quoted values sit between two
// quotes; quoted numbers are quoted values read as integers.
enum ValueForm { VALUE_PLAIN, VALUE_QUOTED, VALUE_QUOTED_NUMBER };

struct KeyRule {
  const char* key;
  ValueForm form;
};

// Lines whose key is not in the chosen table are ignored. A key is matched as a prefix, so a line
// such as "CIDx=1" matches CID and then fails the '=' check.
const KeyRule BASE_KEYS[] = {
    {"CID", VALUE_PLAIN},
    {"parentCID", VALUE_PLAIN},
    {"createType", VALUE_QUOTED},
    {"ddb.virtualHWVersion", VALUE_QUOTED_NUMBER},
    {"ddb.geometry.cylinders", VALUE_QUOTED_NUMBER},
    {"ddb.geometry.heads", VALUE_QUOTED_NUMBER},
    {"ddb.geometry.sectors", VALUE_QUOTED_NUMBER},
    {"ddb.adapterType", VALUE_QUOTED},
};
const KeyRule CHILD_KEYS[] = {
    {"CID", VALUE_PLAIN},
    {"parentCID", VALUE_PLAIN},
    {"createType", VALUE_QUOTED},
    {"parentFileNameHint", VALUE_QUOTED},
};
// Size of the seen[] array; neither key table may have more entries.
const int MAX_KEYS = 8;

char* SkipSpaces(char* p) {
  while (*p == ' ') ++p;
  return p;
}

// Copies the token at p (up to a space or the end) into `out`; false when it
// does not fit. Returns the position after the token in *next.
bool TakeToken(char* p, char (&out)[LEGACY_TOKEN_CAPACITY], char** next) {
  // A token of LEGACY_TOKEN_CAPACITY - 1 characters still fits with its terminator.
  size_t n = strcspn(p, " ");
  if (n >= LEGACY_TOKEN_CAPACITY) return false;
  memcpy(out, p, n);
  out[n] = 0;
  *next = p + n;
  return true;
}

// Example: RW 2048 SPARSE "a.vmdk" stores size 2048 and name a.vmdk. Spaces after the opening
// quote are skipped.
bool ParseExtentLine(LegacyVmdkDescriptor* d, char* p) {
  if (d->extentCount >= LEGACY_DESCRIPTOR_MAX_EXTENTS) return false;
  char access[LEGACY_TOKEN_CAPACITY], size[LEGACY_TOKEN_CAPACITY], type[LEGACY_TOKEN_CAPACITY];
  if (!TakeToken(p, access, &p) || strcmp(access, "RW") != 0) return false;
  if (!TakeToken(SkipSpaces(p), size, &p)) return false;
  if (!TakeToken(SkipSpaces(p), type, &p) || strcmp(type, "SPARSE") != 0) return false;
  p = SkipSpaces(p);
  if (*p != '"') return false;
  char* name = SkipSpaces(p + 1);
  char* close = strchr(name, '"');
  if (!close) return false;
  *close = 0;  // anything after the closing quote is ignored
  // strtol reads only the leading digits, so "2048x" gives 2048 and a size with no digits gives 0.
  d->sizes[d->extentCount] = uint32_t(strtol(size, nullptr, 10));
  d->names[d->extentCount] = name;
  d->extentCount++;
  return true;
}

void Store(LegacyVmdkDescriptor* d, const char* key, const char* value) {
  if (!strcmp(key, "CID")) d->cid = value;
  else if (!strcmp(key, "parentCID")) d->parentCid = value;
  else if (!strcmp(key, "createType")) d->createType = value;
  else if (!strcmp(key, "ddb.adapterType")) d->adapterType = value;
  else if (!strcmp(key, "parentFileNameHint")) d->parentFileNameHint = value;
}

void StoreNumber(LegacyVmdkDescriptor* d, const char* key, int32_t value) {
  if (!strcmp(key, "ddb.virtualHWVersion")) d->virtualHwVersion = value;
  else if (!strcmp(key, "ddb.geometry.cylinders")) d->cylinders = value;
  else if (!strcmp(key, "ddb.geometry.heads")) d->heads = value;
  else if (!strcmp(key, "ddb.geometry.sectors")) d->sectorsPerTrack = value;
}

// One line (already cut at its LF) after the version line.
bool ParseLine(LegacyVmdkDescriptor* d, char* s, const KeyRule* keys, int keyCount, bool* seen) {
  char* eq = strchr(s, '=');
  char* quote = strchr(s, '"');
  // A quote before the first '=' makes the line an extent line, so RW 1 SPARSE "a=b" is parsed as
  // an extent.
  if (!eq || (quote && quote < eq)) return ParseExtentLine(d, s);
  int k = 0;
  while (k < keyCount && strncmp(s, keys[k].key, strlen(keys[k].key)) != 0) ++k;
  if (k == keyCount) return true;  // not a key of this parser
  // A key seen a second time fails the whole parse.
  if (seen[k]) return false;
  seen[k] = true;
  char* p = SkipSpaces(s + strlen(keys[k].key));
  if (*p != '=') return false;
  p = SkipSpaces(p + 1);
  if (keys[k].form == VALUE_QUOTED_NUMBER) {
    int32_t number;
    if (!LegacyParseQuotedNumber(p, &number)) return false;
    StoreNumber(d, keys[k].key, number);
    return true;
  }
  const char* value = keys[k].form == VALUE_PLAIN ? LegacyParsePlainValue(p) : LegacyParseQuotedValue(p);
  if (!value) return false;
  Store(d, keys[k].key, value);
  return true;
}

// Lines are cut at LF and parsed one by one; more than maxLines lines fail.
bool Parse(LegacyVmdkDescriptor* d, char* text, const KeyRule* keys, int keyCount, int maxLines) {
  bool versionSeen = false;
  bool seen[MAX_KEYS] = {};
  int lineCount = 0;
  for (char* line = text; *line;) {
    // Blank and comment lines count toward the limit, since lineCount rises before they are
    // skipped.
    if (lineCount++ == maxLines) return false;
    char* lf = strchr(line, '\n');
    if (lf) *lf = 0;
    char* s = SkipSpaces(line);
    // The next line is found before the continue below, so skipped lines still advance.
    line = lf ? lf + 1 : line + strlen(line);
    if (*s == 0 || *s == '#') continue;
    if (!versionSeen) {
      if (strncmp(s, "version=", 8) != 0) return false;
      char* digits = SkipSpaces(s + 8);
      char* end;
      // Only leading digits are read, so "version=1.5" passes and "version=" fails.
      if (strtol(digits, &end, 10) != 1 || end == digits) return false;
      versionSeen = true;
      continue;
    }
    if (!ParseLine(d, s, keys, keyCount, seen)) return false;
  }
  // Text without a version line fails, as does text missing any key of the table.
  if (!versionSeen) return false;
  for (int k = 0; k < keyCount; ++k)
    if (!seen[k]) return false;
  return true;
}

const int BASE_KEY_COUNT = int(sizeof BASE_KEYS / sizeof BASE_KEYS[0]);
const int CHILD_KEY_COUNT = int(sizeof CHILD_KEYS / sizeof CHILD_KEYS[0]);

// The sized parsers own the buffer's last byte as the terminator.
bool ParseSized(LegacyVmdkDescriptor* d, char* text, uint32_t length, const KeyRule* keys, int keyCount) {
  // A zero length leaves no byte to hold the terminator.
  if (length == 0) return false;
  text[length - 1] = 0;
  return Parse(d, text, keys, keyCount, LEGACY_SIZED_MAX_LINES);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The extent count starts at 0 and every string pointer starts null.
void LegacyVmdkDescriptorInit(LegacyVmdkDescriptor* d) { memset(d, 0, sizeof *d); }

bool LegacyVmdkParseDescriptor(LegacyVmdkDescriptor* d, char* text) {
  return Parse(d, text, BASE_KEYS, BASE_KEY_COUNT, LEGACY_DESCRIPTOR_MAX_LINES);
}

bool LegacyVmdkParseChildDescriptor(LegacyVmdkDescriptor* d, char* text) {
  return Parse(d, text, CHILD_KEYS, CHILD_KEY_COUNT, LEGACY_DESCRIPTOR_MAX_LINES);
}

bool LegacyVmdkParseDescriptorSized(LegacyVmdkDescriptor* d, char* text, uint32_t length) {
  return ParseSized(d, text, length, BASE_KEYS, BASE_KEY_COUNT);
}

bool LegacyVmdkParseChildDescriptorSized(LegacyVmdkDescriptor* d, char* text, uint32_t length) {
  return ParseSized(d, text, length, CHILD_KEYS, CHILD_KEY_COUNT);
}

// Trailing spaces are cut in place, so "abc  " becomes "abc".
const char* LegacyParsePlainValue(char* p) {
  char* end = p + strlen(p);
  while (end > p && end[-1] == ' ') --end;
  *end = 0;
  return p;
}

// Only spaces may follow the closing quote: "x"  passes, "x" y fails. A quote inside the value
// cannot be expressed.
const char* LegacyParseQuotedValue(char* p) {
  if (*p != '"') return nullptr;
  char* start = p + 1;
  char* close = strchr(start, '"');
  if (!close || *SkipSpaces(close + 1) != 0) return nullptr;
  *close = 0;
  return start;
}

bool LegacyParseQuotedNumber(char* p, int32_t* value) {
  const char* text = LegacyParseQuotedValue(p);
  if (!text) return false;
  *value = int32_t(strtol(text, nullptr, 10));
  return true;
}

// Always succeeds; the view is shortened instead of the text being written.
bool LegacyParseValueView(TextView text, TextView* value) {
  uint32_t n = text.length;
  while (n > 0 && text.data[n - 1] == ' ') --n;
  *value = MakeTextView(text.data, n);
  return true;
}

bool LegacyParseQuotedValueView(TextView text, TextView* value) {
  if (text.length == 0 || text.data[0] != '"') return false;
  uint32_t close = 1;
  while (close < text.length && text.data[close] != '"') ++close;
  if (close == text.length) return false;
  for (uint32_t i = close + 1; i < text.length; ++i)
    if (text.data[i] != ' ') return false;
  *value = MakeTextView(text.data + 1, close - 1);
  return true;
}

bool LegacyParseQuotedNumberView(TextView text, int32_t* value) {
  TextView inner;
  // Empty quotes are refused, and no sign is accepted.
  if (!LegacyParseQuotedValueView(text, &inner) || inner.length == 0) return false;
  int64_t n = 0;
  for (uint32_t i = 0; i < inner.length; ++i) {
    if (!IsDigit(inner.data[i])) return false;
    n = n * 10 + (inner.data[i] - '0');
    // Checked after each digit, so "2147483648" fails on its last digit and n cannot overflow
    // int64.
    if (n > INT32_MAX) return false;
  }
  *value = int32_t(n);
  return true;
}
