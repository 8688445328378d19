// Turning listed names and times into what the list shows.
#pragma once
#include <fox-1.6/fx.h>
#include <cstdint>

#include "support/text_view.h"

// Room for 255 UTF-16 units as UTF-8.
const uint32_t NAME_BUFFER_SIZE = 768;

// UTF-16 name to UTF-8. A unit that does not convert (half of a surrogate pair)
// becomes one U+FFFD; the rest of the name is kept, so different names stay
// different. Never fails its whole directory.
FX::FXString NameFromUtf16(TextView name, bool littleEndian);
// 8-bit names are taken as they are listed.
FX::FXString NameFromBytes(TextView name);

// DOS date and time fields (1980 to 2107), read as local wall-clock time:
// mktime decides whether daylight-saving time was in force, so a stamp written
// in summer reads back with localtime as the same fields. -1 if mktime cannot
// represent the date.
FX::FXlong DosDateTimeToUnix(uint16_t date, uint16_t time, int extraSeconds);
// The same fields read as UTC, with no zone look-up; impossible fields (month
// 0 or 13-15, day 0, hour 24-31 ...) carry over as mktime carries them.
FX::FXlong DosDateTimeToUtc(uint16_t date, uint16_t time, int extraSeconds);
// An exFAT timestamp (DOS date in the high 16 bits, DOS time in the low), its
// 10-ms increment (whole seconds count: 0 or 1 for 0-199) and its UtcOffset
// byte: with a valid offset the fields are UTC plus that offset, else the
// host's local time as on FAT.
FX::FXlong ExfatTimeToUnix(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset);
// Looks the host's time zone up once for the whole run; called at start-up,
// before any other thread. Where TZ is unset, glibc checks its zone file again
// (a stat) on every mktime call, three for each FAT or exFAT entry listed. TZ
// naming that same file (glibc's default, /etc/localtime) is read once and
// gives the same times, UTC too where the file is missing. A TZ already set is
// kept as it is.
void PinLocalTimeZone();
// HFS+ seconds since 1904-01-01 UTC (all 32 unsigned bits, up to 2040-02-06)
// to Unix seconds; 0 for dates up to 1970.
FX::FXlong HfsTimeToUnix(uint32_t hfsDate);
// Signed 32-bit Unix seconds (XFS v4 inodes): 1901 to 2038.
inline FX::FXlong UnixSeconds32(uint32_t stored) { return FX::FXlong(int32_t(stored)); }
