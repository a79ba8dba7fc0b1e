// Date and time helpers of the extension-host library.
//
// A date-time is the class library's day count: days since 1899-12-30 as a double,
// the fraction being the time of day; local time unless a name says GMT/UTC.
// Conversions and zone texts use the offset in force at the instant concerned, and
// every text is built from explicit English names: no process-wide format state.
//
// API summary
//   counters:   TimeCounter, TimeOut, DoSleepEX
//   calendar:   DayOfTheYear, DaysLeftThisYear, DaysThisMonth, DaysLeftThisMonth,
//               IsLeapYear, IsTimeAM, IsTimePM, IsTimeNoon, IsTimeMidnight, GetDOW
//   DOS times:  Unpacktime, Packtime, GetDosDate
//   Unix times: DateTimeToUnix, UnixToDateTime (UTC day counts)
//   zones:      LocalTimeZoneBias, TimeZone, ShortTimeZone, TimeZoneBias,
//               DateTimeToGMT, DateTimeToLocal
//   texts:      DateTimeToGMTRFC822  "Thu, 29 Feb 2024 13:05:09 GMT"
//               DateTimeToGMTRFC850  "Thursday, 29 Feb 24 13:05:09 GMT"
//               DateTimeToRFC850     "Thursday, 29-Feb-24 14:05:09 CET"
//               DateTimeToRFC850Bias "Thu, 29 Feb 2024 14:05:09 +0100"
//               RFCToDateTime        the three HTTP date forms back to local time
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::isapi {

using TDateTime = double;

// The local date and time as milliseconds: day number (0001-01-01 is day 1) x
// 86 400 000 + milliseconds of the day. It follows changes of the local clock:
// measure durations with a steady clock instead.
int64_t TimeCounter();
bool TimeOut(int64_t deadline);  // TimeCounter() has reached deadline
void DoSleepEX(uint32_t milliseconds);

int DayOfTheYear(TDateTime date);       // 1 for January 1
int DaysLeftThisYear(TDateTime date);   // days of the year after this one
int DaysThisMonth(TDateTime date);
int DaysLeftThisMonth(TDateTime date);  // days of the month after this one
bool IsLeapYear(int year);              // Gregorian rule
bool IsTimeAM(TDateTime time);          // before 12:00
bool IsTimePM(TDateTime time);          // after 12:00
bool IsTimeNoon(TDateTime time);        // exactly 12:00:00.000
bool IsTimeMidnight(TDateTime time);    // exactly 00:00:00.000
int GetDOW();                           // today's weekday, 1 for Sunday

// DOS date-time: date word (years since 1980, month, day) high, time word (hour,
// minute, seconds / 2) low. Packtime gives 0 outside 1980..2107; Unpacktime gives
// 0 for a value whose month, day or time is impossible.
TDateTime Unpacktime(uint32_t dosDateTime);
uint32_t Packtime(TDateTime date);
uint32_t GetDosDate();  // now

int64_t DateTimeToUnix(TDateTime utc);  // (date - 25569) x 86400, rounded
TDateTime UnixToDateTime(int64_t seconds);

// Minutes to add to local time to get UTC for now, divided by 60 with the remainder
// dropped, times 100 (one hour east of Greenwich: -100).
int LocalTimeZoneBias();
std::string TimeZone();       // the zone name in force ("CET", "CEST", "UTC"); "" when none
std::string ShortTimeZone();  // its capital letters
std::string TimeZoneBias();   // the offset in force as "+hhmm" / "-hhmm" (local minus UTC)
TDateTime DateTimeToGMT(TDateTime local);
TDateTime DateTimeToLocal(TDateTime utc);

std::string DateTimeToGMTRFC822(TDateTime local);
std::string DateTimeToGMTRFC850(TDateTime local);
std::string DateTimeToRFC850(TDateTime local);
std::string DateTimeToRFC850Bias(TDateTime local);
TDateTime RFCToDateTime(std::string_view text);  // 0 for empty or broken text

}  // namespace bv::isapi
