#include "app/mox_names.h"

#include <cstdlib>
#include <ctime>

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
