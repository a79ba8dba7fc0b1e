/*
 * Reads and writes the text of the FTP control channel. It strips Telnet IAC sequences from a raw
 * line, splits the line into an upper-case keyword and its parameters, and reads PORT's six
 * numbers. It also quotes paths and folds multi-line answers into one line. Client paths are
 * mapped under a root folder, with "." and ".." collapsed so the result never climbs above that
 * root. Socket error codes become short-of-resources exceptions and their 425 or 451 replies.
 */
#include "engine/net/ftp/FtpParse.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/net/sockets/WSocketErrors.h"

namespace bv::net {
namespace {

// IAC is the Telnet escape byte; the two limits cap one path segment and a whole resolved path.
constexpr unsigned char kIac = 255;
constexpr size_t kMaxSegment = 255;
constexpr size_t kMaxPath = 4095;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

FtpShortOfResources::FtpShortOfResources(int error, bool dataConnection)
    : FtpServerException(std::strerror(error)), dataConnection_(dataConnection) {}

std::string FtpShortReply(const FtpShortOfResources& e, std::string_view command) {
  if (e.DataConnection()) return std::string("425 Cannot open data connection: ") + e.what() + ".";
  return "451 Cannot " + std::string(command) + ". " + e.what() + ".";
}

// Only the two codes for running out of descriptors or buffers map to a system error; any other
// code gives 0, which callers read as "not a shortage".
int FtpShortSocketError(int wsaCode) {
  if (wsaCode == kWSAEMFILE) return EMFILE;
  if (wsaCode == kWSAENOBUFS) return ENOBUFS;
  return 0;
}

// The byte after each IAC is consumed too, so a command pair vanishes and IAC IAC yields one
// literal 255 byte. For example, 'A',255,244,'B' gives "AB", and a trailing lone IAC is dropped.
std::string FtpStripTelnet(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c != kIac) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == kIac)
      out.push_back(static_cast<char>(kIac));
    ++i;  // the byte after IAC is consumed either way
  }
  return out;
}

void FtpSplitCommand(std::string_view line, std::string& keyword, std::string& params) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  const size_t start = i;
  // The keyword is ASCII letters and digits only; the first other character ends it.
  while (i < line.size() && std::isalnum(static_cast<unsigned char>(line[i])) &&
         static_cast<unsigned char>(line[i]) < 128)
    ++i;
  keyword = FtpUpper(line.substr(start, i - start));
  // Name-taking commands lose just one blank, so a file name that starts with spaces keeps them;
  // other commands lose every leading blank.
  if (FtpTakesName(keyword)) {
    if (i < line.size() && isBlank(line[i])) ++i;
  } else {
    while (i < line.size() && isBlank(line[i])) ++i;
  }
  params.assign(line.substr(i));
}

bool FtpTakesName(std::string_view keyword) {
  static constexpr std::string_view kKeywords[] = {"CWD",  "SIZE", "MDTM", "MFMT", "RETR", "STOR", "STOU",
                                                   "APPE", "MKD",  "XMKD", "RMD",  "XRMD", "DELE", "RNFR",
                                                   "RNTO", "LIST", "NLST", "MLST", "MLSD", "MD5"};
  for (std::string_view k : kKeywords)
    if (k == keyword) return true;
  return false;
}

FtpPortArg FtpParsePort(std::string_view params) {
  size_t i = 0;
  int numbers[6];
  for (int n = 0; n < 6; ++n) {
    while (i < params.size() && isBlank(params[i])) ++i;
    long value = 0;
    size_t digits = 0;
    while (i < params.size() && params[i] >= '0' && params[i] <= '9') {
      // Growth stops at 100000, so a long digit run cannot overflow; the value still fails the 255
      // check.
      if (value < 100000) value = value * 10 + (params[i] - '0');
      ++i;
      ++digits;
    }
    while (i < params.size() && isBlank(params[i])) ++i;
    if (i < params.size()) {
      if (params[i] != ',' || n == 5) throw FtpServerException("GetInteger: unexpected char");
      ++i;
    }
    if (digits == 0 || value > 255) throw FtpServerException("Invalid PORT numbers");
    numbers[n] = static_cast<int>(value);
  }
  FtpPortArg arg;
  arg.addr = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
             std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
  arg.port = numbers[4] * 256 + numbers[5];
  return arg;
}

// Embedded quotes are doubled: a"b becomes "a""b".
std::string FtpQuotedPath(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// A fourth character of '-' marks the multi-line form, which passes unchanged. Otherwise each LF,
// with the CRs before it, becomes ": ", so "550 x\r\nmore\r\n" gives "550 x: more".
std::string FtpReplyLine(std::string_view answer) {
  if (answer.size() > 3 && answer[3] == '-') return std::string(answer);
  // A line ends at LF, with the CRs just before it; a CR alone is no line end.
  auto breakAt = [answer](size_t i) {
    while (i < answer.size() && answer[i] == '\r') ++i;
    return i < answer.size() && answer[i] == '\n';
  };
  std::string line;
  line.reserve(answer.size());
  for (size_t i = 0; i < answer.size(); ++i) {
    if (!breakAt(i)) {
      line += answer[i];
      continue;
    }
    while (i < answer.size() && (answer[i] == '\r' || answer[i] == '\n')) ++i;
    if (i == answer.size()) break;  // trailing ones go
    line += ": ";
    // This steps back so the loop's increment lands on the first character after the break.
    --i;
  }
  return line;
}

std::string FtpTrim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return std::string(text.substr(b, e - b));
}

std::string FtpUpper(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A relative path starts from the segments of current below root, if current lies under root. With
// root "/srv", current "/srv/a/b" and "../c", the segments go [a,b], then [a], then [a,c], giving
// "/srv/a/c".
std::string FtpResolvePath(const std::string& root, const std::string& current,
                           std::string_view clientPath, bool asFolder) {
  for (char c : clientPath) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) throw FtpBadParam("Invalid character in file name");
  }
  std::vector<std::string> segs;
  const bool absolute = !clientPath.empty() && (clientPath[0] == '/' || clientPath[0] == '\\');
  auto pushSegments = [&segs](std::string_view text) {
    size_t i = 0;
    while (i <= text.size()) {
      size_t j = i;
      while (j < text.size() && text[j] != '/' && text[j] != '\\') ++j;
      const std::string_view seg = text.substr(i, j - i);
      if (seg.size() > kMaxSegment) throw FtpBadParam("File name too long");
      if (seg == "..") {
        // ".." at the top does nothing, which keeps the result inside root.
        if (!segs.empty()) segs.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segs.emplace_back(seg);
      }
      i = j + 1;
    }
  };
  if (!absolute && current.size() >= root.size() && current.compare(0, root.size(), root) == 0)
    pushSegments(std::string_view(current).substr(root.size()));
  pushSegments(clientPath);
  std::string out = root;
  if (out.empty() || out.back() != '/') out += '/';
  for (size_t k = 0; k < segs.size(); ++k) {
    out += segs[k];
    if (k + 1 < segs.size()) out += '/';
  }
  if (asFolder && out.back() != '/') out += '/';
  if (out.size() > kMaxPath) throw FtpBadParam("File name too long");
  return out;
}

// A path outside root comes back unchanged; with root "/srv/", "/srv/a" becomes "/a".
std::string FtpClientPath(const std::string& root, const std::string& real) {
  if (real.size() < root.size() || real.compare(0, root.size(), root) != 0) return real;
  std::string v = "/" + real.substr(root.size());
  return v;
}

// At most four characters are read; the value is negative only when the first of them is '-', so
// "-120" gives -120.
int FtpParseZoneMinutes(std::string_view suffix) {
  const std::string_view s = suffix.substr(0, 4);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  while (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  int v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  return !s.empty() && s[0] == '-' ? -v : v;
}

}  // namespace bv::net
