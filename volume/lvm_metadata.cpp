// Parser of the LVM2 metadata text (lvm2's configuration syntax).
#include "volume/lvm_metadata.h"

#include <cstring>

namespace {

// Sections nest VG > logical_volumes > LV > segment; unknown sections are skipped up to
// this depth so a hostile text cannot exhaust the stack.
constexpr uint32_t MAX_SECTION_DEPTH = 16;

// A bare value ends at a blank, a comment, a brace, a bracket or a comma.
const char kBareTerminators[] = " \t\r\n#{}[],";
// Inside a list only blanks, comments, commas and ']' end an item, so braces and '[' may appear
// within a bare item.
const char kListItemTerminators[] = " \t\r\n#,]";

// -1 for empty text matches no character; the unsigned cast keeps bytes above 0x7F from turning
// negative.
int Peek(const TextView* t) { return t->length ? static_cast<unsigned char>(t->data[0]) : -1; }

void Advance(TextView* t, uint32_t n) {
  t->data += n;
  t->length -= n;
}

// The whole view must match, so "flags" does not match "flags2".
bool ViewIs(TextView v, const char* literal) {
  size_t n = std::strlen(literal);
  return v.length == n && std::memcmp(v.data, literal, n) == 0;
}

bool IsNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '+' || c == '-';
}

// One item of a section: `key = value`, or `name {` whose contents the caller reads or
// skips next.
enum ItemKind { ITEM_END, ITEM_VALUE, ITEM_SECTION, ITEM_ERROR };

// kind and value are set only for ITEM_VALUE.
struct Item {
  TextView key;
  TextView value;  // ITEM_VALUE only
  LvmValueKind kind;
};

// Advances past the next item of a section whose "{" was consumed; ITEM_END after its
// "}". The top level has no braces and ends with the text instead.
ItemKind NextItem(TextView* t, bool topLevel, Item* item) {
  LvmSkipBlanks(t);
  // The text running out inside braces means an unclosed section.
  if (t->length == 0) return topLevel ? ITEM_END : ITEM_ERROR;
  if (!topLevel && Peek(t) == '}') {
    Advance(t, 1);
    return ITEM_END;
  }
  LvmScanIdentifier(t, &item->key);
  // A character that cannot start a name, such as '=', '"' or ']', makes the item an error.
  if (item->key.length == 0) return ITEM_ERROR;
  LvmSkipBlanks(t);
  if (Peek(t) == '{') {
    Advance(t, 1);
    return ITEM_SECTION;
  }
  // Anything other than a section must be "= value".
  return LvmScanValue(t, &item->value, &item->kind) ? ITEM_VALUE : ITEM_ERROR;
}

// Skips the rest of a section whose "{" was consumed, nested sections included.
bool SkipSection(TextView* t, uint32_t depth) {
  // Each nested call adds one, so nesting deeper than MAX_SECTION_DEPTH fails instead of recursing
  // further.
  if (depth > MAX_SECTION_DEPTH) return false;
  for (;;) {
    Item item;
    switch (NextItem(t, false, &item)) {
      case ITEM_END: return true;
      case ITEM_ERROR: return false;
      case ITEM_SECTION:
        if (!SkipSection(t, depth + 1)) return false;
        break;
      // Values in a skipped section are only scanned for syntax, never checked against any field.
      case ITEM_VALUE: break;
    }
  }
}

// A number value: a bare word that is a whole u32.
bool NumberValue(TextView value, LvmValueKind kind, uint32_t* out) {
  // A quoted "12" is rejected; only a bare word counts as a number.
  return kind == LVM_VALUE_BARE && LvmParseNumber(value, out);
}

// The known keys of one section and where their values go. Each may appear once.
enum FieldKind {
  FIELD_TEXT,    // any value, kept as it stands
  FIELD_NUMBER,  // a whole u32
  FIELD_LIST,    // the raw text of a list
  FIELD_IGNORED  // known but unused: only its uniqueness is checked
};

struct Field {
  const char* key;
  FieldKind kind;
  void* target;  // TextView* for text and lists, uint32_t* for numbers
  bool required;
};

struct FieldSet {
  const Field* fields;
  uint32_t count;
  uint32_t seen;  // one bit per field
};

template <uint32_t N>
FieldSet MakeFieldSet(const Field (&fields)[N]) {
  static_assert(N <= 32, "one bit per field");
  return FieldSet{fields, N, 0};
}

// Stores a value item into its field; unknown keys are let pass. False on a repeated
// key, and on a bad value when `readable` is null; otherwise a bad value clears
// *readable (inside a logical volume it only makes the volume unreadable).
bool StoreField(FieldSet* set, const Item& item, bool* readable) {
  // A key that matches no field is passed over without any check, so unknown keys may repeat.
  for (uint32_t i = 0; i < set->count; ++i) {
    const Field& f = set->fields[i];
    if (!ViewIs(item.key, f.key)) continue;
    bool ok = true;
    switch (f.kind) {
      case FIELD_TEXT: *static_cast<TextView*>(f.target) = item.value; break;
      case FIELD_NUMBER: ok = NumberValue(item.value, item.kind, static_cast<uint32_t*>(f.target)); break;
      case FIELD_LIST:
        ok = item.kind == LVM_VALUE_LIST;
        if (ok) *static_cast<TextView*>(f.target) = item.value;
        break;
      case FIELD_IGNORED: break;
    }
    // Any known key seen twice fails the whole parse, even inside a logical volume, where a bad
    // value alone would not.
    if (set->seen & (1u << i)) return false;
    set->seen |= 1u << i;
    // The field is marked seen even when its value is bad, so RequiredSeen counts such a key as
    // present.
    if (ok) return true;
    if (!readable) return false;
    *readable = false;
    return true;
  }
  return true;
}

bool RequiredSeen(const FieldSet& set) {
  for (uint32_t i = 0; i < set.count; ++i)
    if (set.fields[i].required && !(set.seen & (1u << i))) return false;
  return true;
}

// `stripes = [ "pv0", 0, "pv1", 10 ]`: PV names and start extents in pairs.
bool ReadStripes(TextView list, LvmSegment* segment) {
  // Pairs are read from the start of the list, so a segment read twice does not accumulate.
  segment->stripesRead = 0;
  for (;;) {
    TextView name, number;
    LvmValueKind nameKind, numberKind;
    // Running out of items before a name ends the list; running out after a name, an odd count,
    // fails.
    if (!LvmScanListItem(&list, &name, &nameKind)) return true;
    if (!LvmScanListItem(&list, &number, &numberKind)) return false;
    // More pairs than LVM_MAX_STRIPES fail rather than being dropped.
    if (segment->stripesRead == LVM_MAX_STRIPES) return false;
    LvmStripe* stripe = &segment->stripes[segment->stripesRead];
    stripe->pvName = name;
    if (!NumberValue(number, numberKind, &stripe->startExtent)) return false;
    ++segment->stripesRead;
  }
}

bool ParseSegment(TextView* t, LvmSegment* segment, LvmLogicalVolume* lv, uint32_t depth) {
  // An empty view reads as zero stripes when stripes is absent or is not a list.
  TextView stripeList = {};
  const Field fields[] = {
      {"start_extent", FIELD_NUMBER, &segment->startExtent, true},
      {"extent_count", FIELD_NUMBER, &segment->extentCount, true},
      {"type", FIELD_TEXT, &segment->type, true},
      {"stripe_count", FIELD_NUMBER, &segment->stripeCount, true},
      {"stripes", FIELD_LIST, &stripeList, true},
  };
  FieldSet keys = MakeFieldSet(fields);
  for (;;) {
    Item item;
    switch (NextItem(t, false, &item)) {
      case ITEM_ERROR: return false;
      case ITEM_END: {
        // The list is read once the section is whole; an absent or non-list value reads
        // as no stripes.
        bool stripesOk = ReadStripes(stripeList, segment);
        // Faults inside a segment only make its volume unreadable, and parsing goes on:
        // stripe_count = 2 with one pair leaves stripesRead 1 and the volume unreadable.
        if (!stripesOk || !RequiredSeen(keys) || segment->stripesRead != segment->stripeCount) lv->readable = false;
        return true;
      }
      case ITEM_SECTION:
        if (!SkipSection(t, depth + 1)) return false;
        break;
      case ITEM_VALUE:
        if (!StoreField(&keys, item, &lv->readable)) return false;
        break;
    }
  }
}

bool ParseLogicalVolume(TextView* t, LvmLogicalVolume* lv, uint32_t depth) {
  const Field fields[] = {
      {"id", FIELD_TEXT, &lv->id, false},
      {"status", FIELD_TEXT, &lv->status, false},
      {"segment_count", FIELD_NUMBER, &lv->segmentCount, true},
      {"flags", FIELD_IGNORED, nullptr, false},
  };
  FieldSet keys = MakeFieldSet(fields);
  // Starts readable; its segments and its fields may clear this.
  lv->readable = true;
  for (;;) {
    Item item;
    switch (NextItem(t, false, &item)) {
      case ITEM_ERROR: return false;
      case ITEM_END:
        // segmentsRead counts from zero only if the model was cleared by LvmMetadataModelInit. A
        // segment_count of 1 with two segment sections marks the volume unreadable.
        if (!RequiredSeen(keys) || lv->segmentCount != lv->segmentsRead) lv->readable = false;
        return true;
      case ITEM_SECTION:
        // Every section of a logical volume is one of its segments.
        if (lv->segmentsRead == LVM_MAX_SEGMENTS) {
          lv->readable = false;
          if (!SkipSection(t, depth + 1)) return false;
        } else {
          LvmSegment* segment = &lv->segments[lv->segmentsRead];
          segment->name = item.key;
          if (!ParseSegment(t, segment, lv, depth + 1)) return false;
          ++lv->segmentsRead;
        }
        break;
      case ITEM_VALUE:
        if (!StoreField(&keys, item, &lv->readable)) return false;
        break;
    }
  }
}

bool ParseLogicalVolumes(TextView* t, LvmVolumeGroup* vg, uint32_t depth) {
  for (;;) {
    Item item;
    switch (NextItem(t, false, &item)) {
      case ITEM_ERROR: return false;
      case ITEM_END: return true;
      // Value items directly inside logical_volumes are ignored.
      case ITEM_VALUE: break;
      case ITEM_SECTION:
        // Logical volumes beyond the limit are counted in lvsLeftOut and skipped, not treated as
        // an error.
        if (vg->lvCount == LVM_MAX_LOGICAL_VOLUMES) {
          ++vg->lvsLeftOut;
          if (!SkipSection(t, depth + 1)) return false;
        } else {
          LvmLogicalVolume* lv = &vg->lvs[vg->lvCount];
          lv->name = item.key;
          if (!ParseLogicalVolume(t, lv, depth + 1)) return false;
          ++vg->lvCount;
        }
        break;
    }
  }
}

bool ParsePhysicalVolume(TextView* t, LvmPhysicalVolume* pv, uint32_t depth) {
  const Field fields[] = {
      {"id", FIELD_TEXT, &pv->id, true},
      {"device", FIELD_TEXT, &pv->device, false},
      {"status", FIELD_TEXT, &pv->status, false},
      {"dev_size", FIELD_NUMBER, &pv->devSize, true},
      {"pe_start", FIELD_NUMBER, &pv->peStart, true},
      {"pe_count", FIELD_NUMBER, &pv->peCount, true},
      {"flags", FIELD_IGNORED, nullptr, false},
  };
  FieldSet keys = MakeFieldSet(fields);
  for (;;) {
    Item item;
    switch (NextItem(t, false, &item)) {
      case ITEM_ERROR: return false;
      case ITEM_END: return RequiredSeen(keys);
      case ITEM_SECTION:
        if (!SkipSection(t, depth + 1)) return false;
        break;
      case ITEM_VALUE:
        // A null readable makes a bad value here fail the whole parse.
        if (!StoreField(&keys, item, nullptr)) return false;
        break;
    }
  }
}

bool ParsePhysicalVolumes(TextView* t, LvmVolumeGroup* vg, uint32_t depth) {
  for (;;) {
    Item item;
    switch (NextItem(t, false, &item)) {
      case ITEM_ERROR: return false;
      case ITEM_END: return true;
      case ITEM_VALUE: break;
      case ITEM_SECTION: {
        // Unlike logical volumes, one physical volume too many fails the whole parse.
        if (vg->pvCount == LVM_MAX_PHYSICAL_VOLUMES) return false;
        LvmPhysicalVolume* pv = &vg->pvs[vg->pvCount];
        pv->name = item.key;
        if (!ParsePhysicalVolume(t, pv, depth + 1)) return false;
        ++vg->pvCount;
        break;
      }
    }
  }
}

// Each of the two volume lists may appear once.
bool FirstTime(bool* seen) {
  // A second physical_volumes or logical_volumes section fails the volume group.
  if (*seen) return false;
  *seen = true;
  return true;
}

bool ParseVolumeGroup(TextView* t, LvmVolumeGroup* vg, uint32_t depth) {
  const Field fields[] = {
      {"id", FIELD_TEXT, &vg->id, false},
      {"status", FIELD_TEXT, &vg->status, false},
      {"seqno", FIELD_NUMBER, &vg->seqno, false},
      {"extent_size", FIELD_NUMBER, &vg->extentSize, true},
      {"max_lv", FIELD_NUMBER, &vg->maxLv, false},
      {"max_pv", FIELD_NUMBER, &vg->maxPv, false},
      {"metadata_copies", FIELD_NUMBER, &vg->metadataCopies, false},
      {"flags", FIELD_IGNORED, nullptr, false},
  };
  FieldSet keys = MakeFieldSet(fields);
  bool pvsSeen = false, lvsSeen = false;
  for (;;) {
    Item item;
    switch (NextItem(t, false, &item)) {
      case ITEM_ERROR: return false;
      case ITEM_END: return RequiredSeen(keys);
      case ITEM_SECTION: {
        bool ok;
        if (ViewIs(item.key, "physical_volumes"))
          ok = FirstTime(&pvsSeen) && ParsePhysicalVolumes(t, vg, depth + 1);
        else if (ViewIs(item.key, "logical_volumes"))
          ok = FirstTime(&lvsSeen) && ParseLogicalVolumes(t, vg, depth + 1);
        else
          ok = SkipSection(t, depth + 1);
        if (!ok) return false;
        break;
      }
      case ITEM_VALUE:
        if (!StoreField(&keys, item, nullptr)) return false;
        break;
    }
  }
}

}  // namespace

// Zeroes every count and view; the parse functions add to the counts and never reset them.
void LvmMetadataModelInit(LvmMetadataModel* model) { std::memset(model, 0, sizeof *model); }

void LvmSkipBlanks(TextView* text) {
  while (text->length) {
    char c = text->data[0];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      Advance(text, 1);
    } else if (c == '#') {
      while (text->length && text->data[0] != '\r' && text->data[0] != '\n') Advance(text, 1);
    } else {
      break;
    }
  }
}

void LvmScanIdentifier(TextView* text, TextView* name) {
  uint32_t n = 0;
  while (n < text->length && IsNameChar(static_cast<unsigned char>(text->data[n]))) ++n;
  name->data = text->data;
  name->length = n;
  Advance(text, n);
}

// Called just past the opening quote. The value excludes both quotes and keeps escapes as written,
// backslashes included.
bool LvmScanQuoted(TextView* text, TextView* value) {
  uint32_t n = 0;
  while (n < text->length) {
    char c = text->data[n];
    if (c == '"') {
      value->data = text->data;
      value->length = n;
      Advance(text, n + 1);
      return true;
    }
    if (c == '\r' || c == '\n') return false;
    // A backslash escapes any character but a line break; one at the very end fails.
    if (c == '\\') {
      if (n + 1 >= text->length) return false;
      char next = text->data[n + 1];
      if (next == '\r' || next == '\n') return false;
      n += 2;
      continue;
    }
    ++n;
  }
  return false;
}

bool LvmScanBareWord(TextView* text, const char* terminators, TextView* value) {
  uint32_t n = 0;
  while (n < text->length) {
    char c = text->data[n];
    // A quote or '=' inside a bare word fails, so "a=b" is an error.
    if (c == '"' || c == '=') return false;
    // strchr also finds the terminators' own NUL, so the extra check keeps a NUL byte inside the
    // word.
    if (std::strchr(terminators, c) && c != '\0') break;
    ++n;
  }
  // An empty word fails: "= ," has no value.
  if (n == 0) return false;
  value->data = text->data;
  value->length = n;
  Advance(text, n);
  return true;
}

namespace {
// One list item: quoted or a bare word.
bool ScanOneItem(TextView* t, TextView* item, LvmValueKind* kind) {
  if (Peek(t) == '"') {
    Advance(t, 1);
    *kind = LVM_VALUE_QUOTED;
    return LvmScanQuoted(t, item);
  }
  *kind = LVM_VALUE_BARE;
  return LvmScanBareWord(t, kListItemTerminators, item);
}
}  // namespace

bool LvmScanListItem(TextView* list, TextView* item, LvmValueKind* kind) {
  LvmSkipBlanks(list);
  // One leading comma is skipped, so repeated calls walk a list's inner text item by item; a
  // second comma makes an empty item and fails.
  if (Peek(list) == ',') {
    Advance(list, 1);
    LvmSkipBlanks(list);
  }
  if (list->length == 0) return false;
  return ScanOneItem(list, item, kind);
}

bool LvmScanValue(TextView* text, TextView* value, LvmValueKind* kind) {
  LvmSkipBlanks(text);
  if (Peek(text) != '=') return false;
  Advance(text, 1);
  LvmSkipBlanks(text);
  *kind = LVM_VALUE_BARE;
  // "key =" at the end of the text gives an empty bare value, which LvmParseNumber rejects.
  if (text->length == 0) {
    value->data = text->data;
    value->length = 0;
    return true;
  }
  int c = Peek(text);
  if (c == '=') return false;
  if (c == '"') {
    Advance(text, 1);
    *kind = LVM_VALUE_QUOTED;
    return LvmScanQuoted(text, value);
  }
  if (c != '[') return LvmScanBareWord(text, kBareTerminators, value);

  // A list: items separated by commas; "[]" is an empty list.
  Advance(text, 1);
  *kind = LVM_VALUE_LIST;
  // The value starts just past '[' and ends at ']', keeping the blanks: `[ "a", 1 ]` gives ` "a",
  // 1 `, and "[]" gives length 0.
  const char* inner = text->data;
  LvmSkipBlanks(text);
  if (Peek(text) != ']') {
    for (;;) {
      TextView item;
      LvmValueKind itemKind;
      if (!ScanOneItem(text, &item, &itemKind)) return false;
      LvmSkipBlanks(text);
      // A trailing comma fails: in "[1,]" the item scan meets ']' and finds an empty word.
      if (Peek(text) != ',') break;
      Advance(text, 1);
      LvmSkipBlanks(text);
    }
    if (Peek(text) != ']') return false;
  }
  value->data = inner;
  value->length = uint32_t(text->data - inner);
  Advance(text, 1);
  return true;
}

bool LvmParseNumber(TextView word, uint32_t* value) {
  // Digits only, with no sign; leading zeros are accepted.
  if (word.length == 0) return false;
  uint64_t v = 0;
  for (uint32_t i = 0; i < word.length; ++i) {
    char c = word.data[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
    // Checked after every digit in 64 bits, so "4294967296" fails at its last digit instead of
    // wrapping.
    if (v > UINT32_MAX) return false;
  }
  *value = uint32_t(v);
  return true;
}

bool LvmParseMetadata(LvmMetadataModel* model, TextView text) {
  const Field fields[] = {
      {"contents", FIELD_TEXT, &model->contents, false},
      {"version", FIELD_NUMBER, &model->version, true},
      {"description", FIELD_TEXT, &model->description, false},
      {"creation_host", FIELD_TEXT, &model->creationHost, false},
      {"creation_time", FIELD_NUMBER, &model->creationTime, false},
  };
  FieldSet keys = MakeFieldSet(fields);
  // The views stored in the model point into text, so the text must outlive the model.
  TextView t = text;
  for (;;) {
    Item item;
    switch (NextItem(&t, true, &item)) {
      case ITEM_ERROR: return false;
      case ITEM_END: return RequiredSeen(keys);
      case ITEM_SECTION: {
        // Any section at the top level is a volume group.
        if (model->vgCount == LVM_MAX_VOLUME_GROUPS) return false;
        LvmVolumeGroup* vg = &model->vgs[model->vgCount];
        vg->name = item.key;
        if (!ParseVolumeGroup(&t, vg, 1)) return false;
        ++model->vgCount;
        break;
      }
      case ITEM_VALUE:
        if (!StoreField(&keys, item, nullptr)) return false;
        break;
    }
  }
}
