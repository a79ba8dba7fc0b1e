#include "engine/net/ftp/FtpListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/net/ftp/FtpSrvHelpers.h"

namespace bv::net {
namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};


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

const struct tm& FtpLocalTimeCache::At(int64_t t) {
  const int64_t minute = t >= 0 ? t / 60 : (t - 59) / 60;
  if (valid_ && minute == minute_) return tm_;
  tm_ = localTime_(t);
  // Kept for the minute only when the zone's offset is whole minutes.
  valid_ = tm_.tm_gmtoff % 60 == 0;
  minute_ = minute;
  return tm_;
}

void AppendUnixListLine(std::string& out, const FtpListEntry& e, mode_t mode, int currentYear,
                        FtpLocalTimeCache& times) {
  if (!FtpListableName(e.name)) return;
  const struct tm& t = times.At(e.mtime);
  char line[128];
  char* p = line;
  *p++ = e.isDir ? 'd' : '-';
  static const char kLetters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) *p++ = (mode & (0400 >> i)) ? kLetters[i] : '-';
  static const char kFixed[] = "   1 ftp      ftp  ";
  std::memcpy(p, kFixed, sizeof kFixed - 1);
  p += sizeof kFixed - 1;
  const size_t room = sizeof line - static_cast<size_t>(p - line);
  int n;
  if (t.tm_year + 1900 == currentYear)
    n = std::snprintf(p, room, "%11lld %s %2.2d %2.2d:%2.2d ", static_cast<long long>(e.size),
                      kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min);
  else
    n = std::snprintf(p, room, "%11lld %s %2.2d %5d ", static_cast<long long>(e.size), kMonths[t.tm_mon % 12],
                      t.tm_mday, t.tm_year + 1900);
  p += std::min<size_t>(static_cast<size_t>(std::max(n, 0)), room - 1);
  out.append(line, static_cast<size_t>(p - line));
  out += e.name;
  out += "\r\n";
}

std::string FormatUnixListLine(const FtpListEntry& e, int currentYear,
                               const FtpLocalTimeFn& localTime) {
  std::string out;
  FtpLocalTimeCache times(localTime);
  AppendUnixListLine(out, e, e.mode, currentYear, times);
  return out;
}

std::string FileTimeToFactText(int64_t unixSeconds) {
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

namespace {

// Fills out from a statx answer; false when it holds no mode.
void fromStatx(const struct statx& sx, const std::string& name, FtpListEntry& out) {
  out.name = name;
  out.isDir = S_ISDIR(sx.stx_mode);
  out.mode = sx.stx_mode & 0777;
  out.size = out.isDir ? 0 : static_cast<int64_t>(sx.stx_size);
  out.mtime = sx.stx_mtime.tv_sec;
  out.btime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : out.mtime;
}

}  // namespace

bool FtpStatEntry(const std::string& path, const std::string& name, FtpListEntry& out) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  fromStatx(sx, name, out);
  out.readOnly = ::access(path.c_str(), W_OK) != 0;
  return true;
}

std::vector<FtpListEntry> FtpReadFolder(const std::string& folder, const std::string& pattern,
                                        bool showAll, bool writeCheck) {
  std::vector<FtpListEntry> out;
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return out;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return out;
  }
  const std::string pat = (pattern.empty() || pattern == "*.*") ? "*" : pattern;
  const bool all = pat == "*";
  while (const dirent* de = ::readdir(d)) {
    const char* name = de->d_name;
    const bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    if (!showAll && !dots && name[0] == '.') continue;
    if (std::strpbrk(name, "\r\n\\")) continue;  // never listable
    if (!all && ::fnmatch(pat.c_str(), name, 0) != 0) continue;
    struct statx sx {};
    if (::statx(dfd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) continue;
    FtpListEntry& e = out.emplace_back();
    fromStatx(sx, name, e);
    if (writeCheck) e.readOnly = ::faccessat(dfd, name, W_OK, 0) != 0;
  }
  ::closedir(d);  // closes dfd
  std::sort(out.begin(), out.end(),
            [](const FtpListEntry& a, const FtpListEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace bv::net
