// The LVM2 volume-group metadata text and the fixed-size model it is parsed into.
//
// The text is lvm2's configuration syntax: `key = value` and `name { ... }` items,
// values quoted ("..."), bare words or lists ([ item, item ]), "#" comments to the end
// of the line. Keys the reader has no use for are skipped, whatever section they are in.
// Text fields of the model are views into the text, which must outlive the model.
#pragma once
#include <cstdint>

#include "support/text_view.h"

constexpr uint32_t LVM_MAX_VOLUME_GROUPS = 4;
constexpr uint32_t LVM_MAX_PHYSICAL_VOLUMES = 4;
// Logical volumes beyond this many are left out of the model (counted in lvsLeftOut).
constexpr uint32_t LVM_MAX_LOGICAL_VOLUMES = 64;
constexpr uint32_t LVM_MAX_SEGMENTS = 4;
constexpr uint32_t LVM_MAX_STRIPES = 4;

struct LvmStripe {
  TextView pvName;  // section name of the physical volume
  uint32_t startExtent;
};

struct LvmSegment {
  TextView name;  // section name
  uint32_t startExtent;
  uint32_t extentCount;
  TextView type;
  uint32_t stripeCount;
  uint32_t stripesRead;  // pairs in the `stripes` list
  LvmStripe stripes[LVM_MAX_STRIPES];
};

struct LvmLogicalVolume {
  TextView name;
  TextView id;
  TextView status;
  uint32_t segmentCount;  // as the text states it
  uint32_t segmentsRead;
  // False when a value of this volume or of its segments could not be read or does not
  // fit the model (a number that is not a u32, more segments or stripes than the model
  // holds, missing keys): the volume is then not represented.
  bool readable;
  LvmSegment segments[LVM_MAX_SEGMENTS];
};

struct LvmPhysicalVolume {
  TextView name;  // section name ("pv0")
  TextView id;
  TextView device;
  TextView status;
  uint32_t devSize;
  uint32_t peStart;  // sectors from the partition start
  uint32_t peCount;
};

struct LvmVolumeGroup {
  TextView name;
  TextView id;
  uint32_t seqno;
  TextView status;
  uint32_t extentSize;  // sectors
  uint32_t maxLv;
  uint32_t maxPv;
  uint32_t metadataCopies;
  uint32_t pvCount;
  LvmPhysicalVolume pvs[LVM_MAX_PHYSICAL_VOLUMES];
  uint32_t lvCount;
  uint32_t lvsLeftOut;
  LvmLogicalVolume lvs[LVM_MAX_LOGICAL_VOLUMES];
};

struct LvmMetadataModel {
  uint32_t vgCount;
  LvmVolumeGroup vgs[LVM_MAX_VOLUME_GROUPS];
  TextView contents;
  uint32_t version;
  TextView description;
  TextView creationHost;
  uint32_t creationTime;
};

// Every count 0, every view empty, every number 0.
void LvmMetadataModelInit(LvmMetadataModel* model);

// Parses UTF-8 metadata text into a cleared model. True when the text is well formed,
// has a `version`, and its volume groups and physical volumes fit the model. Problems
// confined to one logical volume only clear that volume's `readable` flag.
bool LvmParseMetadata(LvmMetadataModel* model, TextView text);

// Tokenizer. Each takes the remaining text and advances it past what it consumed.
enum LvmValueKind { LVM_VALUE_QUOTED, LVM_VALUE_BARE, LVM_VALUE_LIST };

// Skips spaces, tabs, CR, LF and comments ("#" to the next CR or LF).
void LvmSkipBlanks(TextView* text);
// A name or key: letters, digits and "_ . + -". Empty when none of these comes first.
void LvmScanIdentifier(TextView* text, TextView* name);
// After a key: "=", then a quoted value, a bare word or a list; the value is the text
// between the quotes, the word, or the raw text between the brackets.
bool LvmScanValue(TextView* text, TextView* value, LvmValueKind* kind);
// The characters up to the closing quote (the opening one already consumed); a
// backslash takes the next character literally. False at CR, LF or the end first.
bool LvmScanQuoted(TextView* text, TextView* value);
// Characters up to the first of `terminators` or the end; false when the word is empty
// or a quote or "=" comes first.
bool LvmScanBareWord(TextView* text, const char* terminators, TextView* value);
// The next item of a list's raw text (quoted or bare), skipping a separating comma;
// false at the end of the list or on a malformed item.
bool LvmScanListItem(TextView* list, TextView* item, LvmValueKind* kind);
// A whole decimal u32 without sign or overflow.
bool LvmParseNumber(TextView word, uint32_t* value);
