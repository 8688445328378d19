// Parser of the LVM2 metadata text (lvm2's configuration syntax).
#include "volume/lvm_metadata.h"

#include <cstring>

namespace {

// Sections nest VG > logical_volumes > LV > segment; unknown sections are skipped up to
// this depth so a hostile text cannot exhaust the stack.
constexpr uint32_t MAX_SECTION_DEPTH = 16;

const char kBareTerminators[] = " \t\r\n#{}[],";
const char kListItemTerminators[] = " \t\r\n#,]";

int Peek(const TextView* t) { return t->length ? static_cast<unsigned char>(t->data[0]) : -1; }

void Advance(TextView* t, uint32_t n) {
  t->data += n;
  t->length -= n;
}

bool ViewIs(TextView v, const char* literal) {
  size_t n = std::strlen(literal);
  return v.length == n && std::memcmp(v.data, literal, n) == 0;
}

bool IsNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '+' || c == '-';
}

// Each known key of a section may appear once; `seen` holds one bit per key.
bool MarkSeen(uint32_t* seen, uint32_t bit) {
  if (*seen & (1u << bit)) return false;
  *seen |= 1u << bit;
  return true;
}

bool IsSeen(uint32_t seen, uint32_t bit) { return (seen & (1u << bit)) != 0; }

// The start of an item: its name, then whether a section ("{", consumed) or a value
// follows. False on a syntax error.
bool ScanItemHead(TextView* t, TextView* name, bool* isSection) {
  LvmScanIdentifier(t, name);
  if (name->length == 0) return false;
  LvmSkipBlanks(t);
  if (Peek(t) == '{') {
    Advance(t, 1);
    *isSection = true;
  } else {
    *isSection = false;
  }
  return true;
}

// Skips the rest of a section whose "{" was consumed, nested sections included.
bool SkipSection(TextView* t, uint32_t depth) {
  if (depth > MAX_SECTION_DEPTH) return false;
  for (;;) {
    LvmSkipBlanks(t);
    if (t->length == 0) return false;
    if (Peek(t) == '}') {
      Advance(t, 1);
      return true;
    }
    TextView name;
    bool isSection;
    if (!ScanItemHead(t, &name, &isSection)) return false;
    if (isSection) {
      if (!SkipSection(t, depth + 1)) return false;
    } else {
      TextView value;
      LvmValueKind kind;
      if (!LvmScanValue(t, &value, &kind)) return false;
    }
  }
}

// A number value: a bare word that is a whole u32.
bool NumberValue(TextView value, LvmValueKind kind, uint32_t* out) {
  return kind == LVM_VALUE_BARE && LvmParseNumber(value, out);
}

// `stripes = [ "pv0", 0, "pv1", 10 ]`: PV names and start extents in pairs.
bool ReadStripes(TextView list, LvmSegment* segment) {
  segment->stripesRead = 0;
  for (;;) {
    TextView name, number;
    LvmValueKind nameKind, numberKind;
    if (!LvmScanListItem(&list, &name, &nameKind)) return true;
    if (!LvmScanListItem(&list, &number, &numberKind)) return false;
    if (segment->stripesRead == LVM_MAX_STRIPES) return false;
    LvmStripe* stripe = &segment->stripes[segment->stripesRead];
    stripe->pvName = name;
    if (!NumberValue(number, numberKind, &stripe->startExtent)) return false;
    ++segment->stripesRead;
  }
}

enum { SEG_START_EXTENT, SEG_EXTENT_COUNT, SEG_TYPE, SEG_STRIPE_COUNT, SEG_STRIPES };

bool ParseSegment(TextView* t, LvmSegment* segment, LvmLogicalVolume* lv, uint32_t depth) {
  uint32_t seen = 0;
  for (;;) {
    LvmSkipBlanks(t);
    if (t->length == 0) return false;
    if (Peek(t) == '}') {
      Advance(t, 1);
      const uint32_t all = (1u << SEG_START_EXTENT) | (1u << SEG_EXTENT_COUNT) | (1u << SEG_TYPE) |
                           (1u << SEG_STRIPE_COUNT) | (1u << SEG_STRIPES);
      if ((seen & all) != all || segment->stripesRead != segment->stripeCount) lv->readable = false;
      return true;
    }
    TextView key;
    bool isSection;
    if (!ScanItemHead(t, &key, &isSection)) return false;
    if (isSection) {
      if (!SkipSection(t, depth + 1)) return false;
      continue;
    }
    TextView value;
    LvmValueKind kind;
    if (!LvmScanValue(t, &value, &kind)) return false;
    int bit = -1;
    bool ok = true;
    if (ViewIs(key, "start_extent")) {
      bit = SEG_START_EXTENT;
      ok = NumberValue(value, kind, &segment->startExtent);
    } else if (ViewIs(key, "extent_count")) {
      bit = SEG_EXTENT_COUNT;
      ok = NumberValue(value, kind, &segment->extentCount);
    } else if (ViewIs(key, "stripe_count")) {
      bit = SEG_STRIPE_COUNT;
      ok = NumberValue(value, kind, &segment->stripeCount);
    } else if (ViewIs(key, "type")) {
      bit = SEG_TYPE;
      segment->type = value;
    } else if (ViewIs(key, "stripes")) {
      bit = SEG_STRIPES;
      ok = kind == LVM_VALUE_LIST && ReadStripes(value, segment);
    }
    if (bit >= 0 && !MarkSeen(&seen, uint32_t(bit))) return false;
    if (!ok) lv->readable = false;
  }
}

enum { LV_ID, LV_STATUS, LV_SEGMENT_COUNT, LV_FLAGS };

bool ParseLogicalVolume(TextView* t, LvmLogicalVolume* lv, uint32_t depth) {
  uint32_t seen = 0;
  lv->readable = true;
  for (;;) {
    LvmSkipBlanks(t);
    if (t->length == 0) return false;
    if (Peek(t) == '}') {
      Advance(t, 1);
      if (!IsSeen(seen, LV_SEGMENT_COUNT) || lv->segmentCount != lv->segmentsRead) lv->readable = false;
      return true;
    }
    TextView key;
    bool isSection;
    if (!ScanItemHead(t, &key, &isSection)) return false;
    if (isSection) {
      // Every section of a logical volume is one of its segments.
      if (lv->segmentsRead == LVM_MAX_SEGMENTS) {
        lv->readable = false;
        if (!SkipSection(t, depth + 1)) return false;
        continue;
      }
      LvmSegment* segment = &lv->segments[lv->segmentsRead];
      segment->name = key;
      if (!ParseSegment(t, segment, lv, depth + 1)) return false;
      ++lv->segmentsRead;
      continue;
    }
    TextView value;
    LvmValueKind kind;
    if (!LvmScanValue(t, &value, &kind)) return false;
    int bit = -1;
    if (ViewIs(key, "id")) {
      bit = LV_ID;
      lv->id = value;
    } else if (ViewIs(key, "status")) {
      bit = LV_STATUS;
      lv->status = value;
    } else if (ViewIs(key, "segment_count")) {
      bit = LV_SEGMENT_COUNT;
      if (!NumberValue(value, kind, &lv->segmentCount)) lv->readable = false;
    } else if (ViewIs(key, "flags")) {
      bit = LV_FLAGS;
    }
    if (bit >= 0 && !MarkSeen(&seen, uint32_t(bit))) return false;
  }
}

bool ParseLogicalVolumes(TextView* t, LvmVolumeGroup* vg, uint32_t depth) {
  for (;;) {
    LvmSkipBlanks(t);
    if (t->length == 0) return false;
    if (Peek(t) == '}') {
      Advance(t, 1);
      return true;
    }
    TextView name;
    bool isSection;
    if (!ScanItemHead(t, &name, &isSection)) return false;
    if (!isSection) {
      TextView value;
      LvmValueKind kind;
      if (!LvmScanValue(t, &value, &kind)) return false;
      continue;
    }
    if (vg->lvCount == LVM_MAX_LOGICAL_VOLUMES) {
      ++vg->lvsLeftOut;
      if (!SkipSection(t, depth + 1)) return false;
      continue;
    }
    LvmLogicalVolume* lv = &vg->lvs[vg->lvCount];
    lv->name = name;
    if (!ParseLogicalVolume(t, lv, depth + 1)) return false;
    ++vg->lvCount;
  }
}

enum { PV_ID, PV_DEVICE, PV_STATUS, PV_DEV_SIZE, PV_PE_START, PV_PE_COUNT, PV_FLAGS };

bool ParsePhysicalVolume(TextView* t, LvmPhysicalVolume* pv, uint32_t depth) {
  uint32_t seen = 0;
  for (;;) {
    LvmSkipBlanks(t);
    if (t->length == 0) return false;
    if (Peek(t) == '}') {
      Advance(t, 1);
      const uint32_t needed = (1u << PV_ID) | (1u << PV_DEV_SIZE) | (1u << PV_PE_START) | (1u << PV_PE_COUNT);
      return (seen & needed) == needed;
    }
    TextView key;
    bool isSection;
    if (!ScanItemHead(t, &key, &isSection)) return false;
    if (isSection) {
      if (!SkipSection(t, depth + 1)) return false;
      continue;
    }
    TextView value;
    LvmValueKind kind;
    if (!LvmScanValue(t, &value, &kind)) return false;
    int bit = -1;
    bool ok = true;
    if (ViewIs(key, "id")) {
      bit = PV_ID;
      pv->id = value;
    } else if (ViewIs(key, "device")) {
      bit = PV_DEVICE;
      pv->device = value;
    } else if (ViewIs(key, "status")) {
      bit = PV_STATUS;
      pv->status = value;
    } else if (ViewIs(key, "dev_size")) {
      bit = PV_DEV_SIZE;
      ok = NumberValue(value, kind, &pv->devSize);
    } else if (ViewIs(key, "pe_start")) {
      bit = PV_PE_START;
      ok = NumberValue(value, kind, &pv->peStart);
    } else if (ViewIs(key, "pe_count")) {
      bit = PV_PE_COUNT;
      ok = NumberValue(value, kind, &pv->peCount);
    } else if (ViewIs(key, "flags")) {
      bit = PV_FLAGS;
    }
    if (!ok) return false;
    if (bit >= 0 && !MarkSeen(&seen, uint32_t(bit))) return false;
  }
}

bool ParsePhysicalVolumes(TextView* t, LvmVolumeGroup* vg, uint32_t depth) {
  for (;;) {
    LvmSkipBlanks(t);
    if (t->length == 0) return false;
    if (Peek(t) == '}') {
      Advance(t, 1);
      return true;
    }
    TextView name;
    bool isSection;
    if (!ScanItemHead(t, &name, &isSection)) return false;
    if (!isSection) {
      TextView value;
      LvmValueKind kind;
      if (!LvmScanValue(t, &value, &kind)) return false;
      continue;
    }
    if (vg->pvCount == LVM_MAX_PHYSICAL_VOLUMES) return false;
    LvmPhysicalVolume* pv = &vg->pvs[vg->pvCount];
    pv->name = name;
    if (!ParsePhysicalVolume(t, pv, depth + 1)) return false;
    ++vg->pvCount;
  }
}

enum {
  VG_ID, VG_STATUS, VG_SEQNO, VG_EXTENT_SIZE, VG_MAX_LV, VG_MAX_PV, VG_METADATA_COPIES, VG_FLAGS,
  VG_PHYSICAL_VOLUMES, VG_LOGICAL_VOLUMES
};

bool ParseVolumeGroup(TextView* t, LvmVolumeGroup* vg, uint32_t depth) {
  uint32_t seen = 0;
  for (;;) {
    LvmSkipBlanks(t);
    if (t->length == 0) return false;
    if (Peek(t) == '}') {
      Advance(t, 1);
      return IsSeen(seen, VG_EXTENT_SIZE);
    }
    TextView key;
    bool isSection;
    if (!ScanItemHead(t, &key, &isSection)) return false;
    if (isSection) {
      bool ok;
      if (ViewIs(key, "physical_volumes"))
        ok = MarkSeen(&seen, VG_PHYSICAL_VOLUMES) && ParsePhysicalVolumes(t, vg, depth + 1);
      else if (ViewIs(key, "logical_volumes"))
        ok = MarkSeen(&seen, VG_LOGICAL_VOLUMES) && ParseLogicalVolumes(t, vg, depth + 1);
      else
        ok = SkipSection(t, depth + 1);
      if (!ok) return false;
      continue;
    }
    TextView value;
    LvmValueKind kind;
    if (!LvmScanValue(t, &value, &kind)) return false;
    int bit = -1;
    bool ok = true;
    if (ViewIs(key, "id")) {
      bit = VG_ID;
      vg->id = value;
    } else if (ViewIs(key, "status")) {
      bit = VG_STATUS;
      vg->status = value;
    } else if (ViewIs(key, "seqno")) {
      bit = VG_SEQNO;
      ok = NumberValue(value, kind, &vg->seqno);
    } else if (ViewIs(key, "extent_size")) {
      bit = VG_EXTENT_SIZE;
      ok = NumberValue(value, kind, &vg->extentSize);
    } else if (ViewIs(key, "max_lv")) {
      bit = VG_MAX_LV;
      ok = NumberValue(value, kind, &vg->maxLv);
    } else if (ViewIs(key, "max_pv")) {
      bit = VG_MAX_PV;
      ok = NumberValue(value, kind, &vg->maxPv);
    } else if (ViewIs(key, "metadata_copies")) {
      bit = VG_METADATA_COPIES;
      ok = NumberValue(value, kind, &vg->metadataCopies);
    } else if (ViewIs(key, "flags")) {
      bit = VG_FLAGS;
    }
    if (!ok) return false;
    if (bit >= 0 && !MarkSeen(&seen, uint32_t(bit))) return false;
  }
}

enum { TOP_CONTENTS, TOP_VERSION, TOP_DESCRIPTION, TOP_CREATION_HOST, TOP_CREATION_TIME };

}  // namespace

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
    if (c == '"' || c == '=') return false;
    if (std::strchr(terminators, c) && c != '\0') break;
    ++n;
  }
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
  const char* inner = text->data;
  LvmSkipBlanks(text);
  if (Peek(text) != ']') {
    for (;;) {
      TextView item;
      LvmValueKind itemKind;
      if (!ScanOneItem(text, &item, &itemKind)) return false;
      LvmSkipBlanks(text);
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
  if (word.length == 0) return false;
  uint64_t v = 0;
  for (uint32_t i = 0; i < word.length; ++i) {
    char c = word.data[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
    if (v > UINT32_MAX) return false;
  }
  *value = uint32_t(v);
  return true;
}

bool LvmParseMetadata(LvmMetadataModel* model, TextView text) {
  TextView t = text;
  uint32_t seen = 0;
  for (;;) {
    LvmSkipBlanks(&t);
    if (t.length == 0) return IsSeen(seen, TOP_VERSION);
    TextView key;
    bool isSection;
    if (!ScanItemHead(&t, &key, &isSection)) return false;
    if (isSection) {
      // Any other section at the top level is a volume group.
      if (model->vgCount == LVM_MAX_VOLUME_GROUPS) return false;
      LvmVolumeGroup* vg = &model->vgs[model->vgCount];
      vg->name = key;
      if (!ParseVolumeGroup(&t, vg, 1)) return false;
      ++model->vgCount;
      continue;
    }
    TextView value;
    LvmValueKind kind;
    if (!LvmScanValue(&t, &value, &kind)) return false;
    int bit = -1;
    bool ok = true;
    if (ViewIs(key, "contents")) {
      bit = TOP_CONTENTS;
      model->contents = value;
    } else if (ViewIs(key, "version")) {
      bit = TOP_VERSION;
      ok = NumberValue(value, kind, &model->version);
    } else if (ViewIs(key, "description")) {
      bit = TOP_DESCRIPTION;
      model->description = value;
    } else if (ViewIs(key, "creation_host")) {
      bit = TOP_CREATION_HOST;
      model->creationHost = value;
    } else if (ViewIs(key, "creation_time")) {
      bit = TOP_CREATION_TIME;
      ok = NumberValue(value, kind, &model->creationTime);
    }
    if (!ok) return false;
    if (bit >= 0 && !MarkSeen(&seen, uint32_t(bit))) return false;
  }
}
