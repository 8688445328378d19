#include "app/mox_names.h"

#include <cstdlib>
#include <ctime>

#include "fs/exfat/exfat_directory_entry.h"
#include "fs/fat/dos_date_time.h"
#include "support/text_buffer.h"
#include "support/text_convert.h"

FX::FXString NameFromUtf16(TextView name, bool littleEndian) {
  // A unit that does not convert (half of a surrogate pair) becomes its own
  // U+FFFD, so only a name too long for the buffer could fail. Such a name gets
  // a buffer of its own: every unit takes at most three UTF-8 bytes.
  char storage[NAME_BUFFER_SIZE];
  TextBuffer buffer;
  TextBufferInit(&buffer, storage, 0, sizeof storage);
  int32_t n = littleEndian ? Utf16LeToUtf8(name, &buffer) : Utf16BeToUtf8(name, &buffer);
  if (n >= 0) return FX::FXString(buffer.data, FX::FXint(buffer.length));
  uint64_t capacity = uint64_t(name.length / 2) * 3;
  if (capacity > uint64_t(INT32_MAX)) return FX::FXString();
  FX::FXString text;
  text.length(FX::FXint(capacity));
  TextBufferInit(&buffer, &text[0], 0, uint32_t(capacity));
  n = littleEndian ? Utf16LeToUtf8(name, &buffer) : Utf16BeToUtf8(name, &buffer);
  text.trunc(n < 0 ? 0 : FX::FXint(buffer.length));
  return text;
}

FX::FXString NameFromBytes(TextView name) { return FX::FXString(name.data, FX::FXint(name.length)); }

FX::FXlong DosDateTimeToUnix(uint16_t date, uint16_t time, int extraSeconds) {
  struct tm t = {};
  t.tm_year = int(DosDateYear(date)) + 80;
  t.tm_mon = int(DosDateMonth(date)) - 1;
  t.tm_mday = int(DosDateDay(date));
  t.tm_hour = int(DosTimeHour(time));
  t.tm_min = int(DosTimeMinute(time));
  t.tm_sec = 2 * int(DosTimeTwoSecondCount(time)) + extraSeconds;
  t.tm_isdst = -1;
  return FX::FXlong(mktime(&t));
}

namespace {
bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the first day of month `month` (0-11) of `year`
// (1970 or later), in the Gregorian calendar.
int64_t DaysToMonthStart(int64_t year, int month) {
  static const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int64_t before = year - 1;
  const int64_t leapDays = (before / 4 - before / 100 + before / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
  int64_t days = 365 * (year - 1970) + leapDays + kDaysBeforeMonth[month];
  if (month > 1 && IsLeapYear(year)) ++days;
  return days;
}
}  // namespace

FX::FXlong DosDateTimeToUtc(uint16_t date, uint16_t time, int extraSeconds) {
  int64_t year = 1980 + int64_t(DosDateYear(date));
  int month = int(DosDateMonth(date)) - 1;  // -1 to 14: out-of-range months move the year
  if (month < 0) {
    month += 12;
    --year;
  } else if (month >= 12) {
    month -= 12;
    ++year;
  }
  const int64_t days = DaysToMonthStart(year, month) + int64_t(DosDateDay(date)) - 1;
  return FX::FXlong(days * 86400 + int64_t(DosTimeHour(time)) * 3600 + int64_t(DosTimeMinute(time)) * 60 +
                    2 * int64_t(DosTimeTwoSecondCount(time)) + extraSeconds);
}

FX::FXlong ExfatTimeToUnix(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset) {
  const uint16_t date = uint16_t(stamp >> 16);
  const uint16_t time = uint16_t(stamp & 0xFFFF);
  const int extraSeconds = tenMs / 100;
  if (!(utcOffset & EXFAT_UTC_OFFSET_VALID)) return DosDateTimeToUnix(date, time, extraSeconds);
  return DosDateTimeToUtc(date, time, extraSeconds) - ExfatUtcOffsetSeconds(utcOffset);
}

void PinLocalTimeZone() {
  // The leading colon asks for a zone file, never for rules spelled out in TZ.
  if (!getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

FX::FXlong HfsTimeToUnix(uint32_t hfsDate) {
  const uint32_t kHfsEpochOffset = 2082844800u;
  if (hfsDate <= kHfsEpochOffset) return 0;
  return FX::FXlong(hfsDate - kHfsEpochOffset);
}
