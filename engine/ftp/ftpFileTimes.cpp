/*
 * Backs the SIZE, MDTM and MFMT commands. ParseMdtmArgument splits an argument into a name and,
 * optionally, a date to set; MdtmTargetSeconds turns that date into POSIX seconds;
 * SetFileWriteTime applies them with utimensat. The reply builders and the stat-based readers
 * (RegularFileSize, FileWriteTimeText) stand alone, and no function keeps state between calls.
 */
#include "engine/ftp/ftpFileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>

#include "engine/net/ftp/FtpListFormat.h"
#include "engine/net/ftp/FtpSrvHelpers.h"

namespace bv::ftp {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// StrToIntDef: an optional sign and digits, nothing else; 0 otherwise.
int integerOr0(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Blanks at both ends are trimmed first. So " +30 " gives 30, while "+30x", a lone "+" and a
  // value too large for an int all give 0.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  int value = 0;
  // from_chars must consume every remaining character and the value must fit in an int; otherwise
  // the whole text counts as 0.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return negative ? -value : value;
}

// Reads n decimal digits starting at 'at'; the caller has already checked that they are digits.
// For example, field("12345678", 4, 2) gives 56.
int field(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

std::string SizeReply(uint64_t size) { return "213 " + std::to_string(size); }
std::string MdtmReply(std::string_view digits) { return "213 " + std::string(digits); }
std::string NoSuchFileReply(std::string_view name) {
  return "550 \"" + std::string(name) + "\": no such file or folder.";
}

ftpMdtmArgument ParseMdtmArgument(std::string_view arg, bool mfmt) {
  ftpMdtmArgument out;
  // Only exactly 14 leading digits mean a date. With 13 or 15 digits, or any other count, the
  // whole argument is taken as the file name to read.
  size_t digits = 0;
  while (digits < arg.size() && isDigit(arg[digits])) ++digits;
  if (digits != 14) {
    out.name = std::string(arg);
    return out;
  }
  out.setTime = true;
  // The day count must be 10 or more: an impossible date gives 0 or -1.
  if (net::Ftpsrvt::MDTM2Date(arg.substr(0, 14)) < 10) {
    out.syntaxError = true;
    return out;
  }
  // tm_year counts from 1900 and tm_mon from 0, hence the subtractions. tm_isdst -1 lets the zone
  // decide daylight saving.
  out.fields.tm_year = field(arg, 0, 4) - 1900;
  out.fields.tm_mon = field(arg, 4, 2) - 1;
  out.fields.tm_mday = field(arg, 6, 2);
  out.fields.tm_hour = field(arg, 8, 2);
  out.fields.tm_min = field(arg, 10, 2);
  out.fields.tm_sec = field(arg, 12, 2);
  out.fields.tm_isdst = -1;
  size_t pos = 14;
  while (pos < arg.size() && (arg[pos] == '+' || arg[pos] == '-' || isDigit(arg[pos]))) ++pos;
  if (pos > 14) {
    out.utc = true;
    out.offsetMinutes = integerOr0(arg.substr(14, 4));
  }
  // MFMT forces UTC even with no offset; offsetMinutes then stays 0.
  if (mfmt) out.utc = true;
  while (pos < arg.size() && arg[pos] == ' ') ++pos;
  out.name = std::string(arg.substr(pos));
  // A date with no name after it is a syntax error; setTime stays true.
  if (out.name.empty()) out.syntaxError = true;
  return out;
}

// Works on a copy with tm_isdst forced to -1, so mktime picks the zone's own daylight saving;
// mktime also normalizes out-of-range fields.
int64_t SystemLocalToUnix(const struct tm& local) {
  struct tm t = local;
  t.tm_isdst = -1;
  return static_cast<int64_t>(::mktime(&t));
}

// Local fields go through the injectable converter. UTC fields go through timegm, and then the
// offset is added in seconds, so offsetMinutes 120 adds 7200.
int64_t MdtmTargetSeconds(const ftpMdtmArgument& a, const ftpLocalToUnixFn& localToUnix) {
  if (!a.utc) return localToUnix(a.fields);
  struct tm t = a.fields;
  return static_cast<int64_t>(::timegm(&t)) + static_cast<int64_t>(a.offsetMinutes) * 60;
}

bool RegularFileSize(const std::string& path, uint64_t& size) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file reports the target's size.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

std::string FileWriteTimeText(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return net::FileTimeToFactText(st.st_mtim.tv_sec);
}

bool SetFileWriteTime(const std::string& path, int64_t unixSeconds) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is. tv_nsec 0 sets whole seconds, and flags 0 mean a
  // symbolic link's target is changed.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace bv::ftp
