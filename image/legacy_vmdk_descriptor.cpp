#include "image/legacy_vmdk_descriptor.h"

#include <cstdlib>
#include <cstring>

namespace {

enum ValueForm { VALUE_PLAIN, VALUE_QUOTED, VALUE_QUOTED_NUMBER };

struct KeyRule {
  const char* key;
  ValueForm form;
};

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
const int MAX_KEYS = 8;

char* SkipSpaces(char* p) {
  while (*p == ' ') ++p;
  return p;
}

// The rest of the line without trailing spaces.
const char* PlainValue(char* p) {
  char* end = p + strlen(p);
  while (end > p && end[-1] == ' ') --end;
  *end = 0;
  return p;
}

// '"', text, '"', then only spaces; the text, or null.
const char* QuotedValue(char* p) {
  if (*p != '"') return nullptr;
  char* start = p + 1;
  char* close = strchr(start, '"');
  if (!close || *SkipSpaces(close + 1) != 0) return nullptr;
  *close = 0;
  return start;
}

// Copies the token at p (up to a space or the end) into `out`; false when it
// does not fit. Returns the position after the token in *next.
bool TakeToken(char* p, char (&out)[LEGACY_TOKEN_CAPACITY], char** next) {
  size_t n = strcspn(p, " ");
  if (n >= LEGACY_TOKEN_CAPACITY) return false;
  memcpy(out, p, n);
  out[n] = 0;
  *next = p + n;
  return true;
}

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

bool Parse(LegacyVmdkDescriptor* d, char* text, const KeyRule* keys, int keyCount) {
  char* lines[LEGACY_DESCRIPTOR_MAX_LINES];
  int lineCount = 0;
  for (char* p = text; *p;) {
    if (lineCount == LEGACY_DESCRIPTOR_MAX_LINES) return false;
    lines[lineCount++] = p;
    char* lf = strchr(p, '\n');
    if (!lf) break;
    *lf = 0;
    p = lf + 1;
  }
  bool versionSeen = false;
  bool seen[MAX_KEYS] = {};
  for (int i = 0; i < lineCount; ++i) {
    char* s = SkipSpaces(lines[i]);
    if (*s == 0 || *s == '#') continue;
    if (!versionSeen) {
      if (strncmp(s, "version=", 8) != 0) return false;
      char* digits = SkipSpaces(s + 8);
      char* end;
      if (strtol(digits, &end, 10) != 1 || end == digits) return false;
      versionSeen = true;
      continue;
    }
    char* eq = strchr(s, '=');
    char* quote = strchr(s, '"');
    if (!eq || (quote && quote < eq)) {
      if (!ParseExtentLine(d, s)) return false;
      continue;
    }
    int k = 0;
    while (k < keyCount && strncmp(s, keys[k].key, strlen(keys[k].key)) != 0) ++k;
    if (k == keyCount) continue;  // not a key of this parser
    if (seen[k]) return false;
    seen[k] = true;
    char* p = SkipSpaces(s + strlen(keys[k].key));
    if (*p != '=') return false;
    p = SkipSpaces(p + 1);
    const char* value = keys[k].form == VALUE_PLAIN ? PlainValue(p) : QuotedValue(p);
    if (!value) return false;
    if (keys[k].form == VALUE_QUOTED_NUMBER)
      StoreNumber(d, keys[k].key, int32_t(strtol(value, nullptr, 10)));
    else
      Store(d, keys[k].key, value);
  }
  if (!versionSeen) return false;
  for (int k = 0; k < keyCount; ++k)
    if (!seen[k]) return false;
  return true;
}

}  // namespace

void LegacyVmdkDescriptorInit(LegacyVmdkDescriptor* d) { memset(d, 0, sizeof *d); }

bool LegacyVmdkParseDescriptor(LegacyVmdkDescriptor* d, char* text) {
  return Parse(d, text, BASE_KEYS, int(sizeof BASE_KEYS / sizeof BASE_KEYS[0]));
}

bool LegacyVmdkParseChildDescriptor(LegacyVmdkDescriptor* d, char* text) {
  return Parse(d, text, CHILD_KEYS, int(sizeof CHILD_KEYS / sizeof CHILD_KEYS[0]));
}
