/*
 * Provides date and time helpers over TDateTime day counts, built on the FTP date codecs, the zone
 * conversions and the C library's local-time data. A private Parts decomposition supplies the
 * calendar fields, the weekday and the millisecond of the day to most public functions. Zone names
 * and offsets are read by localtime_r, either for now or for the instant of a given local date, so
 * texts about a past date show the offset that held then. TimeCounter and TimeOut work in local
 * wall-clock milliseconds, so a deadline must be built from TimeCounter itself.
 */
#include "engine/web/isapi/DXDateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "engine/net/ftp/FtpSrvHelpers.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "upgrade/ZozDateTime.h"

namespace bv::isapi {
namespace {

namespace ftp = net::Ftpsrvt;

constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kOrdinalOf1970 = 719'163;  // 1970-01-01 counted from 0001-01-01 as day 1

constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Parts {
  int year, month, day, hour, minute, second, msec, weekday;  // weekday 0 = Sunday
};

Parts partsOf(TDateTime dt) {
  Parts p{};
  ftp::DecodeDateTime(dt, p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec);
  TDateTime date = 0;
  ftp::TryEncodeDate(p.year, p.month, p.day, date);
  auto dayCount = static_cast<int64_t>(date);
  // The double modulo keeps negative day counts in 0..6. For example, day 2 gives weekday 1, a
  // Monday.
  p.weekday = static_cast<int>(((dayCount - 1) % 7 + 7) % 7);  // day 1 (1899-12-31) was a Sunday
  return p;
}

int msOfDay(TDateTime dt) {
  Parts p = partsOf(dt);
  // Noon gives 43,200,000, which equals 12 * 3,600,000. So noon is neither AM nor PM below, and
  // midnight is 0.
  return ((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.msec;
}

int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1..12, because it indexes the table directly.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The zone facts of a local date-time: mktime decides the offset of that instant.
std::tm zoneOf(TDateTime local) {
  // localtime_r of the instant fills tm_gmtoff and tm_zone for that date, so a summer date gets
  // the summer offset.
  time_t instant = static_cast<time_t>(zoz::LocalDateTimeToUnix(local));
  std::tm tm{};
  localtime_r(&instant, &tm);
  return tm;
}

std::tm zoneNow() {
  time_t now = ::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

std::string offsetText(long gmtoffSeconds) {
  long minutes = gmtoffSeconds / 60;
  char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  char buf[8];
  // For example, 19800 seconds is 330 minutes, giving "+0530", and -18000 gives "-0500". The % 100
  // keeps the hours to two digits, so the text fits in buf.
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", sign, minutes / 60 % 100, minutes % 60);
  return buf;
}

std::string capitals(std::string_view name) {
  std::string out;
  // Only capitals are kept, so "Central European Summer Time" gives "CEST" and a short
  // abbreviation passes unchanged.
  for (char c : name)
    if (c >= 'A' && c <= 'Z') out += c;
  return out;
}

// "<day>, dd<sep>mmm<sep>yy[yy] hh:nn:ss"
std::string formatted(TDateTime dt, bool longDay, char sep, bool fourDigitYear) {
  Parts p = partsOf(dt);
  char buf[64];
  // %0*d takes its width from the argument, so the year prints as four digits or as the
  // zero-padded last two.
  std::snprintf(buf, sizeof buf, "%s, %02d%c%s%c%0*d %02d:%02d:%02d",
                longDay ? kLongDays[p.weekday] : kShortDays[p.weekday], p.day, sep, kMonths[p.month - 1], sep,
                fourDigitYear ? 4 : 2, fourDigitYear ? p.year : p.year % 100, p.hour, p.minute, p.second);
  return buf;
}

}  // namespace

int64_t TimeCounter() {
  using namespace std::chrono;
  int64_t utcMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(utcMs / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  // The result is local milliseconds on a scale where 1970-01-01 begins at day 719,163. It is only
  // comparable with other values of TimeCounter.
  return kOrdinalOf1970 * kMsPerDay + utcMs + static_cast<int64_t>(tm.tm_gmtoff) * 1000;
}

bool TimeOut(int64_t deadline) { return TimeCounter() >= deadline; }

void DoSleepEX(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int DayOfTheYear(TDateTime date) {
  Parts p = partsOf(date);
  TDateTime first = 0, day = 0;
  ftp::TryEncodeDate(p.year, 1, 1, first);
  ftp::TryEncodeDate(p.year, p.month, p.day, day);
  // 1 January gives 1. In a leap year, 31 December gives 366, and DaysLeftThisYear then gives 0.
  return static_cast<int>(day - first) + 1;
}

int DaysLeftThisYear(TDateTime date) { return (IsLeapYear(partsOf(date).year) ? 366 : 365) - DayOfTheYear(date); }

int DaysThisMonth(TDateTime date) {
  Parts p = partsOf(date);
  return daysInMonth(p.year, p.month);
}

int DaysLeftThisMonth(TDateTime date) { return DaysThisMonth(date) - partsOf(date).day; }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsTimeAM(TDateTime time) { return msOfDay(time) < 12 * 3'600'000; }
bool IsTimePM(TDateTime time) { return msOfDay(time) > 12 * 3'600'000; }
bool IsTimeNoon(TDateTime time) { return msOfDay(time) == 12 * 3'600'000; }
bool IsTimeMidnight(TDateTime time) { return msOfDay(time) == 0; }

int GetDOW() {
  std::tm now = zoneNow();
  // tm_wday counts 0..6 from Sunday, so the result is 1 for Sunday through 7 for Saturday.
  return now.tm_wday + 1;
}

TDateTime Unpacktime(uint32_t dos) {
  TDateTime date = 0, time = 0;
  auto field = [dos](int shift, uint32_t mask) { return static_cast<int>((dos >> shift) & mask); };
  // The fields are year since 1980 (bits 25-31), month, day, hour, minute and seconds halved (bits
  // 0-4). An impossible field, such as month 0, makes encoding fail and gives 0.
  if (!ftp::TryEncodeDate(1980 + field(25, 0x7F), field(21, 0x0F), field(16, 0x1F), date) ||
      !ftp::TryEncodeTime(field(11, 0x1F), field(5, 0x3F), field(0, 0x1F) * 2, 0, time))
    return 0;
  return date + time;
}

uint32_t Packtime(TDateTime date) {
  Parts p = partsOf(date);
  // The seven-bit year field holds 0..127, so only 1980..2107 can be packed. Odd seconds lose
  // their last second.
  if (p.year < 1980 || p.year > 2107) return 0;
  uint32_t day = static_cast<uint32_t>((p.year - 1980) << 9 | p.month << 5 | p.day);
  uint32_t time = static_cast<uint32_t>(p.hour << 11 | p.minute << 5 | p.second / 2);
  return day << 16 | time;
}

// The current instant is taken as UTC and converted to local time before packing.
uint32_t GetDosDate() { return Packtime(DateTimeToLocal(zoz::UnixToUTCDateTime(::time(nullptr)))); }

int64_t DateTimeToUnix(TDateTime utc) { return zoz::UTCDateTimeToUnix(utc); }
TDateTime UnixToDateTime(int64_t seconds) { return zoz::UnixToUTCDateTime(seconds); }

int LocalTimeZoneBias() { return ftp::GetLocalBiasUTC() / 60 * 100; }

std::string TimeZone() {
  std::tm now = zoneNow();
  // tm_zone can be null, and an empty text is returned then.
  return now.tm_zone != nullptr ? now.tm_zone : "";
}

std::string ShortTimeZone() { return capitals(TimeZone()); }

std::string TimeZoneBias() { return offsetText(zoneNow().tm_gmtoff); }

TDateTime DateTimeToGMT(TDateTime local) { return ftp::DateTimeToUTC(local); }
TDateTime DateTimeToLocal(TDateTime utc) { return ftp::UTCToLocalDT(utc); }

std::string DateTimeToGMTRFC822(TDateTime local) {
  return net::Httpsrv::RFC1123_Date(DateTimeToGMT(local)) + " GMT";
}

std::string DateTimeToGMTRFC850(TDateTime local) { return formatted(DateTimeToGMT(local), true, ' ', false) + " GMT"; }

std::string DateTimeToRFC850(TDateTime local) {
  std::tm zone = zoneOf(local);
  // Day name in full, dashes between the date fields, a two-digit year, and the zone abbreviation
  // in effect on that date.
  return formatted(local, true, '-', false) + " " + capitals(zone.tm_zone != nullptr ? zone.tm_zone : "");
}

std::string DateTimeToRFC850Bias(TDateTime local) {
  // Short day name, blanks between the date fields, a four-digit year, and the numeric offset of
  // that date.
  return formatted(local, false, ' ', true) + " " + offsetText(zoneOf(local).tm_gmtoff);
}

TDateTime RFCToDateTime(std::string_view text) { return zoz::InternetTimeToDateTime(text); }

}  // namespace bv::isapi
