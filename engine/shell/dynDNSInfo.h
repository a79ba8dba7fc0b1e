// dynDNSInfo: one host name kept updated at a dynamic-DNS provider, and the pure rules of
// the updater: request addresses, answer texts, the retry and port rules.
//
// API summary
//   dynDNSInfo                          one host name (settings, history, outcome flags)
//   dynDNSEndpoints                     provider hosts and names ([DynamicDNS] keys)
//   EscapeURLValue(text)                every byte but A-Z a-z 0-9 - . _ ~ as %XX
//   BuildUpdateURL(entry, address, endpoints, httpPort)   "" for an unknown kind
//   NoRequestReason(entry, endpoints)   the status text of an entry that cannot be sent
//                                       (unknown kind, no update host), else ""
//   FirstKindAnswer(body), SecondKindCode(body), SecondKindAnswer(code),
//   HTTPErrorAnswer(body)               status lines and outcome of an answer
//   NextHTTPPort(port)                  the port after an unreachable host
//   DaysBetween(a, b)                   whole days between two day counts
//   ChooseUpdate(entry, now, wanChanged, reportNoChange)   what UpdateAll does for it
//   IsValidDynDNSHost(name), IsValidDynDNSText(text)        input checks
//   DateTimeText(dt)                    "yyyy-mm-dd hh:nn:ss" of a local day count
// All functions are pure and thread-safe; dynDNSInfo objects belong to their list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

inline constexpr int kFirstServiceKind = 0;
inline constexpr int kSecondServiceKind = 1;
inline constexpr size_t kMaxStatusLines = 1000;  // a line added to more than this drops the oldest
inline constexpr std::string_view kDefaultHTTPPort = "8245";
inline constexpr std::string_view kFallbackHTTPPort = "80";

struct dynDNSInfo {
  std::string DomainName;  // the key (exact comparison)
  std::string UserName;
  std::string Password;  // plain in memory, inverted in the file
  int32_t ServiceType = kFirstServiceKind;
  std::string ManualIP = "0.0.0.0";
  bool AutoDetectIP = false;
  std::vector<std::string> StatusLines;  // stamped lines, oldest first
  uint64_t LastReadStamp = 0;             // 0: nothing read yet
  uint64_t LastStamp = 0;                 // stamp of the newest line: stamps strictly grow
  double LastUpdate = 0;                  // local day count of the last confirmed update
  // Outcome of this entry's last request: a failed one is sent again at the next check.
  bool LastRequestFailed = false;
  // The provider refused the account or host (bad credentials, no such host, abuse,
  // banned ...): no retries until the parameters change or the address changes.
  bool RefusedByProvider = false;
};

// Where the two kinds of provider are reached; the paths and query keys are fixed.
struct dynDNSEndpoints {
  std::string FirstKindUpdateHost;   // host[:port] of the first kind's update requests
  std::string FirstKindWebAddress;   // shown in the unreachable texts; "" = the update host
  std::string FirstKindShortName = "Dynamic DNS";
  std::string FirstKindSystemName = "dyndns";
  std::string SecondKindUpdateHost;  // host of the second kind (its port is HTTPPort)
  const std::string& WebAddress() const {
    return FirstKindWebAddress.empty() ? FirstKindUpdateHost : FirstKindWebAddress;
  }
};

enum class dynDNSOutcome { None, Success, Failure, Refused };

struct dynDNSAnswer {
  std::vector<std::string> Lines;  // status texts in order
  dynDNSOutcome Outcome = dynDNSOutcome::None;
};

std::string EscapeURLValue(std::string_view text);
std::string BuildUpdateURL(const dynDNSInfo& entry, std::string_view address, const dynDNSEndpoints& endpoints,
                           std::string_view httpPort);
std::string NoRequestReason(const dynDNSInfo& entry, const dynDNSEndpoints& endpoints);

dynDNSAnswer FirstKindAnswer(std::string_view body);
std::string SecondKindCode(std::string_view body);
dynDNSAnswer SecondKindAnswer(std::string_view code);
dynDNSAnswer HTTPErrorAnswer(std::string_view body);
std::string NextHTTPPort(std::string_view port);

int64_t DaysBetween(double a, double b);

enum class dynDNSUpdateChoice { None, Detected, Manual, ReportNoChange };
dynDNSUpdateChoice ChooseUpdate(const dynDNSInfo& entry, double now, bool wanChanged, bool reportNoChange);

bool IsValidDynDNSHost(std::string_view name);
bool IsValidDynDNSText(std::string_view text);
std::string DateTimeText(double localDateTime);

}  // namespace bv::shell
