// exFAT timestamps to Unix seconds: a stamp whose UtcOffset byte has bit 7 set
// holds UTC plus that offset and names one instant in every host zone; a stamp
// whose bit 7 is clear is local wall-clock time, as on FAT. The 10-ms
// increment adds its whole seconds. DOS fields read as UTC carry impossible
// values over exactly as mktime does.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "app/mox_names.h"
#include "tests/common/zone_scope.h"

namespace {

uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = uint32_t(((year - 1980) << 9) | (month << 5) | day);
  uint32_t time = uint32_t((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

// Valid offsets: sign, quarter hours, and the writers that store them.
const uint8_t kUtc = 0x80;           // Linux kernel; exfat-fuse mounted in UTC
const uint8_t kPlus1 = 0x84;         // exfat-fuse in Berlin, winter
const uint8_t kMinus1 = 0xFC;        // a macOS-written volume
const uint8_t kMinus5 = 0xEC;        // exfat-fuse in New York, winter
const uint8_t kPlus530 = 0x96;       // Kolkata
const uint8_t kPlus545 = 0x97;       // Kathmandu
const uint8_t kPlus11 = 0xAC;        // Lord Howe Island, its summer
const uint8_t kLargest = 0xBF;       // +15:45
const uint8_t kSmallest = 0xC0;      // -16:00
const uint8_t kClear = 0x00;         // older writers: local time
const uint8_t kClearWithBits = 0x7F; // bit 7 clear: the low bits mean nothing

const int64_t kNoon = 1625140800;  // 2021-07-01 12:00:00 UTC
const int64_t kKolkata = 19800;    // +5:30, no daylight-saving time

struct Row {
  const char* what;
  uint32_t stamp;
  uint8_t tenMs;
  uint8_t offset;
  int64_t unixSeconds;  // for a clear offset: the host in Kolkata
};

const std::vector<Row> kRows = {
    {"+0:00", Stamp(2021, 7, 1, 12, 0, 0), 0, kUtc, kNoon},
    {"+1:00", Stamp(2021, 7, 1, 13, 0, 0), 0, kPlus1, kNoon},
    {"-1:00", Stamp(2021, 7, 1, 11, 0, 0), 0, kMinus1, kNoon},
    {"-5:00 across midnight", Stamp(2021, 1, 14, 23, 30, 0), 0, kMinus5, 1610685000},
    {"+5:30", Stamp(2021, 7, 1, 17, 30, 0), 0, kPlus530, kNoon},
    {"+5:45", Stamp(2021, 7, 1, 17, 45, 0), 0, kPlus545, kNoon},
    {"+11:00 across midnight", Stamp(2021, 1, 1, 3, 0, 0), 0, kPlus11, 1609430400},
    {"+15:45", Stamp(2021, 7, 2, 3, 44, 58), 0, kLargest, kNoon - 2},
    {"-16:00", Stamp(2021, 6, 30, 20, 0, 0), 0, kSmallest, kNoon},
    {"increment 99: no second", Stamp(2021, 7, 1, 12, 0, 0), 99, kUtc, kNoon},
    {"increment 100: one second", Stamp(2021, 7, 1, 12, 0, 0), 100, kUtc, kNoon + 1},
    {"increment 199: one second", Stamp(2021, 7, 1, 17, 29, 58), 199, kPlus530, kNoon - 1},
    {"increment 255 (past the range): two seconds", Stamp(2021, 7, 1, 12, 0, 0), 255, kUtc, kNoon + 2},
    {"1980-01-01 00:00:00 +0:00", Stamp(1980, 1, 1, 0, 0, 0), 0, kUtc, 315532800},
    {"1980-01-01 00:00:00 +5:30: before 1980 in UTC", Stamp(1980, 1, 1, 0, 0, 0), 0, kPlus530, 315532800 - 19800},
    {"2100-03-01 (2100 is no leap year)", Stamp(2100, 3, 1, 0, 0, 0), 0, kUtc, 4107542400},
    {"2107-12-31 23:59:58 + 1.99 s", Stamp(2107, 12, 31, 23, 59, 58), 199, kUtc, 4354819199},
    {"2107-12-31 23:59:58 -16:00", Stamp(2107, 12, 31, 23, 59, 58), 0, kSmallest, 4354819198 + 57600},
    {"clear: local time", Stamp(2021, 7, 1, 12, 0, 0), 0, kClear, kNoon - kKolkata},
    {"clear, other bits set: local time", Stamp(2021, 7, 1, 12, 0, 0), 0, kClearWithBits, kNoon - kKolkata},
    {"clear, increment 100", Stamp(2021, 7, 1, 12, 0, 0), 100, kClear, kNoon - kKolkata + 1},
    {"clear, 2107", Stamp(2107, 12, 31, 23, 59, 58), 0, kClear, 4354819198 - kKolkata},
};

TEST(ExfatTime, ValidOffsetsNameOneInstantInEveryZone) {
  ZoneScope zone;
  for (const char* host : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
    zone.Set(host);
    for (const Row& row : kRows) {
      if (!(row.offset & 0x80)) continue;
      EXPECT_EQ(row.unixSeconds, ExfatTimeToUnix(row.stamp, row.tenMs, row.offset)) << host << ": " << row.what;
    }
  }
}

TEST(ExfatTime, ClearOffsetsReadAsLocalTime) {
  ZoneScope zone;
  for (const Row& row : kRows) {
    if (row.offset & 0x80) continue;
    zone.Set("Asia/Kolkata");
    EXPECT_EQ(row.unixSeconds, ExfatTimeToUnix(row.stamp, row.tenMs, row.offset)) << row.what;
    zone.Set("UTC");
    EXPECT_EQ(row.unixSeconds + kKolkata, ExfatTimeToUnix(row.stamp, row.tenMs, row.offset)) << row.what;
  }
  // Berlin's summer: mktime applies daylight-saving time as on FAT.
  zone.Set("Europe/Berlin");
  EXPECT_EQ(kNoon - 7200, ExfatTimeToUnix(Stamp(2021, 7, 1, 12, 0, 0), 0, kClear));
}

// Every 16-bit date, impossible ones included (month 0 and 13-15, day 0 and
// days past the month's end), at times with impossible fields too (hour 24-31,
// minute 60-63), read as UTC: the same seconds as timegm, which carries fields
// over as mktime does, so damaged stamps give the times they gave as local
// time in UTC.
TEST(ExfatTime, UtcFieldsCarryOverAsMktimeDoes) {
  const uint16_t times[] = {0x0000, 0xBF7D, 0xFFFF, 0xC000, 0x0780, 0x5A21};
  int mismatches = 0;
  for (uint32_t date = 0; date <= 0xFFFF; ++date) {
    for (uint16_t time : times) {
      struct tm t = {};
      t.tm_year = int(date >> 9) + 80;
      t.tm_mon = int((date >> 5) & 0x0F) - 1;
      t.tm_mday = int(date & 0x1F);
      t.tm_hour = time >> 11;
      t.tm_min = (time >> 5) & 0x3F;
      t.tm_sec = 2 * (time & 0x1F) + 1;
      const int64_t expected = int64_t(timegm(&t));
      if (DosDateTimeToUtc(uint16_t(date), time, 1) != expected && ++mismatches <= 5)
        ADD_FAILURE() << "date " << std::hex << date << " time " << time;
    }
  }
  EXPECT_EQ(0, mismatches);
}

}  // namespace
