/*
 * Converts between the day-count date-time, POSIX seconds, calendar fields and the texts that
 * MDTM, MFMT and MLST carry. The pure calendar arithmetic (daysFromCivil and civilFromDays,
 * millisecond rounding) underlies TryEncodeDate, TryEncodeTime, DecodeDateTime and the Unix
 * conversions. Local/UTC conversion goes through mktime and localtime_r with the fields of the
 * instant itself. The file helpers stat a path or set its modification time through a descriptor.
 * The MLST decoder lower-cases the line, reads its facts with GetMlsFact and parses the modify
 * fact with MDTM2Date.
 */
#include "engine/net/ftp/FtpSrvHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>

#include "platform/PlainMath.h"

namespace bv::net::Ftpsrvt {
namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting the year from March puts the leap day last. As a check, the epoch gives y 1969, era
  // 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // The era is floored for negative years, so each era is a whole 400-year cycle of 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  // The inverse of daysFromCivil: it shifts to day 0 of the March-based era, then peels off the
  // era, the year of the era, the day of the year and the month.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year in the March-based count, hence + (m <= 2).
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, and TryEncodeDate checks the month before calling this.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Whole milliseconds since the day count's origin, rounded.
int64_t toMs(TDateTime dt) { return plat::RoundToInt64(dt * kMsPerDay); }

TDateTime fromMs(int64_t ms) { return static_cast<double>(ms) / kMsPerDay; }

template <typename T>
T readDecimal(std::string_view text) {
  using U = std::make_unsigned_t<T>;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  U value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<U>(value * 10u + static_cast<U>(text[i] - '0'));
  return static_cast<T>(value);
}

// Local broken-down time of a date-time, as mktime expects it.
struct tm toTm(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // -1 lets mktime decide whether summer time applies on that date rather than taking today's
  // rule.
  t.tm_isdst = -1;
  return t;
}

TDateTime fromTm(const struct tm& t, int msec) {
  TDateTime date = 0, time = 0;
  TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, date);
  // localtime_r can report a leap second as 60, which TryEncodeTime would reject, so it is clamped
  // to 59. A date that fails to encode leaves date at 0.
  TryEncodeTime(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, msec, time);
  return date + time;
}

bool setTimes(const std::string& fileName, int64_t seconds, long nanos) {
  // Setting the time through a descriptor requires the file to be openable for writing. O_NOCTTY
  // keeps a terminal device from becoming the controlling terminal.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is, so only the modification time (times[1]) changes.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = nanos;
  const bool ok = ::futimens(fd, times) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int32_t atoi(std::string_view text) { return readDecimal<int32_t>(text); }
int64_t atoi64(std::string_view text) { return readDecimal<int64_t>(text); }

std::string ZeroPad(unsigned number, int width) {
  std::string s = std::to_string(number);
  // ZeroPad(7, 3) gives "007", while a number already as wide as width, such as 1234 with width 2,
  // is returned unchanged.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  // Years outside 1 to 9999 and days past the month's end (February 29 of a non-leap year) are
  // refused, and out is then untouched.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month))
    return false;
  out = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month),
                                          static_cast<unsigned>(day))) +
        kUnixEpochDays;
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999)
    return false;
  // For example 12:00:00.000 gives 43200000 ms, which is 0.5 of a day.
  out = fromMs(((hour * 60LL + minute) * 60 + second) * 1000 + msec);
  return true;
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec) {
  const int64_t ms = toMs(dt);
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  // The day is floored so negative date-times decode forward. For example -0.25 is -21600000 ms,
  // which becomes day -1 at 64800000 ms, that is 18:00 of the day before the origin.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  // The day count is shifted to days since the Unix epoch, the origin civilFromDays counts from.
  civilFromDays(days - static_cast<int64_t>(kUnixEpochDays), year, month, day);
  msec = static_cast<int>(rest % 1000);
  rest /= 1000;
  second = static_cast<int>(rest % 60);
  rest /= 60;
  minute = static_cast<int>(rest % 60);
  hour = static_cast<int>(rest / 60);
}

void DecodeUnixTime(int64_t seconds, int& year, int& month, int& day, int& hour, int& minute, int& second) {
  // It floors exactly like DecodeDateTime, so -1 second decodes to 23:59:59 of the day before the
  // epoch.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  civilFromDays(days, year, month, day);
  second = static_cast<int>(rest % 60);
  minute = static_cast<int>(rest / 60 % 60);
  hour = static_cast<int>(rest / 3600);
}

std::string TimeDateStr(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  return ZeroPad(static_cast<unsigned>(y), 4) + ZeroPad(static_cast<unsigned>(mo), 2) +
         ZeroPad(static_cast<unsigned>(d), 2) + ZeroPad(static_cast<unsigned>(h), 2) +
         ZeroPad(static_cast<unsigned>(mi), 2) + ZeroPad(static_cast<unsigned>(s), 2) + "." +
         ZeroPad(static_cast<unsigned>(ms), 3);
}

TDateTime DateTimeFromUnix(int64_t seconds, long nanos) {
  // Nanoseconds are truncated to whole milliseconds, the date-time's resolution.
  return fromMs(seconds * 1000 + nanos / 1000000) + kUnixEpochDays;
}

int64_t DateTimeToUnix(TDateTime utc, long* nanos) {
  int64_t ms = toMs(utc - kUnixEpochDays);
  int64_t sec = ms / 1000;
  int64_t rem = ms % 1000;
  // The result is floored so the remainder stays non-negative: -1500 ms gives -2 seconds with
  // nanos 500000000.
  if (rem < 0) {
    rem += 1000;
    --sec;
  }
  if (nanos) *nanos = static_cast<long>(rem * 1000000);
  return sec;
}

int32_t GetLocalBiasUTC() {
  const time_t now = ::time(nullptr);
  struct tm t {};
  ::localtime_r(&now, &t);
  // tm_gmtoff counts seconds east of UTC, so one hour east (3600) gives -60, the minutes to add to
  // local time to reach UTC.
  return static_cast<int32_t>(-t.tm_gmtoff / 60);
}

TDateTime DateTimeToUTC(TDateTime local) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(local, y, mo, d, h, mi, s, ms);
  struct tm t = toTm(local);
  // mktime reads the fields as local time at that instant and yields POSIX seconds. Milliseconds
  // are lost in tm and added back from ms.
  const time_t utc = ::mktime(&t);
  return DateTimeFromUnix(static_cast<int64_t>(utc), ms * 1000000L);
}

TDateTime UTCToLocalDT(TDateTime utc) {
  long nanos = 0;
  const time_t secs = static_cast<time_t>(DateTimeToUnix(utc, &nanos));
  struct tm t {};
  ::localtime_r(&secs, &t);
  // The fraction of a second survives as whole milliseconds taken from nanos.
  return fromTm(t, static_cast<int>(nanos / 1000000));
}

int32_t FileAgeOfPath(const std::string& path) {
  std::string p = path;
  // A trailing separator gets "." appended so that the folder itself is looked up.
  if (!p.empty() && (p.back() == '/' || p.back() == '\\')) p += '.';
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  struct tm t {};
  const time_t mt = st.st_mtime;
  ::localtime_r(&mt, &t);
  const int year = t.tm_year + 1900;
  // The packed year field holds 7 bits counted from 1980 (0 to 127), so years outside 1980 to 2107
  // cannot be packed.
  if (year < 1980 || year > 2107) return -1;
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  // Seconds are stored halved in 5 bits, so 10:30:42 packs as (10 << 11) | (30 << 5) | 21 = 21461.
  const uint32_t time = static_cast<uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | time);
}

std::string FileUtcStr(const std::string& path) {
  std::string p = path;
  if (!p.empty() && (p.back() == '/' || p.back() == '\\')) p += '.';
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  // st_mtim keeps the nanoseconds, which TimeDateStr shows as milliseconds.
  return TimeDateStr(DateTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
}

bool UpdateFileAge(const std::string& fileName, TDateTime local) {
  return UpdateUFileAge(fileName, DateTimeToUTC(local));
}

bool UpdateUFileAge(const std::string& fileName, TDateTime utc) {
  long nanos = 0;
  const int64_t secs = DateTimeToUnix(utc, &nanos);
  return setTimes(fileName, secs, nanos);
}

int32_t MdtmField(std::string_view text, size_t first, size_t count) {
  if (first >= text.size()) return 0;
  // count may reach past the end, and substr then stops at the text's end.
  return atoi(text.substr(first, count));
}

TDateTime MDTM2Date(std::string_view text) {
  // Anything shorter than 14 characters, or with a non-digit among the first 14, gives 0, which
  // also stands for "no date".
  if (text.size() < 14) return 0;
  for (size_t i = 0; i < 14; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  const int year = MdtmField(text, 0, 4);
  const int month = MdtmField(text, 4, 2);
  const int day = MdtmField(text, 6, 2);
  // A month of 13 gives 0, while an impossible date such as day 30 of month 2 passes here and gets
  // -1 from TryEncodeDate.
  if (month == 0 || month > 12 || day == 0 || day > 31) return 0;
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date)) return -1;
  const int hour = MdtmField(text, 8, 2);
  const int minute = MdtmField(text, 10, 2);
  const int second = MdtmField(text, 12, 2);
  int msec = 0;
  // Milliseconds are read from positions 15 to 17 only when the text reaches 18 characters; a
  // shorter fraction is ignored.
  if (text.size() >= 18) {
    for (size_t i = 15; i < 18; ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    msec = MdtmField(text, 15, 3);
  }
  // An hour of 24 or a second of 60 is refused here and gives -1.
  if (!TryEncodeTime(hour, minute, second, msec, time)) return -1;
  return date + time;
}

std::string GetMlsFact(std::string_view line, std::string_view name) {
  // The first occurrence wins: with "type=file;size=42; a" and "size=", rest is "42; a" and the
  // result is "42".
  const size_t at = line.find(name);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = line.substr(at + name.size());
  const size_t semi = rest.find(';');
  if (rest.empty() || semi == std::string_view::npos) return {};
  return std::string(rest.substr(0, semi));
}

namespace {

template <typename Size>
bool decodeMls(std::string_view line, std::string& name, std::string& fileType, std::string& perm,
               Size& size, TDateTime& modify) {
  name.clear();
  fileType.clear();
  perm.clear();
  size = 0;
  modify = 0;
  const size_t blank = line.find(' ');
  // A line starting with a blank has no facts and is refused.
  if (blank == 0) return false;
  std::string lower(line);
  // The facts are searched in a lower-cased copy, so fact names match in any case and the returned
  // type and perm values come back lower-case.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The name comes from the original line, so its case is kept. Without a blank, the whole line is
  // taken as the name and its facts are still read.
  name = blank == std::string_view::npos ? std::string(line) : std::string(line.substr(blank + 1));
  // A blank that ends the line leaves no name, so the line is refused.
  if (blank != std::string_view::npos && blank + 1 >= line.size()) {
    name.clear();
    return false;
  }
  fileType = GetMlsFact(lower, "type=");
  // The 32- and 64-bit forms share this body; the size reader is chosen by the width of Size.
  if constexpr (sizeof(Size) == 8)
    size = atoi64(GetMlsFact(lower, "size="));
  else
    size = atoi(GetMlsFact(lower, "size="));
  modify = MDTM2Date(GetMlsFact(lower, "modify="));
  perm = GetMlsFact(lower, "perm=");
  return true;
}

}  // namespace

bool DecodeMlsResp(std::string_view line, std::string& name, std::string& fileType,
                   std::string& perm, int32_t& size, TDateTime& modify) {
  return decodeMls(line, name, fileType, perm, size, modify);
}

bool DecodeMlsResp64(std::string_view line, std::string& name, std::string& fileType,
                     std::string& perm, int64_t& size, TDateTime& modify) {
  return decodeMls(line, name, fileType, perm, size, modify);
}

int64_t GetFileSize64(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return -1;
  // A folder reports size 0 rather than the size stat gives for it.
  if (S_ISDIR(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t MySeek64(int fd, int64_t offset, int origin) {
  return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), origin));
}

}  // namespace bv::net::Ftpsrvt
