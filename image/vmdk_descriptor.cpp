/*
 * Parses the VMDK text descriptor into a VmdkDescriptor. Each line is tried as a comment, then a
 * plain key line, then a quoted key line, then an extent line; recognised keys and accepted
 * extents are written into the descriptor. keysSeen carries state across lines: it rejects a
 * repeated key and requires version before any other recognised key or extent line. FinalChecks
 * then checks the whole set against the base or child rules and against createType.
 * VmdkReadDescriptor finds the text, reads it into a buffer, checks it as UTF-8 and parses it; the
 * views it leaves in the descriptor point into that buffer.
 */
#include "image/vmdk_descriptor.h"

#include <cstring>

#include "image/error_code.h"
#include "image/image_geometry.h"
#include "image/vmdk_sparse_header.h"
#include "support/memory.h"
#include "support/text_search.h"

namespace {

const char BLANKS[] = " \t";
// Characters that end a key, a plain value or an extent token.
const char TOKEN_STOP[] = " \t#=\"";

// The recognised keys, each allowed once; the bit of a key in keysSeen is
// 1 << its index.
enum DescriptorKey {
  KEY_VERSION,
  KEY_ENCODING,
  KEY_CID,
  KEY_PARENT_CID,
  KEY_CREATE_TYPE,
  KEY_PARENT_HINT,
  KEY_HW_VERSION,
  KEY_UUID,
  KEY_CYLINDERS,
  KEY_HEADS,
  KEY_SECTORS,
  KEY_ADAPTER,
  // KEY_COUNT is 12, so keysSeen uses only bits 0 to 11 of its 32.
  KEY_COUNT,
};
// Indexed by DescriptorKey: FindKey returns the array index as the key, so this order must match
// the enum.
const char* const KEY_NAMES[KEY_COUNT] = {
    "version",    "encoding",         "CID",
    "parentCID",  "createType",       "parentFileNameHint",
    "ddb.virtualHWVersion", "ddb.uuid", "ddb.geometry.cylinders",
    "ddb.geometry.heads",   "ddb.geometry.sectors", "ddb.adapterType",
};

uint32_t Bit(int key) { return 1u << key; }
bool Seen(const VmdkDescriptor* d, int key) { return (d->keysSeen & Bit(key)) != 0; }

// Compares the whole view with case folded, so "rw" matches "RW" and "Sparse" matches "SPARSE".
bool EqualsFolded(TextView v, const char* text) { return Utf8CompareNWithCString(v, text, TEXT_WHOLE, true) == 0; }

// Bytes at the front of v that are in `set` / not in `set`. The sets hold
// ASCII characters only, which never occur inside a multi-byte character.
uint32_t SpanIn(TextView v, const char* set) {
  // A negative result means every byte is in set, so the span covers the whole view.
  int32_t at = Utf8FindFirstNotOfCString(v, set);
  return at < 0 ? v.length : uint32_t(at);
}
uint32_t SpanNotIn(TextView v, const char* set) {
  // No byte of set occurs, so the span runs to the end of the view.
  int32_t at = Utf8FindFirstOfCString(v, set);
  return at < 0 ? v.length : uint32_t(at);
}

// Moves the first n bytes of *v into *out (may be null).
void Take(TextView* v, uint32_t n, TextView* out) {
  if (out) *out = MakeTextView(v->data, n);
  TextViewAdvance(v, n);
}

bool StartsWith(TextView v, char c) { return v.length > 0 && v.data[0] == c; }

// What may end a line: blanks, then nothing or a '#' comment.
bool IsBlankOrComment(TextView v) {
  TextViewAdvance(&v, SpanIn(v, BLANKS));
  return v.length == 0 || v.data[0] == '#';
}

// A token of the extent line: one or more characters outside TOKEN_STOP.
bool TakeToken(TextView* v, TextView* out) {
  // Stops at a blank, '#', '=' or '"'. On `RW 100 SPARSE` it takes "RW" and leaves " 100 SPARSE".
  // An empty token fails and consumes nothing.
  uint32_t n = SpanNotIn(*v, TOKEN_STOP);
  if (n == 0) return false;
  Take(v, n, out);
  return true;
}

// With required set, a missing blank fails, which forces tokens apart. The optional form always
// succeeds, possibly with an empty run.
bool TakeBlanks(TextView* v, TextView* out, bool required) {
  uint32_t n = SpanIn(*v, BLANKS);
  if (required && n == 0) return false;
  Take(v, n, out);
  return true;
}

// Linear search by folded name. It returns -1 for an unrecognised key, which ParseLine accepts
// without recording anything.
int FindKey(TextView key) {
  for (int k = 0; k < KEY_COUNT; ++k)
    if (EqualsFolded(key, KEY_NAMES[k])) return k;
  return -1;
}

// Only a nonzero version reaches here, because ApplyKey rejects 0. For example, 6 gives 3, while 7
// or 10 give 4.
int32_t HardwareVersionCode(uint32_t version) {
  switch (version) {
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 3;
    default: return 4;
  }
}

bool ApplyKey(VmdkDescriptor* d, int key, TextView value) {
  // The bit is set before the value is checked. A bad value still marks the key seen, but the
  // false return ends the parse anyway.
  if (Seen(d, key)) return false;
  if (key != KEY_VERSION && !Seen(d, KEY_VERSION)) return false;
  d->keysSeen |= Bit(key);
  uint32_t number;
  switch (key) {
    // Only the value 1 is accepted; "2" or "x" fails the whole parse.
    case KEY_VERSION: return Utf8ParseUInt32(value, &number) && number == 1;
    case KEY_ENCODING:
      d->encoding = value;
      d->encodingMissing = 0;
      return true;
    case KEY_CID: d->cid = value; return true;
    case KEY_PARENT_CID: d->parentCid = value; return true;
    case KEY_CREATE_TYPE: d->createType = value; return true;
    case KEY_PARENT_HINT:
      // The hint's presence is what FinalChecks treats as a child disk. A hint that is empty after
      // trimming fails.
      Utf8Trim(value, &d->parentFileNameHint);
      return d->parentFileNameHint.length > 0;
    case KEY_HW_VERSION:
      // A non-number or 0 fails. virtualHwVersion keeps -1 only when the key never appears.
      if (!Utf8ParseUInt32(value, &number) || number == 0) return false;
      d->virtualHwVersion = HardwareVersionCode(number);
      return true;
    case KEY_UUID:
      d->uuid = value;
      d->uuidMissing = 0;
      return true;
    // Any unsigned 32-bit number is kept as given; only an unparsable value fails.
    case KEY_CYLINDERS: return Utf8ParseUInt32(value, &d->cylinders);
    case KEY_HEADS: return Utf8ParseUInt32(value, &d->heads);
    case KEY_SECTORS: return Utf8ParseUInt32(value, &d->sectorsPerTrack);
    case KEY_ADAPTER:
      // Any adapter name other than these three fails the parse.
      if (EqualsFolded(value, "ide"))
        d->adapterType = VMDK_ADAPTER_IDE;
      else if (EqualsFolded(value, "buslogic"))
        d->adapterType = VMDK_ADAPTER_BUSLOGIC;
      else if (EqualsFolded(value, "lsilogic"))
        d->adapterType = VMDK_ADAPTER_LSILOGIC;
      else
        return false;
      return true;
    default: return true;
  }
}

bool ApplyExtent(VmdkDescriptor* d, const VmdkExtentLineParts* p) {
  // Extent lines count only after version. The row limit fails a longer list before the extents
  // array is indexed past its end.
  if (!Seen(d, KEY_VERSION)) return false;
  if (d->extentCount >= VMDK_DESCRIPTOR_MAX_EXTENTS) return false;
  // e is the next free row, but extentCount grows only when every check passes.
  VmdkDescriptorExtent* e = &d->extents[d->extentCount];
  // Only RW access is accepted, so any other access token fails the parse.
  if (!EqualsFolded(p->access, "RW")) return false;
  if (!Utf8ParseUInt32(p->size, &e->sectors)) return false;
  // SPARSE maps to sparse, FLAT and VMFS map to flat, and any other type fails.
  if (EqualsFolded(p->type, "SPARSE"))
    e->kind = VMDK_EXTENT_SPARSE;
  else if (EqualsFolded(p->type, "FLAT") || EqualsFolded(p->type, "VMFS"))
    e->kind = VMDK_EXTENT_FLAT;
  else
    return false;
  e->fileName = p->fileName;
  e->offset = 0;
  // The offset token is optional and then means 0 sectors; a present but unparsable token fails.
  if (p->offset.length > 0 && !Utf8ParseUInt64(p->offset, &e->offset)) return false;
  d->extentCount++;
  return true;
}

bool ParseLine(VmdkDescriptor* d, TextView line) {
  // An unknown key and a line that matches no form both return true. Only a recognised key or
  // extent line with a bad value stops the parse.
  if (VmdkIsCommentLine(line)) return true;
  TextView key, value;
  // `a = "b"` fails the plain form, because the '"' after '=' ends the token at length 0. It then
  // matches the quoted form.
  if (VmdkParseKeyValueLine(line, nullptr, &key, nullptr, &value, nullptr, false) ||
      VmdkParseKeyValueLine(line, nullptr, &key, nullptr, &value, nullptr, true)) {
    int k = FindKey(key);
    return k < 0 || ApplyKey(d, k, value);
  }
  VmdkExtentLineParts parts;
  // A line such as `RW 2048 FLAT "a.img" 0` matches no key form and becomes an extent.
  if (VmdkParseExtentLine(line, &parts)) return ApplyExtent(d, &parts);
  return true;  // no form: skipped
}

// One row per accepted createType. split and flat are copied into the descriptor, and flat also
// fixes the extent kind that every line must have.
struct CreateTypeRule {
  const char* name;
  bool split;
  bool flat;
  bool single;  // exactly one extent line
};
// A createType not found here (compared with case folded) makes FinalChecks fail.
const CreateTypeRule CREATE_TYPES[] = {
    {"monolithicSparse", false, false, true},     {"streamOptimized", false, false, true},
    {"twoGbMaxExtentSparse", true, false, false}, {"monolithicFlat", false, true, true},
    {"twoGbMaxExtentFlat", true, true, false},    {"vmfs", true, true, false},
};

bool FinalChecks(VmdkDescriptor* d) {
  const uint32_t required = Bit(KEY_VERSION) | Bit(KEY_CID) | Bit(KEY_PARENT_CID) | Bit(KEY_CREATE_TYPE);
  // version, CID, parentCID and createType are required in every descriptor.
  if ((d->keysSeen & required) != required) return false;
  if (!Seen(d, KEY_PARENT_HINT)) {
    // A base disk (no hint) needs the hardware version and adapter keys. Absent cylinders become
    // 0.
    if (!Seen(d, KEY_HW_VERSION) || !Seen(d, KEY_ADAPTER)) return false;
    if (!Seen(d, KEY_CYLINDERS)) d->cylinders = 0;
    if (!Seen(d, KEY_HEADS)) d->heads = 16;
    if (!Seen(d, KEY_SECTORS)) d->sectorsPerTrack = 63;
    d->hasParent = 0;
  } else {
    // A child disk may not carry any geometry or adapter key; the hardware version is still
    // allowed.
    const uint32_t baseOnly = Bit(KEY_CYLINDERS) | Bit(KEY_HEADS) | Bit(KEY_SECTORS) | Bit(KEY_ADAPTER);
    if (d->keysSeen & baseOnly) return false;
    d->hasParent = 1;
  }
  for (const CreateTypeRule& rule : CREATE_TYPES) {
    if (!EqualsFolded(d->createType, rule.name)) continue;
    // Zero extents always fail. A single-extent type fails with any other count, for example
    // monolithicSparse with 2 lines.
    if (d->extentCount == 0 || (rule.single && d->extentCount != 1)) return false;
    // A flat createType cannot belong to a child disk.
    if (rule.flat && d->hasParent) return false;
    uint32_t kind = rule.flat ? VMDK_EXTENT_FLAT : VMDK_EXTENT_SPARSE;
    for (uint32_t i = 0; i < d->extentCount; ++i) {
      if (d->extents[i].kind != kind) return false;
      // Sparse extents must have no offset token or an offset of 0.
      if (!rule.flat && d->extents[i].offset != 0) return false;
    }
    d->split = rule.split;
    d->flat = rule.flat;
    return true;
  }
  // The createType matched no row of CREATE_TYPES.
  return false;
}

}  // namespace

void VmdkDescriptorInit(VmdkDescriptor* d) {
  // The extent rows are filled as lines are accepted; only the count matters.
  d->split = d->flat = d->hasParent = d->extentCount = 0;
  // Both Missing flags start set and are cleared only when their key is applied.
  d->encodingMissing = 1;
  d->uuidMissing = 1;
  TextViewClear(&d->encoding);
  TextViewClear(&d->cid);
  TextViewClear(&d->parentCid);
  TextViewClear(&d->createType);
  TextViewClear(&d->parentFileNameHint);
  TextViewClear(&d->uuid);
  // -1 marks an absent hardware version. keysSeen at 0 is what lets every key be accepted once.
  d->virtualHwVersion = -1;
  d->cylinders = d->heads = d->sectorsPerTrack = 0;
  d->adapterType = 0;
  d->keysSeen = 0;
}

// An empty line or a blanks-only line counts as a comment.
bool VmdkIsCommentLine(TextView line) {
  TextViewAdvance(&line, SpanIn(line, BLANKS));
  return line.length == 0 || line.data[0] == '#';
}

// key, separator, value and rest are written only after the whole line matched, but leadingBlanks
// is written at once.
bool VmdkParseKeyValueLine(TextView line, TextView* leadingBlanks, TextView* key, TextView* separator,
                           TextView* value, TextView* rest, bool quoted) {
  TextView v = line;
  Take(&v, SpanIn(v, BLANKS), leadingBlanks);
  TextView k;
  uint32_t n = SpanNotIn(v, " \t=");
  // The key stops at a blank or '='. A key holding '#' or '"' is then refused, so `a"b=1` matches
  // no key form.
  if (n == 0) return false;
  Take(&v, n, &k);
  if (Utf8FindFirstOfCString(k, "#\"") >= 0) return false;
  // separatorStart is the first byte after the key, so the separator covers the blanks around '='.
  const char* separatorStart = v.data;
  TextViewAdvance(&v, SpanIn(v, BLANKS));
  if (!StartsWith(v, '=')) return false;
  TextViewAdvance(&v, 1);
  // An empty view just after '=' is what "key=" with nothing following yields.
  TextView val = MakeTextView(v.data, 0);
  if (!quoted) {
    // "key=" at the very end of the line: an empty value. Blanks alone after
    // the '=' match no form.
    if (v.length > 0) {
      // `a = 5 # c` gives "5". `a = # c` gives an empty value, because the '#' branch is skipped.
      // `a = 5 6` fails, because " 6" is neither blank nor comment.
      TextViewAdvance(&v, SpanIn(v, BLANKS));
      if (v.length == 0) return false;
      if (v.data[0] != '#') {
        n = SpanNotIn(v, TOKEN_STOP);
        if (n == 0) return false;
        Take(&v, n, &val);
        // `a = b=c` and `a = b"c` fail here instead of splitting the token.
        if (StartsWith(v, '=') || StartsWith(v, '"')) return false;
        if (!IsBlankOrComment(v)) return false;
      }
    }
  } else {
    TextViewAdvance(&v, SpanIn(v, BLANKS));
    if (!StartsWith(v, '"')) return false;
    TextViewAdvance(&v, 1);
    // The value runs to the next quote, so a quoted value can never contain '"'.
    n = SpanNotIn(v, "\"");
    if (n == v.length) return false;  // no closing quote
    Take(&v, n, &val);
    TextViewAdvance(&v, 1);
    if (!IsBlankOrComment(v)) return false;
  }
  if (key) *key = k;
  // In the quoted form the value starts one byte past the quote. The minus 1 ends the separator
  // before the quote, so `a = "x"` gives " = " for both forms.
  if (separator) *separator = MakeTextView(separatorStart, uint32_t(val.data - separatorStart) - (quoted ? 1 : 0));
  if (value) *value = val;
  if (rest) *rest = v;
  return true;
}

bool VmdkParseExtentLine(TextView line, VmdkExtentLineParts* parts) {
  // The parts are built in a local and copied out only on success; parts may be null to test the
  // form alone.
  VmdkExtentLineParts p;
  TextView v = line;
  Take(&v, SpanIn(v, BLANKS), &p.leadingBlanks);
  // Access, size and type must each be followed by at least one blank.
  if (!TakeToken(&v, &p.access) || !TakeBlanks(&v, &p.blanks1, true)) return false;
  if (!TakeToken(&v, &p.size) || !TakeBlanks(&v, &p.blanks2, true)) return false;
  if (!TakeToken(&v, &p.type) || !TakeBlanks(&v, &p.blanks3, true)) return false;
  if (!StartsWith(v, '"')) return false;
  TextViewAdvance(&v, 1);
  uint32_t n = SpanNotIn(v, "\"");
  if (n == v.length) return false;
  Take(&v, n, &p.fileName);
  TextViewAdvance(&v, 1);
  // Blanks after the closing quote are optional, but an offset needs them. In `"f"0` the "0" is
  // left unconsumed and fails the final check.
  TakeBlanks(&v, &p.offsetBlanks, false);
  // An empty view here is what ApplyExtent reads as offset 0.
  p.offset = MakeTextView(v.data, 0);
  if (p.offsetBlanks.length > 0 && v.length > 0 && v.data[0] != '#') {
    if (!TakeToken(&v, &p.offset)) return false;
    // An offset running into '=' or '"' fails, as plain key values do.
    if (StartsWith(v, '=') || StartsWith(v, '"')) return false;
  }
  if (!IsBlankOrComment(v)) return false;
  p.rest = v;
  if (parts) *parts = p;
  return true;
}

bool VmdkParseDescriptor(VmdkDescriptor* d, TextView text) {
  // The first failing line stops the parse. FinalChecks runs only when every line passed.
  while (text.length > 0) {
    TextView line;
    Utf8SplitLine(text, &line, &text);
    if (!ParseLine(d, line)) return false;
  }
  return FinalChecks(d);
}

int VmdkReadDescriptor(FileHandle file, VmdkDescriptor* d, TextBuffer* text) {
  uint64_t fileSize;
  if (!GetFileSize64(file, &fileSize)) return ERR_SIZE_UNKNOWN;
  uint8_t first[SECTOR_SIZE];
  // Zeroed so that a file shorter than a sector leaves no stale bytes in first.
  memset(first, 0, sizeof first);
  uint32_t firstLength = fileSize < SECTOR_SIZE ? uint32_t(fileSize) : uint32_t(SECTOR_SIZE);
  if (!ReadAt(file, 0, firstLength, first)) return ERR_READ_FAILED;

  bool embedded = false;
  uint64_t start = 0, length = fileSize;
  // Only a file of at least one sector is tested for a sparse header; a shorter file is read whole
  // as text.
  if (fileSize >= SECTOR_SIZE) {
    VmdkSparseHeader header;
    VmdkSparseHeaderParse(first, &header);
    if (VmdkSparseHeaderIsValid(&header)) {
      embedded = true;
      start = SECTOR_SIZE;
      // descriptorSize counts sectors and is widened before the multiply. For example, 20 gives
      // 10,240 bytes read from byte 512.
      length = uint64_t(uint32_t(header.descriptorSize)) * SECTOR_SIZE;
      // A valid header with no descriptor sectors is refused.
      if (length == 0) return ERR_BAD_FORMAT;
    }
  }
  // The limit applies to both sources and keeps the uint32_t casts of length exact. A 40,000-byte
  // text file fails here.
  if (length > VMDK_DESCRIPTOR_MAX_BYTES) return ERR_BAD_FORMAT;

  char* bytes = static_cast<char*>(MemAlloc(size_t(length)));
  if (!bytes) return ERR_NO_MEMORY;
  int rc = 0;
  int32_t nul = TEXT_NOT_FOUND;
  if (!ReadAt(file, start, uint32_t(length), bytes))
    rc = ERR_READ_FAILED;
  else if (!Utf8FindCharChecked(bytes, uint32_t(length), TextEmpty(), &nul))
    rc = ERR_BAD_FORMAT;
  // When the scan reports no position (negative), the text spans every byte read.
  uint32_t textLength = nul < 0 ? uint32_t(length) : uint32_t(nul);
  if (rc == 0) {
    VmdkDescriptorInit(d);
    // A descriptor that does not parse answers as a failed read does.
    if (!VmdkParseDescriptor(d, MakeTextView(bytes, textLength)))
      rc = ERR_READ_FAILED;
    else if (embedded && d->split)
      rc = ERR_BAD_FORMAT;
  }
  // Every failure frees the buffer here; only on success do the bytes outlive the call.
  if (rc != 0) {
    MemFree(bytes);
    return rc;
  }
  TextBufferInit(text, bytes, textLength, uint32_t(length));
  return 0;
}
