/*
 * Splits, escapes and unescapes URL text, and breaks command lines into program and arguments.
 * Small private helpers handle hex digits, percent decoding, case folding and trimming. ParseURL
 * fills a local URLParts and moves it into the caller's only after every check passes, so a
 * failure leaves the output as it was. URLToHostName builds on ParseURL. The two encoders share
 * appendEscaped but each escapes its own set of bytes. SplitFilenameAndParams tries a quote pair
 * first, then a fixed list of separators, then a rundll fix-up.
 */
#include "upgrade/ZozUrl.h"

#include <algorithm>
#include <cctype>

namespace zoz {
namespace {

// Caps on the decoded parts, checked at the end of ParseURL; the scheme cap is checked as soon as
// the scheme is read.
constexpr size_t kMaxScheme = 32;
constexpr size_t kMaxHost = 256;
constexpr size_t kMaxUser = 128;
constexpr size_t kMaxPath = 2048;

// Value of one hex digit in either case, or -1 so that callers can reject a non-hex escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of URL parts: %XX only ('+' stays, it is literal in a URL).
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after '%'. A '%' with fewer, or with non-hex digits, is kept
    // as a literal byte: "%4G" stays "%4G" while "%41" becomes "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Port used when the URL names none; any other scheme gets 0, so an unknown scheme without a port
// ends with port 0.
int defaultPort(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Each byte goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Controls, every non-ASCII byte and a few characters with meaning in URLs are escaped; '/', '?',
// '&' and '=' pass through unchanged.
bool needsEscape(unsigned char c) {
  return c < 0x20 || c >= 0x80 || c == ' ' || c == '#' || c == '%' || c == '*' || c == '+' ||
         c == '<' || c == '>';
}

// Writes c as %XX with upper-case hex: 0x20 becomes "%20" and 0xE9 becomes "%E9".
void appendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Strips every byte up to and including the blank (controls too) from both ends; an all-blank text
// gives empty text.
std::string trimBlank(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// True when the last '.' has at least one character after it and no slash or backslash follows it:
// "dir.v/app" has no extension, "app.exe" has one.
bool hasExtension(std::string_view s) {
  size_t dot = s.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  return s.find_first_of("/\\", dot) == std::string_view::npos && dot + 1 < s.size();
}

bool containsNoCase(std::string_view hay, std::string_view needle) {
  return lower(hay).find(lower(needle)) != std::string::npos;
}

}  // namespace

bool ParseURL(std::string_view url, URLParts& out) {
  std::string text(url);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  size_t schemeEnd = text.find("://");
  URLParts p;
  p.scheme = lower(text.substr(0, schemeEnd));
  // The scheme must be 1 to 32 letters, digits, '+', '-' or '.', so "://x" fails.
  if (p.scheme.empty() || p.scheme.size() > kMaxScheme) return false;
  for (char c : p.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  std::string_view rest = std::string_view(text).substr(schemeEnd + 3);

  // The authority ends at the first '/', '?' or '#'. The tail keeps that character, so the path
  // keeps its leading '/'.
  size_t authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  std::string_view tail = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);

  // The last '@' splits user info from the host. The first ':' of the user info separates name
  // from password; without one the password stays empty.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = userInfo.find(':');
    p.username = percentDecode(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) p.password = percentDecode(userInfo.substr(colon + 1));
  }
  std::string_view hostPart = authority;
  size_t colon = authority.rfind(':');
  // A ':' counts as a port separator only when no ']' follows it. The colons of "[::1]" therefore
  // stay in the host, while "[::1]:8080" gives port 8080. An empty port ("host:") keeps the
  // default.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    hostPart = authority.substr(0, colon);
    std::string_view portText = authority.substr(colon + 1);
    if (!portText.empty()) {
      // At most five digits, all decimal, with a value of 1..65535. Five digits keep the sum far
      // from int overflow: "99999" fails, "443" is accepted.
      if (portText.size() > 5) return false;
      int port = 0;
      for (char c : portText) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + (c - '0');
      }
      if (port == 0 || port > 65535) return false;
      p.port = port;
    }
  }
  p.hostName = percentDecode(hostPart);
  if (p.port == 0) p.port = defaultPort(p.scheme);
  if (p.hostName.empty() && p.scheme != "file") return false;

  // The path ends at the first '?' or '#'. The raw forms keep their escapes for the request line;
  // the decoded forms are for callers.
  size_t extraStart = tail.find_first_of("?#");
  p.rawPath = std::string(tail.substr(0, extraStart));
  p.urlPath = percentDecode(p.rawPath);
  if (extraStart != std::string_view::npos) {
    p.rawExtra = std::string(tail.substr(extraStart));
    p.extraInfo = percentDecode(p.rawExtra);
  }

  // Limits apply to the decoded text, so "%41" counts as one character.
  if (p.hostName.size() > kMaxHost || p.username.size() > kMaxUser || p.password.size() > kMaxUser ||
      p.urlPath.size() > kMaxPath || p.extraInfo.size() > kMaxPath)
    return false;
  out = std::move(p);
  return true;
}

std::string URLToHostName(std::string_view url) {
  URLParts p;
  return ParseURL(url, p) ? p.hostName : std::string();
}

std::string URLToFileName(std::string_view text) {
  // Splits at the last '/', '\' or ':', so "C:file" gives "file". Text ending in '/' gives empty
  // text, a query stays in the result, and text with no separator comes back whole.
  size_t cut = text.find_last_of("/\\:");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

std::string URLEncode(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (needsEscape(c))
      appendEscaped(out, c);
    else
      out.push_back(ch);
  }
  return out;
}

std::string EncodeRequestPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    // Unlike URLEncode, '%' and '#' are not escaped here, so escapes already in a raw path
    // survive: "/a%20b c" becomes "/a%20b%20c". DEL (0x7F) is escaped here but not by URLEncode.
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      appendEscaped(out, c);
    else
      out.push_back(ch);
  }
  return out;
}

std::string URLDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // A missing character counts as non-hex: for "a%4", hi is 4 and lo is -1, so nothing is
      // written for the tail.
      int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      // The > 0 test skips %00, so an escape never produces a NUL byte.
      if (hi >= 0 && lo >= 0 && hi * 16 + lo > 0) out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;  // dropped when no hex or %00; a short tail is dropped too
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool SplitStr(std::string_view sep, std::string_view s, std::string& left, std::string& right,
              ZozSplitStrSide notFound, ZozSplitKeep keep) {
  // An empty separator counts as not found: the whole text goes to the notFound side and false is
  // returned.
  size_t pos = sep.empty() ? std::string_view::npos : s.find(sep);
  if (pos == std::string_view::npos) {
    left = notFound == ZozSplitStrSide::LEFT ? std::string(s) : std::string();
    right = notFound == ZozSplitStrSide::RIGHT ? std::string(s) : std::string();
    return false;
  }
  left = std::string(s.substr(0, pos));
  right = std::string(s.substr(pos + sep.size()));
  // The keep flags put the separator back on one side or both: sep "=" and s "a=b" with keep.right
  // give "a" and "=b".
  if (keep.left) left += sep;
  if (keep.right) right.insert(0, sep);
  return true;
}

void SplitFilenameAndParams(std::string& fileName, std::string& params) {
  // fileName is both input and output. The line is trimmed once, and every later search uses that
  // trimmed copy.
  const std::string line = trimBlank(fileName);
  std::string prog = line, args;
  size_t q1 = line.find('"');
  size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
  // A quote pair counts only when a second quote exists; a single stray quote falls through to the
  // separator search.
  if (q2 != std::string::npos) {
    // With a leading quote the program is the quoted text and the arguments are the rest, with at
    // most two more quotes removed: "\"my app\" \"-q\"" gives my app and -q.
    if (q1 == 0) {
      prog = line.substr(1, q2 - 1);
      args = trimBlank(line.substr(q2 + 1));
      for (int n = 0; n < 2; ++n) {
        size_t q = args.find('"');
        if (q == std::string::npos) break;
        args.erase(q, 1);
      }
    } else {
      // Arguments start at the first quote (which is removed).
      std::string unquoted = line;
      unquoted.erase(q1, 1);
      args = unquoted.substr(q1);
      prog = line.substr(0, q1 > 0 ? q1 - 1 : 0);
    }
  } else {
    // Separators are tried in order and the first usable one wins. Kept separators stay at the
    // front of the arguments: "app -v" splits into "app" and "-v". The comma is dropped.
    static const struct { const char* sep; bool keep; } kSeps[] = {
        {" -", true}, {" /", true}, {" \\", true}, {",", false}, {" %", true}};
    for (const auto& s : kSeps) {
      size_t pos = line.find(s.sep);
      if (pos == std::string::npos) continue;
      std::string before = line.substr(0, pos);
      std::string after = line.substr(pos + (s.keep ? 0 : std::string_view(s.sep).size()));
      // A separator followed only by blanks is skipped.
      if (trimBlank(after).empty()) continue;
      // When the whole line has an extension but the part before the separator has none, the
      // separator is taken to lie inside the program name, so "my -tool.exe" is not split at " -".
      if (hasExtension(line) && !hasExtension(before)) continue;
      prog = before;
      args = after;
      break;
    }
  }
  prog = trimBlank(prog);
  args = trimBlank(args);
  // For a .dll program on a line that mentions rundll in any case, the folder is kept, the program
  // becomes the file name up to its first blank, and the arguments are set to the rest of that
  // name.
  if (prog.size() >= 4 && lower(prog.substr(prog.size() - 4)) == ".dll" && containsNoCase(line, "rundll")) {
    size_t slash = prog.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string() : prog.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? prog : prog.substr(slash + 1);
    size_t blank = name.find(' ');
    prog = folder + name.substr(0, blank);
    args = blank == std::string::npos ? std::string() : trimBlank(name.substr(blank + 1));
  }
  fileName = prog;
  params = args;
}

}  // namespace zoz
