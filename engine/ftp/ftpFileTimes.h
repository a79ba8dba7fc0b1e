// SIZE, MDTM and MFMT: argument parsing, the reply texts, reading a file's size and
// last-write time, and setting the last-write time (utimensat, whole seconds).
//
// MDTM argument: a name reads the time. Exactly 14 leading digits "yyyymmddhhnnss"
// set it: optionally followed at once by an offset of '+', '-' and digits (the time
// is then UTC, and the integer in the four characters after the digits, blanks
// trimmed, adds that many minutes; 0 when they are not an integer), then blanks and
// the name. 13 or 15 leading digits are part of a plain name. Without an offset the
// MDTM time is local; MFMT times are always UTC (as MFMT clients send them).
//
// The local zone is injectable (tests pin it); the default is the process's zone.
// Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace bv::ftp {

// Reply texts.
inline constexpr std::string_view kSizeRefusedReply = "598 No permission to get file size.";
inline constexpr std::string_view kSizeSyntaxReply = "501 Syntax error in parameter.";
inline constexpr std::string_view kSizeNotFoundReply = "550 Command failed: File not found..";
inline constexpr std::string_view kMdtmSyntaxReply = "501 Syntax error in MDTM parameter.";
inline constexpr std::string_view kMdtmChangedReply = "253 Date/time changed OK.";
inline constexpr std::string_view kMdtmSetRefusedReply = "550 No permission for MDTM.";
inline constexpr std::string_view kMdtmReadFailedReply = "550 UTC File time retrieval failed.";
inline constexpr std::string_view kMdtmNoListRightReply =
    "550 Command failed: No permission to read modified file date..";

// "213 <size>" and "213 yyyymmddhhnnss".
std::string SizeReply(uint64_t size);
std::string MdtmReply(std::string_view fourteenDigits);
// "550 \"<name>\": no such file or folder.": the reply to a name that is not there (MDTM,
// MLST and the listings, RNFR, RNTO, STOR and APPE).
std::string NoSuchFileReply(std::string_view name);

struct ftpMdtmArgument {
  bool setTime = false;      // a date was given: set the time
  bool syntaxError = false;  // answer kMdtmSyntaxReply (an impossible date, or no name)
  bool utc = false;          // the time is UTC (an offset followed, or MFMT)
  int offsetMinutes = 0;
  struct tm fields {};       // the date and time as given (tm_year from 1900, tm_mon 0-11)
  std::string name;          // the file name (the whole argument for a read)
};

// mfmt: the argument of MFMT (times are UTC).
ftpMdtmArgument ParseMdtmArgument(std::string_view argument, bool mfmt = false);

// Local broken-down time to POSIX seconds (default: mktime with the zone's own DST).
using ftpLocalToUnixFn = std::function<int64_t(const struct tm& local)>;
int64_t SystemLocalToUnix(const struct tm& local);
// POSIX seconds of the time to set: UTC fields plus the offset, or local fields.
int64_t MdtmTargetSeconds(const ftpMdtmArgument& argument,
                          const ftpLocalToUnixFn& localToUnix = SystemLocalToUnix);

// The size of an existing regular file; false for a folder or nothing.
bool RegularFileSize(const std::string& path, uint64_t& size);
// The 14 digits of the last-write time in UTC (files and folders); "" when unreadable.
std::string FileWriteTimeText(const std::string& path);
// Sets the last-write time (whole seconds; the access time is kept). False for a
// folder, for nothing of that name, and when the system refuses.
bool SetFileWriteTime(const std::string& path, int64_t unixSeconds);

}  // namespace bv::ftp
