// Date, time and file-size helpers of the FTP component (MDTM, MFMT, MLST texts,
// local/UTC conversion, 64-bit sizes and seeks, MLST fact decoding).
//
// A "date-time" is the class library's day count: a double counting days since
// 1899-12-30, the fraction being the time of day. Local/UTC conversions use the
// zone offset of the instant being converted (not today's offset), so a summer
// time stamp converted in winter is still right. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace bv::net::Ftpsrvt {

using TDateTime = double;

inline constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 in the day count

// Decimal readers: blanks (' ' only) skipped, digits read up to the first other
// character, no digits give 0, overflow wraps. No sign is accepted.
int32_t atoi(std::string_view text);
int64_t atoi64(std::string_view text);

// The number with '0' put in front until the text is at least `width` long.
std::string ZeroPad(unsigned number, int width);

// yyyymmddhhnnss.zzz
std::string TimeDateStr(TDateTime dt);

// Minutes to add to the local time to get UTC, for the present moment.
int32_t GetLocalBiasUTC();
// Conversions that use the offset in force at the instant converted.
TDateTime DateTimeToUTC(TDateTime local);
TDateTime UTCToLocalDT(TDateTime utc);

// Day count <-> POSIX time (UTC). The fraction of a second is kept in `nanos`.
TDateTime DateTimeFromUnix(int64_t seconds, long nanos = 0);
int64_t DateTimeToUnix(TDateTime utc, long* nanos = nullptr);

// POSIX time (UTC) to its calendar fields, in whole seconds.
void DecodeUnixTime(int64_t seconds, int& year, int& month, int& day, int& hour, int& minute, int& second);

// Calendar encoding; false for an impossible date or time.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);

// Packed local file date-time (date word high, time word low) of a path; a path
// ending in '/' or '\' names a folder. -1 when it cannot be read.
int32_t FileAgeOfPath(const std::string& path);
// Modification time of the path in UTC, TimeDateStr form; empty when unreadable.
std::string FileUtcStr(const std::string& path);
// Set a file's modification time from a local (UpdateFileAge) or UTC
// (UpdateUFileAge) date-time. false when the file cannot be opened for writing.
bool UpdateFileAge(const std::string& fileName, TDateTime local);
bool UpdateUFileAge(const std::string& fileName, TDateTime utc);

// Decimal value of `count` characters from zero-based position `first`.
int32_t MdtmField(std::string_view text, size_t first, size_t count);
// "yyyymmddhhnnss[.zzz]" to a date-time: 0 for a short text or a month/day out
// of range, -1 for an impossible date or time.
TDateTime MDTM2Date(std::string_view text);

// Value of fact `name` (for example "size=") up to the next ';'; empty when the
// fact is missing, has no value or no ';' follows.
std::string GetMlsFact(std::string_view line, std::string_view name);
bool DecodeMlsResp(std::string_view line, std::string& name, std::string& fileType,
                   std::string& perm, int32_t& size, TDateTime& modify);
bool DecodeMlsResp64(std::string_view line, std::string& name, std::string& fileType,
                     std::string& perm, int64_t& size, TDateTime& modify);

// 64-bit size of a file (0 for a folder), -1 when nothing of that name exists.
int64_t GetFileSize64(const std::string& fileName);
// lseek on the descriptor; the new position, or -1.
int64_t MySeek64(int fd, int64_t offset, int origin);

}  // namespace bv::net::Ftpsrvt
