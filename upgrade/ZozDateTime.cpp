/*
 * Converts between calendar fields, Unix seconds, file timespecs and DateTime values, and parses
 * HTTP date headers. EncodeDateTime is where calendar fields become a DateTime.
 * InternetTimeToDateTime splits the header with takeField, toNumber and monthOf, encodes the
 * fields as UTC, applies any numeric zone, and converts the result with GMTToLocalTime. File times
 * go back through LocalDateTimeToUnix and mktime.
 */
#include "upgrade/ZozDateTime.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/PlainMath.h"

namespace zoz {
namespace {

constexpr double kSecondsPerDay = 86400.0;

// Days from 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last. For 1970-01-01, y becomes 1969, era 4, yoe
  // 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Every byte at or below the space counts as blank, control characters included.
std::string_view trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  return s;
}

// Takes the text up to `sep` (or all of it) off the front of `rest`.
std::string_view takeField(std::string_view& rest, char sep) {
  size_t pos = rest.find(sep);
  std::string_view field = rest.substr(0, pos);
  // Without sep the whole text is the field and rest becomes empty.
  rest = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
  return field;
}

bool toNumber(std::string_view s, int& out) {
  s = trim(s);
  // Digits only, no sign. At most 9 digits keeps v below 10^9, so it cannot overflow an int.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Only the first three characters count, so "September", "Sep" and "sept" all give index 8; text
// shorter than 3 fails.
bool upperPrefixIn(std::string_view s, const char* const* names, int count, int& index) {
  if (s.size() < 3) return false;
  char key[4] = {static_cast<char>(std::toupper(static_cast<unsigned char>(s[0]))),
                 static_cast<char>(std::toupper(static_cast<unsigned char>(s[1]))),
                 static_cast<char>(std::toupper(static_cast<unsigned char>(s[2]))), 0};
  for (int i = 0; i < count; ++i)
    if (std::strcmp(key, names[i]) == 0) {
      index = i;
      return true;
    }
  return false;
}

const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// A result of 0 (no month name) later makes EncodeDateTime fail.
int monthOf(std::string_view field) {
  int index = 0;
  return upperPrefixIn(trim(field), kMonths, 12, index) ? index + 1 : 0;
}

}  // namespace

bool EncodeDateTime(int year, int month, int day, int hour, int minute, int second, DateTime& out) {
  static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int maxDay = kDaysIn[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
  if (day > maxDay || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  double days = static_cast<double>(daysFromCivil(year, month, day)) + kUnixEpochDays;
  // The time of day becomes the fraction: 18:00:00 adds 64800 / 86400 = 0.75.
  out = days + (hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  return true;
}

DateTime UnixToUTCDateTime(int64_t seconds) {
  return kUnixEpochDays + static_cast<double>(seconds) / kSecondsPerDay;
}

int64_t UTCDateTimeToUnix(DateTime t) {
  return plat::RoundToInt64((t - kUnixEpochDays) * kSecondsPerDay);
}

DateTime GMTToLocalTime(DateTime t) {
  time_t instant = static_cast<time_t>(UTCDateTimeToUnix(t));
  std::tm tm{};
  if (!localtime_r(&instant, &tm)) return t;
  // tm_gmtoff is the offset in force at that instant. If localtime_r fails, the UTC value comes
  // back unchanged.
  return t + static_cast<double>(tm.tm_gmtoff) / kSecondsPerDay;
}

int64_t LocalDateTimeToUnix(DateTime t) {
  // The value is spread into fields as if it were UTC, then mktime reads those same fields as
  // local time. tm_isdst = -1 lets mktime choose daylight saving, and mktime gives -1 on failure.
  int64_t asIfUtc = UTCDateTimeToUnix(t);
  time_t guess = static_cast<time_t>(asIfUtc);
  std::tm tm{};
  gmtime_r(&guess, &tm);
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

DateTime InternetTimeToDateTime(std::string_view s) {
  std::string_view rest = trim(s);
  if (rest.empty()) return 0;
  int index = 0;
  if (upperPrefixIn(rest, kDays, 7, index)) {
    size_t blank = rest.find(' ');
    rest = blank == std::string_view::npos ? std::string_view() : trimLeft(rest.substr(blank));
  }
  size_t firstBlank = rest.find(' ');
  size_t dash = rest.find('-');
  // A '-' before the first blank selects the dashed form, where day, month and year are joined by
  // dashes; otherwise fields are split at blanks.
  char sep = (dash != std::string_view::npos && dash >= 1 && (firstBlank == std::string_view::npos || dash < firstBlank))
                 ? '-'
                 : ' ';
  int day = 1, month = 0;
  std::string_view first = takeField(rest, sep);
  rest = trimLeft(rest);
  // Month-first text (asctime) reads the day after the month; otherwise the day comes first. An
  // unreadable day becomes 1.
  if (int m = monthOf(first); m != 0) {
    month = m;
    if (!toNumber(takeField(rest, sep), day)) day = 1;
  } else {
    if (!toNumber(first, day)) day = 1;
    month = monthOf(takeField(rest, sep));
  }
  rest = trimLeft(rest);

  int year = 0;
  std::string_view yearField = takeField(rest, ' ');
  rest = trimLeft(rest);
  std::string_view timeField;
  bool haveTime = false;
  if (!toNumber(yearField, year)) {
    // asctime: the field was the time, the year follows.
    timeField = yearField;
    haveTime = true;
    std::string_view yearText = takeField(rest, ' ');
    rest = trimLeft(rest);
    if (!toNumber(yearText, year)) return 0;
  }
  // Two-digit years below 80 go to the 2000s: 94 gives 1994 and 05 gives 2005.
  if (year < 100) year += year < 80 ? 2000 : 1900;

  int hour = 0, minute = 0, second = 0;
  if (!haveTime && rest.find(':') != std::string_view::npos) {
    timeField = takeField(rest, ' ');
    rest = trimLeft(rest);
    haveTime = true;
  }
  if (haveTime) {
    std::string_view t = timeField;
    if (!toNumber(takeField(t, ':'), hour)) hour = 0;
    if (!toNumber(takeField(t, ':'), minute)) minute = 0;
    if (!toNumber(takeField(t, ':'), second)) second = 0;
  }
  DateTime value = 0;
  if (!EncodeDateTime(year, month, day, hour, minute, second, value)) return 0;

  rest = trim(rest);
  // A zone needs five characters: "+0200" subtracts 2 hours (about 0.0833 days) to reach UTC.
  // "GMT" is too short, so the value stays UTC.
  if (rest.size() > 4) {
    std::string_view zone = rest.substr(0, 5);
    int hh = 0, mm = 0;
    if ((zone[0] == '+' || zone[0] == '-') && toNumber(zone.substr(1, 2), hh) && toNumber(zone.substr(3, 2), mm)) {
      double offset = (hh * 60 + mm) / 1440.0;
      value -= zone[0] == '+' ? offset : -offset;
    }
  }
  return GMTToLocalTime(value);
}

bool DateTimeToFileTime(DateTime t, timespec& fileTime) {
  // Non-finite values and those outside the accepted range are rejected before mktime is reached.
  if (!std::isfinite(t) || t < 1 || t > 2958466) return false;
  int64_t unix = LocalDateTimeToUnix(t);
  if (unix == -1) return false;
  fileTime.tv_sec = static_cast<time_t>(unix);
  fileTime.tv_nsec = 0;
  return true;
}

DateTime FileTimeToDateTime(const timespec& fileTime) {
  std::tm tm{};
  time_t secs = fileTime.tv_sec;
  // localtime_r only tests that the seconds convert; the nanoseconds are kept as a fraction of a
  // day.
  if (!localtime_r(&secs, &tm)) return -1;
  return GMTToLocalTime(UnixToUTCDateTime(secs) + fileTime.tv_nsec / 1e9 / kSecondsPerDay);
}

bool SetFileTimes(const std::string& fileName, DateTime /*created*/, DateTime modified, DateTime accessed) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // UTIME_OMIT leaves that time untouched, so an argument of -1 keeps it; only existing regular
  // files are changed.
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (accessed != -1 && !DateTimeToFileTime(accessed, times[0])) return false;
  if (modified != -1 && !DateTimeToFileTime(modified, times[1])) return false;
  return ::utimensat(AT_FDCWD, fileName.c_str(), times, 0) == 0;
}

}  // namespace zoz
