/*
 * Formats FTP listing lines and reads folders directly from the file system. Unix LIST lines are
 * assembled with snprintf and string concatenation, calling the local-time function once per line.
 * Fact lines take their times from the Ftpsrvt helpers. FtpReadFolder walks the folder with
 * opendir and readdir, filters each name, fills an entry through FtpStatEntry and sorts the result
 * by name.
 */
#include "engine/net/ftp/FtpListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/net/ftp/FtpSrvHelpers.h"

namespace bv::net {
namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Example: a directory with mode 0755 gives "drwxr-xr-x".
std::string modeText(const FtpListEntry& e) {
  std::string s = e.isDir ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (e.mode & (0400 >> i)) ? letters[i] : '-';
  return s;
}

}  // namespace

struct tm FtpSystemLocalTime(int64_t t) {
  struct tm out {};
  const time_t tt = static_cast<time_t>(t);
  ::localtime_r(&tt, &out);
  return out;
}

bool FtpListableName(const std::string& name) {
  return !name.empty() && name.find_first_of("\r\n\\") == std::string::npos;
}

std::string FormatUnixListLine(const FtpListEntry& e, int currentYear,
                               const FtpLocalTimeFn& localTime) {
  if (!FtpListableName(e.name)) return {};
  const struct tm t = localTime(e.mtime);
  char timeOrYear[16];
  // A time in the current year shows "HH:MM"; any other year is right-aligned in five characters.
  if (t.tm_year + 1900 == currentYear)
    std::snprintf(timeOrYear, sizeof timeOrYear, "%2.2d:%2.2d", t.tm_hour, t.tm_min);
  else
    std::snprintf(timeOrYear, sizeof timeOrYear, "%5d", t.tm_year + 1900);
  char middle[96];
  // The size is right-aligned in 11 characters, and "%5s" pads the time or year to five.
  std::snprintf(middle, sizeof middle, "%11lld %s %2.2d %5s ", static_cast<long long>(e.size),
                kMonths[t.tm_mon % 12], t.tm_mday, timeOrYear);
  return modeText(e) + "   1 ftp      ftp  " + middle + e.name + "\r\n";
}

std::string FileTimeToFactText(int64_t unixSeconds) {
  // This is the helper's date text cut to its first 14 characters.
  return Ftpsrvt::TimeDateStr(Ftpsrvt::DateTimeFromUnix(unixSeconds)).substr(0, 14);
}

std::string FormatFactsLine(const FtpListEntry& e) {
  if (!FtpListableName(e.name)) return {};
  std::string s;
  // "type" leads: some clients recognise fact lines only by it.
  if (!e.isDir)
    s = "type=file;size=" + std::to_string(e.size) + ";perm=" + (e.readOnly ? "rw;" : "fdrwa;");
  else if (e.name == ".")
    s = "type=cdir;size=0;perm=fdelcmp;";
  else if (e.name == "..")
    s = "type=pdir;size=0;perm=fdelcmp;";
  else
    s = "type=dir;size=0;perm=fdelcmp;";
  return s + "create=" + FileTimeToFactText(e.btime) + ";modify=" + FileTimeToFactText(e.mtime) +
         "; " + e.name;
}

bool FtpDirExists(const std::string& path) {
  std::string p = path;
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool FtpStatEntry(const std::string& path, const std::string& name, FtpListEntry& out) {
  struct statx sx {};
  // Without AT_SYMLINK_NOFOLLOW, statx follows links, so the entry describes the target.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  out.name = name;
  out.isDir = S_ISDIR(sx.stx_mode);
  // Masking keeps only the nine permission bits and drops the type and special bits.
  out.mode = sx.stx_mode & 0777;
  out.size = out.isDir ? 0 : static_cast<int64_t>(sx.stx_size);
  out.mtime = sx.stx_mtime.tv_sec;
  // When the file system reports no birth time, the modification time stands in for it.
  out.btime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : out.mtime;
  // access() judges writability with the process's real ids.
  out.readOnly = ::access(path.c_str(), W_OK) != 0;
  if (out.isDir) out.size = 0;
  return true;
}

std::vector<FtpListEntry> FtpReadFolder(const std::string& folder, const std::string& pattern,
                                        bool showAll) {
  std::vector<FtpListEntry> out;
  DIR* d = ::opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list.
  if (!d) return out;
  const std::string pat = (pattern.empty() || pattern == "*.*") ? "*" : pattern;
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  while (const dirent* de = ::readdir(d)) {
    const std::string name = de->d_name;
    const bool dots = name == "." || name == "..";
    // Without showAll, dot names are skipped, except "." and "..".
    if (!showAll && !dots && name[0] == '.') continue;
    if (!FtpListableName(name)) continue;
    // A name that does not match is skipped, except "." and ".." when the pattern is "*".
    if (::fnmatch(pat.c_str(), name.c_str(), 0) != 0 && !(dots && pat == "*")) continue;
    FtpListEntry e;
    // An entry that cannot be statted, for example one removed after readdir, is left out.
    if (!FtpStatEntry(base + name, name, e)) continue;
    e.isLink = de->d_type == DT_LNK;
    // File systems that leave d_type unset need an lstat to tell whether the entry is a link.
    if (de->d_type == DT_UNKNOWN) {
      struct stat ls {};
      e.isLink = ::lstat((base + name).c_str(), &ls) == 0 && S_ISLNK(ls.st_mode);
    }
    out.push_back(std::move(e));
  }
  ::closedir(d);
  // std::string compares bytes as unsigned char, giving byte order.
  std::sort(out.begin(), out.end(),
            [](const FtpListEntry& a, const FtpListEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace bv::net
