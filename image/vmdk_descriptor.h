// The VMDK text descriptor: its line grammar, the keys and extent lines it
// may hold, the checks that make it acceptable, and reading it from a
// stand-alone descriptor file or from behind a sparse extent's header.
//
// Line forms, tried in this order (a blank is a space or a tab):
//   comment   only blanks, or '#' as the first other character
//   key       key = value            value: nothing right after '=', a '#'
//                                    comment, or a word without blank, '#',
//                                    '=' and '"'
//   key       key = "quoted value"   no escapes inside the quotes
//   extent    ACCESS SIZE TYPE "file name" [OFFSET]
// after which only blanks and a '#' comment may follow. Any other line is
// skipped. Keys, access and type tokens, createType and adapter values
// compare with ASCII case folded.
#pragma once
#include <cstdint>

#include "support/host_file.h"
#include "support/text_buffer.h"
#include "support/text_view.h"

enum {
  VMDK_DESCRIPTOR_MAX_BYTES = 32768,
  VMDK_DESCRIPTOR_MAX_EXTENTS = 1000,
  VMDK_EXTENT_SPARSE = 0,
  VMDK_EXTENT_FLAT = 1,  // FLAT and VMFS
};

// ddb.adapterType values.
enum { VMDK_ADAPTER_IDE = 0, VMDK_ADAPTER_BUSLOGIC = 1, VMDK_ADAPTER_LSILOGIC = 2 };

struct VmdkDescriptorExtent {
  uint32_t sectors;  // the extent's length in 512-byte sectors
  TextView fileName; // verbatim between the quotes
  uint32_t kind;     // VMDK_EXTENT_SPARSE or VMDK_EXTENT_FLAT
  uint64_t offset;   // sectors into the file where the extent's data start
};

// The parse result; its views point into the descriptor text, which the
// caller owns.
struct VmdkDescriptor {
  uint32_t split;      // 1 for twoGbMaxExtentSparse, twoGbMaxExtentFlat, vmfs
  uint32_t flat;       // 1 for the three flat create types
  uint32_t hasParent;  // 1 for a child disk (parentFileNameHint present)
  uint32_t extentCount;
  VmdkDescriptorExtent extents[VMDK_DESCRIPTOR_MAX_EXTENTS];
  uint8_t encodingMissing;
  TextView encoding;
  TextView cid;
  TextView parentCid;
  TextView createType;
  TextView parentFileNameHint;  // trimmed of blanks
  int32_t virtualHwVersion;     // 3, 4, 5, 6 give 0 to 3, others 4; -1 absent
  uint8_t uuidMissing;
  TextView uuid;
  uint32_t cylinders;
  uint32_t heads;            // 16 when a base disk does not say
  uint32_t sectorsPerTrack;  // 63 when a base disk does not say
  uint32_t adapterType;
  uint32_t keysSeen;  // parse state: one bit per recognised key
};

void VmdkDescriptorInit(VmdkDescriptor* d);
// Parses the whole text (after VmdkDescriptorInit); false at the first
// broken rule. Lines that match no form are skipped.
bool VmdkParseDescriptor(VmdkDescriptor* d, TextView text);

bool VmdkIsCommentLine(TextView line);
// The two key line forms (quoted selects the second). Every out view may be
// null; separator runs from the end of the key to the start of the value.
bool VmdkParseKeyValueLine(TextView line, TextView* leadingBlanks, TextView* key, TextView* separator,
                           TextView* value, TextView* rest, bool quoted);

struct VmdkExtentLineParts {
  TextView leadingBlanks;
  TextView access;
  TextView blanks1;
  TextView size;
  TextView blanks2;
  TextView type;
  TextView blanks3;
  TextView fileName;  // without the quotes
  TextView offsetBlanks;
  TextView offset;    // empty when absent
  TextView rest;      // trailing blanks and comment
};
bool VmdkParseExtentLine(TextView line, VmdkExtentLineParts* parts);

// Reads and parses the descriptor of an open file: embedded behind a valid
// sparse header (descriptor sectors at sector 1), else the whole file as
// text (at most 32,768 bytes). On success `text` owns the bytes read
// (MemAlloc; data, length up to the first NUL, capacity = bytes read) and
// `d` points into them. ERR_SIZE_UNKNOWN, ERR_READ_FAILED (also for a
// descriptor that does not parse), ERR_NO_MEMORY or ERR_BAD_FORMAT (invalid
// UTF-8, too long, an embedded descriptor of a split layout).
int VmdkReadDescriptor(FileHandle file, VmdkDescriptor* d, TextBuffer* text);
