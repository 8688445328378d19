// DOS dates and times (FAT, exFAT) read as the host's local time: the
// conversion is mktime's for the same wall-clock fields, the daylight-saving
// flag 0, on both sides of every change of the clocks, the hour they skip and
// the hour they repeat included; and looking the host's zone up once for the
// run changes none of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/mox_names.h"
#include "tests/common/zone_scope.h"

namespace {

struct WallClock {
  int year, month, day, hour, minute, second;
  int extraSeconds;  // exFAT's create increment, in whole seconds
};

uint16_t DosDate(const WallClock& w) { return uint16_t(((w.year - 1980) << 9) | (w.month << 5) | w.day); }
uint16_t DosTime(const WallClock& w) { return uint16_t((w.hour << 11) | (w.minute << 5) | (w.second / 2)); }

FX::FXint Converted(const WallClock& w) { return DosDateTimeToUnix(DosDate(w), DosTime(w), w.extraSeconds); }

struct tm Fields(const WallClock& w) {
  struct tm t = {};
  t.tm_year = w.year - 1900;
  t.tm_mon = w.month - 1;
  t.tm_mday = w.day;
  t.tm_hour = w.hour;
  t.tm_min = w.minute;
  t.tm_sec = w.second + w.extraSeconds;
  return t;
}

FX::FXint Mktime(const WallClock& w) {
  struct tm t = Fields(w);
  t.tm_isdst = 0;
  return FX::FXint(mktime(&t));
}

std::string Text(const WallClock& w) {
  char s[40];
  snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d+%d", w.year, w.month, w.day, w.hour, w.minute, w.second,
           w.extraSeconds);
  return s;
}

struct ZoneCase {
  const char* zone;
  // With the flag 0, mktime reads every wall-clock time as standard time, in
  // summer and in the changed hours too.
  long standardOffset;
  std::vector<WallClock> stamps;
};

// 2021's changes: Berlin 02:00 -> 03:00 on 28 March and 03:00 -> 02:00 on 31
// October; New York 02:00 -> 03:00 on 14 March and 02:00 -> 01:00 on 7
// November; Lord Howe Island, whose clocks move by half an hour, 02:00 ->
// 01:30 on 4 April and 02:00 -> 02:30 on 3 October.
const std::vector<WallClock> kBerlinStamps = {
    {2021, 3, 28, 1, 59, 58, 0},  {2021, 3, 28, 1, 59, 58, 1},  {2021, 3, 28, 2, 0, 0, 0},
    {2021, 3, 28, 2, 30, 0, 0},   {2021, 3, 28, 2, 59, 58, 0},  {2021, 3, 28, 3, 0, 0, 0},
    {2021, 7, 1, 12, 0, 0, 0},    {2021, 10, 31, 1, 59, 58, 0}, {2021, 10, 31, 2, 0, 0, 0},
    {2021, 10, 31, 2, 30, 0, 0},  {2021, 10, 31, 2, 59, 58, 1}, {2021, 10, 31, 3, 0, 0, 0},
    {2021, 10, 31, 3, 0, 2, 0},
};

const std::vector<ZoneCase>& Zones() {
  static const std::vector<ZoneCase> zones = {
      {"Europe/Berlin", 3600, kBerlinStamps},
      {"America/New_York",
       -18000,
       {{2021, 3, 14, 1, 59, 58, 0},
        {2021, 3, 14, 2, 0, 0, 0},
        {2021, 3, 14, 2, 30, 0, 0},
        {2021, 3, 14, 2, 59, 58, 1},
        {2021, 3, 14, 3, 0, 0, 0},
        {2021, 7, 1, 12, 0, 0, 0},
        {2021, 11, 7, 0, 59, 58, 0},
        {2021, 11, 7, 1, 0, 0, 0},
        {2021, 11, 7, 1, 30, 0, 0},
        {2021, 11, 7, 1, 59, 58, 0},
        {2021, 11, 7, 2, 0, 0, 0}}},
      {"Australia/Lord_Howe",
       37800,
       {{2021, 1, 15, 12, 0, 0, 0},
        {2021, 4, 4, 1, 29, 58, 0},
        {2021, 4, 4, 1, 30, 0, 0},
        {2021, 4, 4, 1, 44, 0, 0},
        {2021, 4, 4, 1, 59, 58, 1},
        {2021, 4, 4, 2, 0, 0, 0},
        {2021, 10, 3, 1, 59, 58, 0},
        {2021, 10, 3, 2, 0, 0, 0},
        {2021, 10, 3, 2, 14, 0, 0},
        {2021, 10, 3, 2, 29, 58, 0},
        {2021, 10, 3, 2, 30, 0, 0}}},
      {"UTC", 0, kBerlinStamps},
  };
  return zones;
}

TEST(DosDateTime, IsMktimeOfTheSameFieldsAcrossEveryChangeOfTheClocks) {
  ZoneScope scope;
  for (const ZoneCase& z : Zones()) {
    SCOPED_TRACE(z.zone);
    scope.Set(z.zone);
    for (const WallClock& w : z.stamps) {
      struct tm utc = Fields(w);
      // The zone's rules were found: a missing zone would be read as UTC.
      EXPECT_EQ(Converted(w), FX::FXint(timegm(&utc) - z.standardOffset)) << Text(w);
      EXPECT_EQ(Converted(w), Mktime(w)) << Text(w);
    }
  }
}

// Every stamp of the table, and the ends of the DOS and 32-bit ranges.
std::vector<WallClock> AllStamps() {
  std::vector<WallClock> all = {{1980, 1, 1, 0, 0, 0, 0}, {2000, 2, 29, 23, 59, 58, 1}, {2038, 1, 19, 3, 14, 6, 1}};
  for (const ZoneCase& z : Zones()) all.insert(all.end(), z.stamps.begin(), z.stamps.end());
  return all;
}

std::vector<FX::FXint> ConvertAll(const std::vector<WallClock>& stamps) {
  std::vector<FX::FXint> out;
  for (const WallClock& w : stamps) out.push_back(Converted(w));
  return out;
}

// With TZ unset the conversions read the C library's default zone file; once
// the zone is pinned to that file they give the same seconds, and the zone's
// names and offset are the same.
TEST(PinLocalTimeZone, WithTzUnsetKeepsEveryConvertedTime) {
  ZoneScope scope;
  scope.Unset();
  const std::vector<WallClock> stamps = AllStamps();
  std::vector<FX::FXint> before = ConvertAll(stamps);
  for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(before[i], Mktime(stamps[i])) << Text(stamps[i]);
  const std::string names[2] = {tzname[0], tzname[1]};
  const long offset = timezone;
  const int hasDaylight = daylight;

  PinLocalTimeZone();
  ASSERT_NE(getenv("TZ"), nullptr);
  EXPECT_STREQ(getenv("TZ"), ":/etc/localtime");
  EXPECT_EQ(ConvertAll(stamps), before);
  EXPECT_EQ(tzname[0], names[0]);
  EXPECT_EQ(tzname[1], names[1]);
  EXPECT_EQ(timezone, offset);
  EXPECT_EQ(daylight, hasDaylight);
}

// A zone the user chose (the empty TZ is UTC) stays chosen.
TEST(PinLocalTimeZone, KeepsATzAlreadySet) {
  ZoneScope scope;
  const std::vector<WallClock> stamps = AllStamps();
  for (const char* zone : {"America/New_York", "Australia/Lord_Howe", ""}) {
    SCOPED_TRACE(zone);
    scope.Set(zone);
    std::vector<FX::FXint> before = ConvertAll(stamps);
    PinLocalTimeZone();
    ASSERT_NE(getenv("TZ"), nullptr);
    EXPECT_STREQ(getenv("TZ"), zone);
    EXPECT_EQ(ConvertAll(stamps), before);
  }
}

}  // namespace
