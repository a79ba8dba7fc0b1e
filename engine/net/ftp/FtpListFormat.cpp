/*
 * Builds the text of FTP directory listings and reads folders for them. Unix LIST lines are
 * written piece by piece into a stack buffer, with local times looked up through FtpLocalTimeCache
 * so that entries sharing a minute call the zone function only once. MLSD/MLST fact lines are
 * built by string concatenation and carry 14-digit times from AppendFactTime. FtpReadFolder has
 * the shell's folder reader filter names by pattern and listability, then orders the result with
 * SortByName. SortByName merges presorted runs or falls back to an index sort. The same CR, LF and
 * backslash test gates both line formatters and the reader's filter.
 */
#include "engine/net/ftp/FtpListFormat.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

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
  // Floor division groups negative times correctly. For example, t=-1 gives (-1-59)/60 = -1, the
  // same minute as t=-60, and t=125 and t=179 both give 2.
  const int64_t minute = t >= 0 ? t / 60 : (t - 59) / 60;
  // A hit returns the tm of the first time seen in that minute, so tm_sec may be stale; the Unix
  // line reads no seconds.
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
  // "drwxrwxrwx   1 ftp      ftp  %11lld %s %2.2d %2.2d:%2.2d " (or "%5d " for another
  // year), written in place.
  char line[96];
  // The longest possible text here is 10+19+21+1+3+1+2+1+11+1 = 70 bytes, so it fits the buffer.
  char* p = line;
  *p++ = e.isDir ? 'd' : '-';
  static const char kLetters[] = "rwxrwxrwx";
  // The bit 0400 >> i walks from owner read down to other execute, so mode 0644 gives "rw-r--r--".
  for (int i = 0; i < 9; ++i) *p++ = (mode & (0400 >> i)) ? kLetters[i] : '-';
  static const char kFixed[] = "   1 ftp      ftp  ";
  std::memcpy(p, kFixed, sizeof kFixed - 1);
  p += sizeof kFixed - 1;
  // The size, right-aligned in 11 characters (wider when it needs more).
  char digits[24];
  int nd = 0;
  // Digits come from the magnitude, computed in unsigned arithmetic so that the smallest int64_t
  // negates without overflow. For example, 1234 is stored as "4321", then padded by 7 spaces and
  // written back in order; -5 becomes "-5" after 9 spaces.
  unsigned long long size = e.size < 0 ? 0ULL - static_cast<unsigned long long>(e.size)
                                       : static_cast<unsigned long long>(e.size);
  do digits[nd++] = static_cast<char>('0' + size % 10);
  while ((size /= 10) != 0);
  if (e.size < 0) digits[nd++] = '-';
  for (int i = nd; i < 11; ++i) *p++ = ' ';
  while (nd > 0) *p++ = digits[--nd];
  *p++ = ' ';
  // Wrapping into 0..11 lets any tm_mon index the table.
  std::memcpy(p, kMonths[((t.tm_mon % 12) + 12) % 12], 3);
  p += 3;
  auto two = [&p](int v) {
    // Any value becomes two digits from 00 to 99, so 7 prints "07".
    v = ((v % 100) + 100) % 100;
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  *p++ = ' ';
  two(t.tm_mday);
  *p++ = ' ';
  // A time in the current year shows "HH:MM"; any other shows its year right-aligned in five
  // characters.
  if (t.tm_year + 1900 == currentYear) {
    two(t.tm_hour);
    *p++ = ':';
    two(t.tm_min);
  } else {
    char year[16];
    const int n = std::snprintf(year, sizeof year, "%5d", t.tm_year + 1900);
    std::memcpy(p, year, static_cast<size_t>(n));
    p += n;
  }
  *p++ = ' ';
  out.append(line, static_cast<size_t>(p - line));
  // The name needs no escaping, because the check on entry already refused CR, LF and '\'.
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
  std::string s;
  AppendFactTime(s, unixSeconds);
  return s;
}

void AppendFactTime(std::string& out, int64_t unixSeconds) {
  int y, mo, d, h, mi, sec;
  Ftpsrvt::DecodeUnixTime(unixSeconds, y, mo, d, h, mi, sec);
  if (y < 0 || y > 9999) {  // beyond four digits: the general form
    out += Ftpsrvt::TimeDateStr(Ftpsrvt::DateTimeFromUnix(unixSeconds)).substr(0, 14);
    return;
  }
  char text[14];
  // The year is split into two digit pairs, so year 987 writes "09" then "87". Each field must lie
  // in 0..99 to fit its pair.
  const int fields[] = {y / 100, y % 100, mo, d, h, mi, sec};
  for (size_t i = 0; i < 7; ++i) {
    text[2 * i] = static_cast<char>('0' + fields[i] / 10);
    text[2 * i + 1] = static_cast<char>('0' + fields[i] % 10);
  }
  out.append(text, sizeof text);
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
  // A single space after the last ';' separates the facts from the name.
  return s + "create=" + FileTimeToFactText(e.btime) + ";modify=" + FileTimeToFactText(e.mtime) +
         "; " + e.name;
}

bool FtpDirExists(const std::string& path) {
  std::string p = path;
  // Only one trailing '/' is dropped, and "/" on its own is kept.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}


// Folders mostly come back from the file system in a few runs of name order, rising or
// falling (creation order, newest first, with "." and ".." ahead): such a list is sorted
// by turning its falling runs round and merging the runs. Any other goes through an
// index sort, so the entries themselves move once.
void SortByName(std::vector<FtpListEntry>& entries) {
  const auto byName = [](const FtpListEntry& a, const FtpListEntry& b) { return a.name < b.name; };
  constexpr size_t kMaxRuns = 8;
  const size_t n = entries.size();
  std::vector<size_t> bounds{0};
  // Runs are recorded only until there are eight; an eighth run ends the scan even if entries
  // remain, which sends the list to the index sort.
  for (size_t i = 0; i < n && bounds.size() <= kMaxRuns;) {
    size_t j = i + 1;
    // Falling runs are strictly falling, so reversing one never reorders equal names.
    if (j < n && byName(entries[j], entries[i])) {
      while (j < n && byName(entries[j], entries[j - 1])) ++j;
      std::reverse(entries.begin() + static_cast<std::ptrdiff_t>(i), entries.begin() + static_cast<std::ptrdiff_t>(j));
    } else {
      while (j < n && !byName(entries[j], entries[j - 1])) ++j;
    }
    bounds.push_back(j);
    i = j;
  }
  // Example: ".", "..", "c", "b", "a" gives a rising run [0,3) and a falling run [3,5), reversed
  // to "a", "b". Bounds are {0,3,5}, and one merge yields ".", "..", "a", "b", "c". An empty
  // vector leaves bounds at {0}, which equals n, so nothing is merged.
  if (bounds.back() == n && bounds.size() <= kMaxRuns + 1) {
    const auto at = [&entries](size_t k) { return entries.begin() + static_cast<std::ptrdiff_t>(k); };
    // Each step merges the already sorted prefix with the next run.
    for (size_t k = 2; k < bounds.size(); ++k) std::inplace_merge(at(0), at(bounds[k - 1]), at(bounds[k]), byName);
    return;
  }
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&entries](uint32_t a, uint32_t b) { return entries[a].name < entries[b].name; });
  std::vector<FtpListEntry> sorted;
  sorted.reserve(n);
  for (uint32_t i : order) sorted.push_back(std::move(entries[i]));
  entries.swap(sorted);
}

bool FtpStatEntry(const std::string& path, const std::string& name, FtpListEntry& out) {
  return shell::StatFolderEntry(path, name, out);
}

std::vector<FtpListEntry> FtpReadFolder(const std::string& folder, const std::string& pattern,
                                        bool showAll, bool writeCheck, int* error) {
  const std::string pat = (pattern.empty() || pattern == "*.*") ? "*" : pattern;
  shell::FolderReadOptions options;
  options.dots = true;
  options.hidden = showAll;
  options.writeCheck = writeCheck;
  // `all` is captured by value, so the pattern "*" skips fnmatch entirely.
  options.accept = [&pat, all = pat == "*"](const char* name) {
    return std::strpbrk(name, "\r\n\\") == nullptr && (all || ::fnmatch(pat.c_str(), name, 0) == 0);
  };
  std::vector<FtpListEntry> out = shell::ReadFolderEntries(folder, options, error);
  SortByName(out);
  return out;
}

}  // namespace bv::net
