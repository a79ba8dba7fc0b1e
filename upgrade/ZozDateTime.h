// Date-times of the HTTP client: days since 1899-12-30 as a double (the
// fraction is the time of day), in local time unless a name says UTC.
// Local offsets are always those of the instant itself (its own daylight
// saving state), never the current one. Callable from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zoz {

using DateTime = double;

constexpr DateTime kUnixEpochDays = 25569.0;  // 1970-01-01 as a DateTime

// Builds a DateTime from calendar fields; false when a field is out of range.
bool EncodeDateTime(int year, int month, int day, int hour, int minute, int second, DateTime& out);

// UTC seconds since 1970 <-> a UTC DateTime.
DateTime UnixToUTCDateTime(int64_t seconds);
int64_t UTCDateTimeToUnix(DateTime t);

// A UTC DateTime to local time with the offset in force at that instant.
DateTime GMTToLocalTime(DateTime t);
// A local DateTime back to UTC seconds (mktime rules for ambiguous hours).
int64_t LocalDateTimeToUnix(DateTime t);

// Reads the three HTTP date forms (RFC 1123, RFC 850, asctime) and an optional
// "+hhmm"/"-hhmm" zone; answers local time, or 0 for empty or broken text.
DateTime InternetTimeToDateTime(std::string_view s);

// File times are nanosecond UTC timespecs here.
bool DateTimeToFileTime(DateTime t, timespec& fileTime);
DateTime FileTimeToDateTime(const timespec& fileTime);  // -1 on failure

// Replaces the modification and access times of an existing file (values of
// -1 are left alone). There is no creation time on this platform: `created`
// is accepted and ignored.
bool SetFileTimes(const std::string& fileName, DateTime created, DateTime modified, DateTime accessed);

}  // namespace zoz
