// DOS dates and times (FAT, exFAT) read as the host's local time: a stamp
// converts to the instant that localtime shows as the same wall-clock fields,
// in winter and in summer, on both sides of every change of the clocks and
// past 2038; a stamp in an hour the clocks repeat may be either of its two
// instants, one in an hour they skip either zone offset's reading. Looking the
// host's zone up once for the run changes none of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/mox_names.h"
#include "tests/common/zone_scope.h"

namespace {

// How the zone's clocks stood at the stamp's wall-clock time.
enum Clocks { STANDARD, DAYLIGHT, REPEATED, SKIPPED };

struct WallClock {
  int year, month, day, hour, minute, second;
  int extraSeconds;  // exFAT's create increment, in whole seconds
  Clocks clocks;
};

uint16_t DosDate(const WallClock& w) { return uint16_t(((w.year - 1980) << 9) | (w.month << 5) | w.day); }
uint16_t DosTime(const WallClock& w) { return uint16_t((w.hour << 11) | (w.minute << 5) | (w.second / 2)); }

FX::FXlong Converted(const WallClock& w) { return DosDateTimeToUnix(DosDate(w), DosTime(w), w.extraSeconds); }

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

FX::FXlong Mktime(const WallClock& w) {
  struct tm t = Fields(w);
  t.tm_isdst = -1;
  return FX::FXlong(mktime(&t));
}

std::string Text(const WallClock& w) {
  char s[40];
  snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d+%d", w.year, w.month, w.day, w.hour, w.minute, w.second,
           w.extraSeconds);
  return s;
}

std::string Text(const struct tm& t) {
  char s[40];
  snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  return s;
}

struct ZoneCase {
  const char* zone;
  long standardOffset;  // seconds east of UTC
  long daylightOffset;  // the same where the zone keeps no daylight-saving time
  std::vector<WallClock> stamps;
};

// 2021's changes: Berlin 02:00 -> 03:00 on 28 March and 03:00 -> 02:00 on 31
// October; New York 02:00 -> 03:00 on 14 March and 02:00 -> 01:00 on 7
// November; Lord Howe Island, whose clocks move by half an hour and whose
// summer is the northern winter, 02:00 -> 01:30 on 4 April and 02:00 -> 02:30
// on 3 October. Each zone also gets a summer and a winter stamp past 2038.
const std::vector<WallClock> kBerlinStamps = {
    {2021, 1, 15, 12, 0, 0, 0, STANDARD},     {2021, 3, 28, 1, 59, 58, 0, STANDARD},
    {2021, 3, 28, 1, 59, 58, 1, STANDARD},    {2021, 3, 28, 2, 0, 0, 0, SKIPPED},
    {2021, 3, 28, 2, 30, 0, 0, SKIPPED},      {2021, 3, 28, 2, 59, 58, 0, SKIPPED},
    {2021, 3, 28, 3, 0, 0, 0, DAYLIGHT},      {2021, 6, 15, 23, 59, 58, 0, DAYLIGHT},
    {2021, 7, 1, 12, 0, 0, 0, DAYLIGHT},      {2021, 10, 31, 1, 59, 58, 0, DAYLIGHT},
    {2021, 10, 31, 2, 0, 0, 0, REPEATED},     {2021, 10, 31, 2, 30, 0, 0, REPEATED},
    {2021, 10, 31, 2, 59, 58, 1, REPEATED},   {2021, 10, 31, 3, 0, 0, 0, STANDARD},
    {2021, 10, 31, 3, 0, 2, 0, STANDARD},     {2038, 7, 1, 12, 0, 0, 0, DAYLIGHT},
    {2107, 12, 31, 23, 59, 58, 0, STANDARD},
};

const std::vector<ZoneCase>& Zones() {
  static const std::vector<ZoneCase> zones = {
      {"Europe/Berlin", 3600, 7200, kBerlinStamps},
      {"America/New_York",
       -18000,
       -14400,
       {{2021, 3, 14, 1, 59, 58, 0, STANDARD},
        {2021, 3, 14, 2, 0, 0, 0, SKIPPED},
        {2021, 3, 14, 2, 30, 0, 0, SKIPPED},
        {2021, 3, 14, 2, 59, 58, 1, SKIPPED},
        {2021, 3, 14, 3, 0, 0, 0, DAYLIGHT},
        {2021, 7, 1, 12, 0, 0, 0, DAYLIGHT},
        {2021, 11, 7, 0, 59, 58, 0, DAYLIGHT},
        {2021, 11, 7, 1, 0, 0, 0, REPEATED},
        {2021, 11, 7, 1, 30, 0, 0, REPEATED},
        {2021, 11, 7, 1, 59, 58, 0, REPEATED},
        {2021, 11, 7, 2, 0, 0, 0, STANDARD},
        {2038, 7, 1, 12, 0, 0, 0, DAYLIGHT},
        {2107, 12, 31, 23, 59, 58, 0, STANDARD}}},
      {"Australia/Lord_Howe",
       37800,
       39600,
       {{2021, 1, 15, 12, 0, 0, 0, DAYLIGHT},
        {2021, 4, 4, 1, 29, 58, 0, DAYLIGHT},
        {2021, 4, 4, 1, 30, 0, 0, REPEATED},
        {2021, 4, 4, 1, 44, 0, 0, REPEATED},
        {2021, 4, 4, 1, 59, 58, 1, REPEATED},
        {2021, 4, 4, 2, 0, 0, 0, STANDARD},
        {2021, 7, 1, 12, 0, 0, 0, STANDARD},
        {2021, 10, 3, 1, 59, 58, 0, STANDARD},
        {2021, 10, 3, 2, 0, 0, 0, SKIPPED},
        {2021, 10, 3, 2, 14, 0, 0, SKIPPED},
        {2021, 10, 3, 2, 29, 58, 0, SKIPPED},
        {2021, 10, 3, 2, 30, 0, 0, DAYLIGHT},
        {2038, 7, 1, 12, 0, 0, 0, STANDARD},
        {2107, 12, 31, 23, 59, 58, 0, DAYLIGHT}}},
      // No daylight-saving time: every stamp reads at the one offset.
      {"Asia/Kolkata", 19800, 19800, kBerlinStamps},
      {"UTC", 0, 0, kBerlinStamps},
  };
  return zones;
}

TEST(DosDateTime, ReadsBackAsTheStoredFieldsInEveryZoneAcrossEveryChangeOfTheClocks) {
  ZoneScope scope;
  for (const ZoneCase& z : Zones()) {
    SCOPED_TRACE(z.zone);
    scope.Set(z.zone);
    const bool changes = z.standardOffset != z.daylightOffset;
    for (const WallClock& w : z.stamps) {
      struct tm fields = Fields(w);
      const FX::FXlong asUtc = FX::FXlong(timegm(&fields));  // normalises fields: 01:59:58 + 1 s
      const FX::FXlong standard = asUtc - z.standardOffset, daylight = asUtc - z.daylightOffset;
      const FX::FXlong t = Converted(w);
      // The zone's rules were found (a missing zone reads as UTC), and the
      // clocks' state picks the offset.
      const Clocks clocks = changes ? w.clocks : STANDARD;
      if (clocks == STANDARD) {
        EXPECT_EQ(t, standard) << Text(w);
      } else if (clocks == DAYLIGHT) {
        EXPECT_EQ(t, daylight) << Text(w);
      } else {
        EXPECT_TRUE(t == standard || t == daylight) << Text(w) << " " << t;
      }
      if (clocks != SKIPPED) {
        time_t back = time_t(t);
        struct tm local = {};
        ASSERT_NE(nullptr, localtime_r(&back, &local)) << Text(w);
        EXPECT_EQ(Text(fields), Text(local)) << Text(w);
      }
    }
  }
}

// The table's stamps that name one instant in their zone, and the ends of the
// DOS and 32-bit ranges. (For a repeated or skipped hour mktime may answer
// either way, depending on the calls before.)
std::vector<WallClock> AllStamps() {
  std::vector<WallClock> all = {
      {1980, 1, 1, 0, 0, 0, 0, STANDARD}, {2000, 2, 29, 23, 59, 58, 1, STANDARD}, {2038, 1, 19, 3, 14, 6, 1, STANDARD}};
  for (const ZoneCase& z : Zones())
    for (const WallClock& w : z.stamps)
      if (w.clocks == STANDARD || w.clocks == DAYLIGHT) all.push_back(w);
  return all;
}

std::vector<FX::FXlong> ConvertAll(const std::vector<WallClock>& stamps) {
  std::vector<FX::FXlong> out;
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
  std::vector<FX::FXlong> before = ConvertAll(stamps);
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
    std::vector<FX::FXlong> before = ConvertAll(stamps);
    PinLocalTimeZone();
    ASSERT_NE(getenv("TZ"), nullptr);
    EXPECT_STREQ(getenv("TZ"), zone);
    EXPECT_EQ(ConvertAll(stamps), before);
  }
}

}  // namespace
