// The descriptor grammar of the older sparse VMDK reader: at most 1024
// bytes of NUL-terminated text, parsed in place (line ends, closing quotes
// and trailing blanks are overwritten with NUL bytes, and the record points
// into the text).
//
//   lines end at LF (a CR stays part of its line); leading spaces are
//   skipped; empty lines and '#' lines are skipped
//   the first other line:  version=1
//   extent lines (no '=', or a '"' before it):  RW <size> SPARSE "<file name>"
//   key lines: a recognised key as a case-sensitive prefix, spaces, '=',
//   spaces, then the value: plain (CID, parentCID: the rest of the line
//   without trailing spaces), quoted (createType, ddb.adapterType,
//   parentFileNameHint) or a quoted decimal number (the ddb.* numbers)
#pragma once
#include <cstdint>

enum {
  LEGACY_DESCRIPTOR_BYTES = 1024,
  LEGACY_DESCRIPTOR_MAX_LINES = 32,
  LEGACY_DESCRIPTOR_MAX_EXTENTS = 128,
  LEGACY_TOKEN_CAPACITY = 256,  // an extent line's tokens, terminator included
};

// The parse result of either parser; the fields a parser does not know
// stay null or 0.
struct LegacyVmdkDescriptor {
  uint32_t extentCount;
  uint32_t sizes[LEGACY_DESCRIPTOR_MAX_EXTENTS];
  const char* names[LEGACY_DESCRIPTOR_MAX_EXTENTS];
  const char* cid;
  const char* parentCid;
  const char* createType;
  int32_t virtualHwVersion;
  int32_t cylinders;
  int32_t heads;
  int32_t sectorsPerTrack;
  const char* adapterType;
  const char* parentFileNameHint;  // child parser only
};

void LegacyVmdkDescriptorInit(LegacyVmdkDescriptor* d);
// Parse the NUL-terminated text in place. The base parser requires
// version, CID, parentCID, createType and the five ddb keys; the child
// parser version, CID, parentCID, createType and parentFileNameHint. More
// than 32 lines, 128 extent lines or an extent token of 256 bytes or more
// are refused.
bool LegacyVmdkParseDescriptor(LegacyVmdkDescriptor* d, char* text);
bool LegacyVmdkParseChildDescriptor(LegacyVmdkDescriptor* d, char* text);
