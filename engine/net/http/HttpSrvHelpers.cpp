/*
 * Implements the HTTP helpers: percent decoding and encoding, query and cookie lookup, Set-Cookie
 * lines, HTML escaping, lexical path cleanup, a descriptor open confined below a root, content
 * types by extension, and HTTP dates. A date-time flows through RFC1123_Date, which splits whole
 * milliseconds into a day and a time of day and turns the day into a calendar date with
 * civilFromDays. DateLine keeps one "Date:" line per second on each thread, and AddDateLine
 * inserts it after a header's status line. RFC1123_Date and DateLine hold thread_local caches, so
 * repeated calls on one thread reuse the last text.
 */
#include "engine/net/http/HttpSrvHelpers.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "engine/shell/TextHelpers.h"
#include "platform/PlainMath.h"

namespace bv::net::Httpsrv {
namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 in the day count
constexpr std::int64_t kMsPerDay = 86400000;

using shell::SameText;

// Decodes "%XX" (two hexadecimal digits, not "%00") and, when plusIsBlank, "+".
std::string decode(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // The bound i + 2 < size makes sure both digits exist: "%41" decodes to "A", while a trailing
    // "%4" is copied as it is.
    if (c == '%' && i + 2 < s.size() && IsXDigit(s[i + 1]) && IsXDigit(s[i + 2])) {
      const int byte = XDigit(s[i + 1]) * 16 + XDigit(s[i + 2]);
      // For "%00" this falls through, so the "%" is copied and the "00" follows on the next
      // passes.
      if (byte != 0) {
        out += static_cast<char>(byte);
        i += 2;
        continue;
      }
    }
    // Only a literal "+" becomes a blank; a decoded "%2B" was appended above and stays "+".
    out += (plusIsBlank && c == '+') ? ' ' : c;
  }
  return out;
}

std::string cutPath(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return p;
}

// Proleptic Gregorian date of a day number counted from 1970-01-01.
void civilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  // Moves the count's origin to a March 1 so that each year ends with the leap day; eras are 400
  // years of 146097 days, and the subtraction makes the division floor for negative days.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Worked example for 1970-01-01 (z = 0): z becomes 719468, era 4, doe 135080, yoe 369, doy 306,
  // mp 10, so d = 1, m = 1 and y = 369 + 1600 + 1 = 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they count toward the next civil year.
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
}

}  // namespace

int XDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only meaningful after IsXDigit: 'a' (0x61) gives 1 + 9 = 10 and 'F' (0x46) gives 6 + 9 = 15.
  return (static_cast<unsigned char>(c) & 0x0F) + 9;
}

bool IsXDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int htoi2(std::string_view text) {
  // " 7x" is cut to " 7" and gives 7; "ff" gives 255.
  text = text.substr(0, 2);
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int value = 0;
  for (; i < text.size() && IsXDigit(text[i]); ++i) value = value * 16 + XDigit(text[i]);
  return value;
}

std::string UrlEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Every other byte is escaped, including "-", "_" and "~": a blank becomes "%20".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string UrlDecode(std::string_view s) { return decode(s, false); }

bool ExtractURLEncodedValue(std::string_view msg, std::string_view name, std::string& value) {
  value.clear();
  while (!msg.empty()) {
    // std::min turns npos into the size, so the last pair runs to the end of the text.
    const std::size_t amp = std::min(msg.find('&'), msg.size());
    const std::string_view pair = msg.substr(0, amp);
    const std::size_t eq = std::min(pair.find('='), pair.size());
    // A pair without "=" matches on its whole text and gives true with an empty value: "a&b=2"
    // with name "a".
    if (SameText(pair.substr(0, eq), name)) {
      if (eq < pair.size()) value = decode(pair.substr(eq + 1), true);
      return true;
    }
    // The + 1 skips the "&"; std::min stops at the end when there was none.
    msg.remove_prefix(std::min(amp + 1, msg.size()));
  }
  return false;
}

bool GetCookieValue(std::string_view cookies, std::string_view name, std::string& value) {
  value.clear();
  if (cookies.empty() || name.empty()) return false;
  while (!cookies.empty()) {
    const std::size_t semi = std::min(cookies.find(';'), cookies.size());
    std::string_view item = cookies.substr(0, semi);
    // The item is consumed before it is matched, so each pass shortens the text and the loop ends.
    cookies.remove_prefix(std::min(semi + 1, cookies.size()));
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const std::size_t eq = std::min(item.find('='), item.size());
    std::string_view itemName = item.substr(0, eq);
    while (!itemName.empty() && itemName.back() == ' ') itemName.remove_suffix(1);
    // The whole name must match: "id" is not the cookie "idx".
    if (SameText(itemName, name)) {
      if (eq < item.size()) value = decode(item.substr(eq + 1), true);
      return true;
    }
  }
  return false;
}

std::string MakeCookie(std::string_view name, std::string_view value, TDateTime expires,
                       std::string_view path, TDateTime now) {
  std::string out = "Set-Cookie: ";
  out += name;
  out += '=';
  out += UrlEncode(value);
  // An empty value is written as "_NONE_", and it expires seven days before midnight of today,
  // since floor drops now's time of day.
  if (value.empty()) {
    out += "_NONE_; EXPIRES=";
    out += RFC1123_Date(std::floor(now) - 7);
  } else if (expires != 0) {
    out += "; EXPIRES=";
    out += RFC1123_Date(expires);
  }
  out += "; PATH=";
  out += path;
  out += "\r\n";
  return out;
}

std::string TextToHtmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '\t': out += "&nbsp;"; break;
      case '\n': out += "\n<BR>"; break;
      case '"': out += "&#34;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case ' ':
        out += ' ';
        // The first blank of a run stays literal and each following one becomes "&nbsp;": "a   b"
        // gives "a &nbsp;&nbsp;b".
        while (i + 1 < s.size() && s[i + 1] == ' ') {
          out += "&nbsp;";
          ++i;
        }
        break;
      default: out += c;  // bytes above 127 are UTF-8 and pass unchanged
    }
  }
  return out;
}

std::string RemoveHtmlSpecialChars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string TranslateChar(std::string_view s, char from, char to) {
  std::string out(s);
  for (char& c : out) {
    if (c == from) c = to;
  }
  return out;
}

std::string UnixPathToDosPath(std::string_view s) { return TranslateChar(s, '/', '\\'); }

std::string DosPathToUnixPath(std::string_view s) { return TranslateChar(s, '\\', '/'); }

std::string AbsolutisePath(std::string_view path) {
  if (path.empty() || path == "." || path == "..") return {};
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  const bool absolute = isSep(path.front());
  const bool trailing = isSep(path.back());
  std::vector<std::string_view> segments;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSep(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !isSep(path[i])) ++i;
    const std::string_view seg = path.substr(start, i - start);
    // Empty segments come from doubled or leading separators.
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // "/../a" gives "/a" and "a/../../b" gives "b".
      if (!segments.empty()) segments.pop_back();  // never above the start
      continue;
    }
    segments.push_back(seg);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (k > 0) out += '/';
    out += segments[k];
  }
  // "/" keeps its leading "/" but gets no second one, because it has no segments.
  if (trailing && !segments.empty()) out += '/';
  return out;
}

bool IsDirectory(std::string_view path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(cutPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenBeneath(int rootFd, std::string_view root, std::string_view path, int flags) {
  // rel is what follows root in path; its prefix match is checked on the next line.
  std::string_view rel = path.substr(std::min(root.size(), path.size()));
  // The separator check stops a sibling from passing as a child: with root "/srv/www", "/srv/wwwx"
  // leaves "x" and fails.
  if (path.compare(0, root.size(), root) != 0 || (!rel.empty() && rel.front() != '/' && root != "/")) {
    errno = EXDEV;
    return -1;
  }
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // A path equal to root opens rootFd's folder itself through ".".
  const std::string relative = rel.empty() ? std::string(".") : std::string(rel);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // The kernel refuses any ".." or symbolic link that leaves rootFd, and any /proc-style magic
  // link.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
  // Any outcome other than ENOSYS is final, and errno stays as the kernel set it.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // Kernels without openat2: open, then compare where the descriptor really leads.
  const int f = ::openat(rootFd, relative.c_str(), flags | O_CLOEXEC);
  if (f < 0) return -1;
  char real[PATH_MAX], base[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(f);
  // readlink writes no terminating NUL, so n is used as the length.
  const ssize_t n = ::readlink(link.c_str(), real, sizeof real - 1);
  const std::string rootText(root);
  // realpath resolves links in root too, so both sides are canonical before they are compared.
  if (n > 0 && ::realpath(rootText.c_str(), base)) {
    const std::string target(real, static_cast<size_t>(n)), top(base);
    // The same boundary rule as above: the target is root itself or lies below it after a "/".
    if (target == top || (target.compare(0, top.size(), top) == 0 && (top == "/" || target[top.size()] == '/')))
      return f;
  }
  ::close(f);
  // A failed readlink or realpath is also treated as leading out of root.
  errno = EXDEV;
  return -1;
}

std::string DocumentToContentType(std::string_view fileName) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"htm", "text/html"},
      {"html", "text/html"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"txt", "text/plain"},
      {"css", "text/css"},
      {"wav", "audio/x-wav"},
      {"ico", "image/x-icon"},
      {"wml", "text/vnd.wap.wml"},
      {"wbmp", "image/vnd.wap.wbmp"},
      {"wmlc", "application/vnd.wap.wmlc"},
      {"wmlscript", "text/vnd.wap.wmlscript"},
      {"wmlscriptc", "application/vnd.wap.wmlscriptc"},
      {"pdf", "application/pdf"},
  };
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  // Only the last segment is searched, so "a.tar.gz" gives "gz" and "dir.x/file" has no extension.
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = last.substr(dot + 1);
    for (const auto& [e, type] : kTypes)
      if (SameText(ext, e)) return std::string(type);
  }
  return "application/binary";
}

std::string UrlEncodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + path.size() / 4);
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    out += UrlEncode(path.substr(0, slash));
    // A trailing "/" leaves the path empty, so the loop ends with it written: "a b/" gives
    // "a%20b/".
    if (slash == std::string_view::npos) break;
    out += '/';
    path.remove_prefix(slash + 1);
  }
  return out;
}

TDateTime FileDate(std::string_view name) {
  struct stat st {};
  if (name.empty() || ::stat(cutPath(name).c_str(), &st) != 0) return 0;
  // Seconds since 1970 with nanoseconds, divided by 86400 and added to the day number of
  // 1970-01-01.
  return kUnixEpochDays + (static_cast<double>(st.st_mtim.tv_sec) +
                           static_cast<double>(st.st_mtim.tv_nsec) / 1e9) /
                              86400.0;
}

std::string RFC1123_Date(TDateTime d) {
  // Answers for one document ask for the same date over and over: the last one is kept.
  thread_local TDateTime lastDate = -1;
  thread_local std::string lastText;
  if (d == lastDate && !lastText.empty()) return lastText;
  static constexpr char kDays[] = "MonTueWedThuFriSatSun";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Whole milliseconds since 1899-12-30, split into the day and the time of day.
  const auto ms = plat::RoundToInt64(d * static_cast<double>(kMsPerDay));
  std::int64_t day = ms / kMsPerDay;
  std::int64_t rest = ms % kMsPerDay;
  // For dates before the day count's origin, this floors the day so that rest lies in 0..86399999.
  if (rest < 0) rest += kMsPerDay, --day;
  const auto secs = static_cast<int>(rest / 1000);
  int y;
  unsigned m, dd;
  // Subtracting 25569 turns the day count into days since 1970-01-01.
  civilFromDays(day - static_cast<std::int64_t>(kUnixEpochDays), y, m, dd);
  // Worked example: day 25569 gives (25567 % 7) = 3, which is "Thu", and 1970-01-01 was a
  // Thursday.
  const auto weekday = static_cast<int>(((day - 2) % 7 + 7) % 7);  // day 2 was a Monday
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3s, %02u %.3s %04d %02d:%02d:%02d", kDays + weekday * 3, dd,
                kMonths + (m - 1) * 3, y, secs / 3600, secs / 60 % 60, secs % 60);
  lastDate = d;
  lastText = buf;
  return lastText;
}

std::string_view DateLine() {
  thread_local std::time_t second = -1;
  thread_local std::string line;
  const std::time_t now = ::time(nullptr);
  // The line is formatted again only when the second changes.
  if (now != second) {
    second = now;
    line = "Date: " + RFC1123_Date(kUnixEpochDays + static_cast<double>(now) / 86400.0) + " GMT\r\n";
  }
  return line;
}

void AddDateLine(std::string& head, bool keepOwn) {
  if (!head.starts_with("HTTP/")) return;
  const std::size_t statusEnd = head.find('\n');
  if (statusEnd == std::string::npos) return;
  // With keepOwn false the loop never runs and the line is always added.
  for (std::size_t at = statusEnd + 1; keepOwn && at < head.size();) {
    std::size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    const std::string_view line = std::string_view(head).substr(at, end - at);
    if (line.empty() || line == "\r") break;  // the end of the header lines
    if (shell::StartsWithText(line, "Date:")) return;
    at = end + 1;
  }
  // Inserting at statusEnd + 1 places the Date line right after the status line's "\n".
  head.insert(statusEnd + 1, DateLine());
}

}  // namespace bv::net::Httpsrv
