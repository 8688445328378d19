#include "app/mox_names.h"

#include <ctime>

#include "support/text_buffer.h"
#include "support/text_convert.h"

FX::FXString NameFromUtf16(TextView name, bool littleEndian) {
  char storage[NAME_BUFFER_SIZE];
  TextBuffer buffer;
  TextBufferInit(&buffer, storage, 0, sizeof storage);
  int32_t n = littleEndian ? Utf16LeToUtf8(name, &buffer) : Utf16BeToUtf8(name, &buffer);
  if (n < 0) return FX::FXString("\xEF\xBF\xBD");
  return FX::FXString(buffer.data, FX::FXint(buffer.length));
}

FX::FXString NameFromBytes(TextView name) { return FX::FXString(name.data, FX::FXint(name.length)); }

FX::FXint NtfsTimeToUnix(uint64_t fileTime) {
  const int64_t kSecondsFrom1601To1970 = 11644473600LL;
  int64_t seconds = int64_t(fileTime / 10000000ULL) - kSecondsFrom1601To1970;
  return FX::FXint(uint32_t(uint64_t(seconds)));
}

FX::FXint DosDateTimeToUnix(uint16_t date, uint16_t time, int extraSeconds) {
  struct tm t = {};
  t.tm_year = ((date >> 9) & 0x7F) + 80;
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = (time >> 11) & 0x1F;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = 2 * (time & 0x1F) + extraSeconds;
  t.tm_isdst = 0;
  return FX::FXint(mktime(&t));
}

FX::FXint HfsTimeToUnix(uint32_t hfsDate) {
  const uint32_t kHfsEpochOffset = 2082844800u;
  if (hfsDate <= kHfsEpochOffset) return 0;
  return FX::FXint(hfsDate - kHfsEpochOffset);
}
