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

#include "support/text_view.h"

enum {
  LEGACY_DESCRIPTOR_BYTES = 1024,
  LEGACY_DESCRIPTOR_MAX_LINES = 32,
  LEGACY_SIZED_MAX_LINES = 1023,  // the sized parsers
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

// The same parsers for a buffer of `length` bytes: its last byte is
// overwritten with NUL, and up to 1023 lines are accepted (the records
// still hold 128 extent lines). Nothing in the program calls them.
bool LegacyVmdkParseDescriptorSized(LegacyVmdkDescriptor* d, char* text, uint32_t length);
bool LegacyVmdkParseChildDescriptorSized(LegacyVmdkDescriptor* d, char* text, uint32_t length);

// The value forms, on the rest of a key line after '=' and its spaces,
// overwriting the text in place: the plain value (the rest without trailing
// spaces), the quoted value ('"', text, '"', then only spaces; null when the
// form does not match) and the quoted value read as a base-10 number.
const char* LegacyParsePlainValue(char* p);
const char* LegacyParseQuotedValue(char* p);
bool LegacyParseQuotedNumber(char* p, int32_t* value);

// Their length-based forms, which leave the text unchanged; the number must
// be decimal digits only between the quotes and fit in 31 bits.
bool LegacyParseValueView(TextView text, TextView* value);
bool LegacyParseQuotedValueView(TextView text, TextView* value);
bool LegacyParseQuotedNumberView(TextView text, int32_t* value);
