/*
 * Builds the update request address for each of two provider kinds, and turns a provider's answer
 * body or HTTP error into status lines plus an outcome. It also holds the retry, port and
 * input-check rules that the list applies. Every function takes its inputs as arguments and
 * returns a value, with no shared state.
 */
#include "engine/shell/dynDNSInfo.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/shell/SharedNames.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/TextHelpers.h"
#include "platform/PlainMath.h"

namespace bv::shell {
namespace {

// A plain, case-sensitive substring test.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

dynDNSAnswer answer(std::string line, dynDNSOutcome outcome) {
  dynDNSAnswer a;
  a.Lines.push_back(std::move(line));
  a.Outcome = outcome;
  return a;
}

}  // namespace

std::string EscapeURLValue(std::string_view text) {
  // Keeps the unreserved URL characters; everything else, including '/', '@' and bytes from 0x80
  // up, becomes %XX.
  return PercentEncode(text, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

std::string BuildUpdateURL(const dynDNSInfo& entry, std::string_view address, const dynDNSEndpoints& endpoints,
                           std::string_view httpPort) {
  // Every value is escaped: a '@', '&', '#' or blank in a name or password would
  // otherwise change where the request goes or what it asks.
  std::string url;
  if (entry.ServiceType == kFirstServiceKind) {
    if (endpoints.FirstKindUpdateHost.empty()) return url;
    // The first kind carries the name and password before '@'; the update host itself goes in as
    // it stands, unescaped.
    url = "http://" + EscapeURLValue(entry.UserName) + ":" + EscapeURLValue(entry.Password) + "@" +
          endpoints.FirstKindUpdateHost + "/nic/update?system=" + EscapeURLValue(endpoints.FirstKindSystemName) +
          "&wildcard=nochg&hostname=" + EscapeURLValue(entry.DomainName) + "&myip=" + EscapeURLValue(address);
  } else if (entry.ServiceType == kSecondServiceKind) {
    if (endpoints.SecondKindUpdateHost.empty()) return url;
    // The second kind's port comes from httpPort, which the list switches between two values.
    url = "http://" + endpoints.SecondKindUpdateHost + ":" + std::string(httpPort) +
          "/ducupdate.php?username=" + EscapeURLValue(entry.UserName) + "&pass=" + EscapeURLValue(entry.Password) +
          "&h[]=" + EscapeURLValue(entry.DomainName) + "&ip=" + EscapeURLValue(address);
  }
  return url;
}

std::string NoRequestReason(const dynDNSInfo& entry, const dynDNSEndpoints& endpoints) {
  auto noHost = [](std::string_view kind, std::string_view key) {
    return ">No update host is set for the " + std::string(kind) + " service kind (key " + std::string(key) +
           " of section " + std::string(names::kDynamicDnsSection) + "): nothing is sent.";
  };
  // An empty result means a request can be built for this entry.
  if (entry.ServiceType == kFirstServiceKind)
    return endpoints.FirstKindUpdateHost.empty() ? noHost("first", names::kFirstKindUpdateHost) : std::string();
  if (entry.ServiceType == kSecondServiceKind)
    return endpoints.SecondKindUpdateHost.empty() ? noHost("second", names::kSecondKindUpdateHost) : std::string();
  return ">Unknown service type " + std::to_string(entry.ServiceType) + ": nothing is sent.";
}

dynDNSAnswer FirstKindAnswer(std::string_view body) {
  dynDNSAnswer a;
  // The first match wins, so a body holding both "good" and "nohost" counts as updated. A body
  // with none of the words returns Outcome None and no lines.
  if (contains(body, "good"))
    a = answer(">IP updated.", dynDNSOutcome::Success);
  else if (contains(body, "nochg"))
    a = answer(">IP has not changed.", dynDNSOutcome::Success);
  else if (contains(body, "nohost"))
    a = answer(">The hostname specified does not exist.", dynDNSOutcome::Refused);
  else
    return a;
  a.Lines.push_back("<Server returned: " + std::string(body));
  return a;
}

std::string SecondKindCode(std::string_view body) {
  size_t lf = body.find('\n');
  if (lf == std::string_view::npos) return {};
  std::string_view first = body.substr(0, lf);
  size_t colon = first.find(':');
  if (colon == std::string_view::npos) return {};
  // The code is at most two characters after the first ':' of the first line, and a body without a
  // newline or colon gives "". Example: "code:11\r\n" gives "11".
  std::string_view rest = first.substr(colon + 1, 2);
  // A CR ending the line (or blanks) belongs to no code: "0\r" is the code "0".
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t'))
    rest.remove_suffix(1);
  return std::string(rest);
}

dynDNSAnswer SecondKindAnswer(std::string_view code) {
  struct Row {
    std::string_view code, text;
    dynDNSOutcome outcome;
  };
  static constexpr Row kRows[] = {
      {"0", ">IP has not changed.", dynDNSOutcome::Success},
      {"1", ">IP updated.", dynDNSOutcome::Success},
      {"11", ">Group DNS updated sucessfully.", dynDNSOutcome::Success},
      {"12", ">Group DNS has not changed.", dynDNSOutcome::Success},
      {"2", ">No Such Host.", dynDNSOutcome::Refused},
      {"3", ">The username or password specified are incorrect.", dynDNSOutcome::Refused},
      {"4", ">The username or password specified are incorrect.", dynDNSOutcome::Refused},
      {"5", ">Too many updates please wait for an hour.", dynDNSOutcome::Refused},
      {"6", ">Account Banned.", dynDNSOutcome::Refused},
      {"7", ">Invalid IP.", dynDNSOutcome::Refused},
      {"8", ">Host Disabled.", dynDNSOutcome::Refused},
      {"9", ">Host is a web direct, not a DNS entry.", dynDNSOutcome::Refused},
      {"10", ">Invalid Group.", dynDNSOutcome::Refused},
      {"13", ">Domain does not have update client support.", dynDNSOutcome::Refused},
  };
  // Any code not in the table, including "", stays a Failure with "Update Error.".
  dynDNSAnswer a = answer(">Update Error.", dynDNSOutcome::Failure);
  for (const Row& r : kRows)
    if (r.code == code) a = answer(std::string(r.text), r.outcome);
  // The raw code always follows as the last line.
  a.Lines.push_back("<Server returned: " + std::string(code));
  return a;
}

dynDNSAnswer HTTPErrorAnswer(std::string_view body) {
  dynDNSAnswer a;
  if (contains(body, "badauth"))
    a = answer(">The username or password specified are incorrect.", dynDNSOutcome::Refused);
  else if (contains(body, "abuse"))
    a = answer(">The hostname specified is blocked for update abuse.", dynDNSOutcome::Refused);
  else
    a = answer(">An unknown error occured.", dynDNSOutcome::Failure);
  // The whole body follows, marked with '!' rather than '<'.
  a.Lines.push_back("!Server returned: " + std::string(body));
  return a;
}

std::string NextHTTPPort(std::string_view port) {
  // The default port switches to the fallback; the fallback, or any other port, switches to the
  // default.
  return std::string(port == kDefaultHTTPPort ? kFallbackHTTPPort : kDefaultHTTPPort);
}

int64_t DaysBetween(double a, double b) {
  double ms = std::fabs(a - b) * 86400000.0;
  // A non-finite or huge difference counts as very many days, which ChooseUpdate reads as more
  // than 27.
  if (!std::isfinite(ms) || ms > 9.0e15) return INT64_MAX / 2;
  // Example: a 10.0 and b 37.6 differ by 27.6 days, which is 2,384,640,000 ms, giving 27 whole
  // days.
  return plat::RoundToInt64(ms) / 86400000;
}

dynDNSUpdateChoice ChooseUpdate(const dynDNSInfo& entry, double now, bool wanChanged, bool reportNoChange) {
  // An entry is due when it is not refused and either more than 27 whole days have passed since
  // LastUpdate or its last request failed. A refused entry is sent again only when the WAN address
  // changed and it auto-detects.
  bool due = !entry.RefusedByProvider && (DaysBetween(entry.LastUpdate, now) > 27 || entry.LastRequestFailed);
  if (due) return entry.AutoDetectIP ? dynDNSUpdateChoice::Detected : dynDNSUpdateChoice::Manual;
  // A WAN change matters only to auto-detecting entries; a manual entry keeps its own address.
  if (wanChanged) return entry.AutoDetectIP ? dynDNSUpdateChoice::Detected : dynDNSUpdateChoice::None;
  return reportNoChange ? dynDNSUpdateChoice::ReportNoChange : dynDNSUpdateChoice::None;
}

bool IsValidDynDNSHost(std::string_view name) {
  // At most 253 characters; '*' and '_' are allowed besides letters, digits, '-' and '.'.
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '*';
    if (!ok) return false;
  }
  return true;
}

bool IsValidDynDNSText(std::string_view text) {
  // Up to 128 bytes with no control characters; bytes from 0x80 up pass.
  if (text.size() > 128) return false;
  for (unsigned char c : text)
    if (c < 32 || c == 127) return false;
  return true;
}

std::string DateTimeText(double localDateTime) {
  // Days since kUnixEpochDateTime become seconds, rounded half up.
  double seconds = std::floor((localDateTime - kUnixEpochDateTime) * 86400.0 + 0.5);
  // A non-finite or out-of-range value prints the time of second 0.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13) seconds = 0;
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);  // the day count already is local time
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace bv::shell
