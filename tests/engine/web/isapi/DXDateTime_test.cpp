/*
 * Checks the date and time helpers in a fixed time zone set through TZ: texts in GMT and local
 * time, zone names and offsets, a millisecond counter, calendar facts, and DOS and Unix time
 * conversions. TDateTime values are days as a double, built as local times through
 * zoz::EncodeDateTime. The fixture puts back the caller's TZ after each test so later tests keep
 * their zone.
 */
#include "engine/web/isapi/DXDateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "upgrade/ZozDateTime.h"

namespace bv::isapi {
namespace {

// Runs a test in a fixed zone given as a POSIX TZ rule (no zone files needed).
class ZoneTest : public ::testing::Test {
 protected:
  // setenv alone does not change what the C time functions use; tzset makes them reread TZ, so
  // both calls are needed every time the zone changes, even mid-test.
  void UseZone(const char* rule) {
    setenv("TZ", rule, 1);
    tzset();
  }
  void SetUp() override {
    // The old value is copied before setenv, since the pointer getenv returns may not survive a
    // change of the environment; hadZone_ tells an unset TZ from a set one so TearDown restores
    // the same state.
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) oldZone_ = old;
    // One hour east of Greenwich, with summer time from the last Sunday of March to the last
    // Sunday of October at 03:00, so the cases below meet both +0100 and +0200.
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  }
  void TearDown() override {
    if (hadZone_) setenv("TZ", oldZone_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Fails the current test if EncodeDateTime rejects the fields.
  static TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    zoz::DateTime dt = 0;
    EXPECT_TRUE(zoz::EncodeDateTime(y, mo, d, h, mi, s, dt));
    return dt;
  }

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

TEST_F(ZoneTest, TextsUseTheOffsetOfTheInstantItself) {
  // Each text uses the offset in force at its own instant, not now: 14:05 on 29 Feb is CET, so GMT
  // 13:05; 14:00 on 1 Jul is CEST, so GMT 12:00; 00:30 on 1 Jan 2024 falls back to 31 Dec 2023 in
  // GMT, with weekday and two-digit year following.
  struct Case {
    TDateTime local;
    const char *rfc822, *gmt850, *local850, *bias;
  } cases[] = {
      {At(2024, 2, 29, 14, 5, 9), "Thu, 29 Feb 2024 13:05:09 GMT", "Thursday, 29 Feb 24 13:05:09 GMT",
       "Thursday, 29-Feb-24 14:05:09 CET", "Thu, 29 Feb 2024 14:05:09 +0100"},
      {At(2024, 7, 1, 14, 0, 0), "Mon, 01 Jul 2024 12:00:00 GMT", "Monday, 01 Jul 24 12:00:00 GMT",
       "Monday, 01-Jul-24 14:00:00 CEST", "Mon, 01 Jul 2024 14:00:00 +0200"},
      {At(2024, 1, 1, 0, 30, 0), "Sun, 31 Dec 2023 23:30:00 GMT", "Sunday, 31 Dec 23 23:30:00 GMT",
       "Monday, 01-Jan-24 00:30:00 CET", "Mon, 01 Jan 2024 00:30:00 +0100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeToGMTRFC822(c.local), c.rfc822);
    EXPECT_EQ(DateTimeToGMTRFC850(c.local), c.gmt850);
    EXPECT_EQ(DateTimeToRFC850(c.local), c.local850);
    EXPECT_EQ(DateTimeToRFC850Bias(c.local), c.bias);
    // Parsing the GMT text must give back the local time; the tolerance covers rounding in a
    // fraction of a day.
    EXPECT_NEAR(RFCToDateTime(c.rfc822), c.local, 1e-9) << c.rfc822;
    EXPECT_NEAR(DateTimeToLocal(DateTimeToGMT(c.local)), c.local, 1e-9);
  }
  // An unparseable text yields 0.
  EXPECT_EQ(RFCToDateTime("not a date"), 0);
}

TEST_F(ZoneTest, ZoneOfNowInAZoneWithoutSummerTime) {
  // This rule has no summer time, so the name and the half-hour offset of now hold all year.
  UseZone("IST-5:30");
  EXPECT_EQ(TimeZone(), "IST");
  EXPECT_EQ(ShortTimeZone(), "IST");
  EXPECT_EQ(TimeZoneBias(), "+0530");
  EXPECT_EQ(LocalTimeZoneBias(), -500);  // -330 minutes, whole hours kept, x 100
  // In POSIX rules a positive offset lies west of Greenwich, so this zone is UTC-3: the text reads
  // -0300 while LocalTimeZoneBias gives +300.
  UseZone("XYZ+3");
  EXPECT_EQ(TimeZoneBias(), "-0300");
  EXPECT_EQ(LocalTimeZoneBias(), 300);

  using namespace std::chrono;
  int64_t utcMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // 719163 days lie between 0001-01-01 and 1970-01-01; UTC milliseconds are added and the zone's
  // three hours subtracted, with 2 seconds of slack for the gap between the readings.
  int64_t expected = 719'163LL * 86'400'000 + utcMs - 3 * 3'600'000;  // day 1 = 0001-01-01
  EXPECT_NEAR(static_cast<double>(TimeCounter()), static_cast<double>(expected), 2000.0);
  // TimeOut is true once the counter has passed the deadline and false for one a minute ahead.
  EXPECT_TRUE(TimeOut(TimeCounter() - 1));
  EXPECT_FALSE(TimeOut(TimeCounter() + 60'000));
}

TEST_F(ZoneTest, CalendarFacts) {
  // Day numbers start at 1, so 31 Dec of leap 2024 is 366; DaysLeftThisYear excludes the given
  // day, so 1 Jan 2023 leaves 364.
  EXPECT_EQ(DayOfTheYear(At(2024, 1, 1, 0, 0, 0)), 1);
  EXPECT_EQ(DayOfTheYear(At(2024, 12, 31, 23, 0, 0)), 366);
  EXPECT_EQ(DaysLeftThisYear(At(2023, 12, 31, 0, 0, 0)), 0);
  EXPECT_EQ(DaysLeftThisYear(At(2023, 1, 1, 0, 0, 0)), 364);
  EXPECT_EQ(DaysThisMonth(At(2024, 2, 10, 0, 0, 0)), 29);
  // February follows the Gregorian century rule: 1900 has 28 days, 2000 has 29.
  EXPECT_EQ(DaysThisMonth(At(1900, 2, 10, 0, 0, 0)), 28);
  EXPECT_EQ(DaysThisMonth(At(2000, 2, 10, 0, 0, 0)), 29);
  // Also excludes the day itself: 30 April days minus 10 leaves 20.
  EXPECT_EQ(DaysLeftThisMonth(At(2024, 4, 10, 0, 0, 0)), 20);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));

  // Midnight counts as AM, noon as neither AM nor PM, and one second after noon as PM.
  TDateTime midnight = At(2024, 3, 1, 0, 0, 0), noon = At(2024, 3, 1, 12, 0, 0), after = At(2024, 3, 1, 12, 0, 1);
  EXPECT_TRUE(IsTimeMidnight(midnight));
  EXPECT_TRUE(IsTimeAM(midnight));
  EXPECT_TRUE(IsTimeNoon(noon));
  EXPECT_FALSE(IsTimeAM(noon));
  EXPECT_FALSE(IsTimePM(noon));
  EXPECT_TRUE(IsTimePM(after));
  EXPECT_FALSE(IsTimeNoon(after));

  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // GetDOW counts Sunday as 1, one more than tm_wday in the same local zone.
  EXPECT_EQ(GetDOW(), tm.tm_wday + 1);
}

TEST_F(ZoneTest, DosAndUnixTimes) {
  TDateTime t = At(2024, 2, 29, 14, 5, 8);
  // The DOS date fills the high 16 bits (years since 1980 from bit 9, month from bit 5, day) and
  // the time the low 16 (hour from bit 11, minute from bit 5, seconds halved), so 8 seconds are
  // stored as 4.
  uint32_t dos = Packtime(t);
  EXPECT_EQ(dos >> 16, static_cast<uint32_t>((44 << 9) | (2 << 5) | 29));
  EXPECT_EQ(dos & 0xFFFF, static_cast<uint32_t>((14 << 11) | (5 << 5) | 4));
  EXPECT_NEAR(Unpacktime(dos), t, 1e-9);
  // A date before 1980 cannot be expressed and packs to 0.
  EXPECT_EQ(Packtime(At(1979, 12, 31, 0, 0, 0)), 0u);
  EXPECT_EQ(Unpacktime(0), 0);  // month 0
  // Three seconds of tolerance cover the two-second DOS resolution and the gap between the two
  // readings.
  EXPECT_NEAR(Unpacktime(GetDosDate()), DateTimeToLocal(UnixToDateTime(std::time(nullptr))), 3.0 / 86400);

  // Day 25569 maps to Unix time 0, and the fraction of a day scales by 86400: 25570.5 is one and a
  // half days, 129600 seconds.
  EXPECT_EQ(DateTimeToUnix(25569.0), 0);
  EXPECT_EQ(DateTimeToUnix(25570.5), 86400 + 43200);
  EXPECT_DOUBLE_EQ(UnixToDateTime(86400 + 43200), 25570.5);
}

}  // namespace
}  // namespace bv::isapi
