/*
 * Parses, formats and looks up IPv4 addresses, ports and protocol numbers, raising
 * ESocketException for malformed input. WSocketResolveHost accepts dotted text through
 * WSocketIsDottedIP and WSocketInetAddr, and sends any other text to WSocketGetHostByName. Both
 * host look-ups go through the platform resolver, copy its answer into a HostEntry through
 * FillEntry, and on failure return false with the code left in WSASetLastError. Port and protocol
 * names try digits first, then the system databases, then built-in tables.
 */
#include "engine/net/sockets/WSocketHelpers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "engine/net/sockets/WSocketErrors.h"
#include "platform/Resolver.h"

namespace bv::net {

// Every byte up to and including the blank counts as blank, so tabs, CR and LF are cut too; an
// all-blank text becomes empty.
std::string WSocketTrim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

bool WSocketIsDottedIP(const std::string& text) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  // A leading dot would otherwise pass as an empty first number.
  if (i < n && text[i] == '.') return false;
  int dots = 0;
  unsigned long num = 0;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      num = num * 10 + static_cast<unsigned>(c - '0');
      // Caps long digit runs so num cannot overflow; the 255 limit is checked at each dot and at
      // the end.
      if (num > 100000) return false;  // keeps the value bounded
    } else if (c == '.') {
      ++dots;
      // Each dot must follow a number of at most 255 and be followed by a digit, so "1..2.3" and
      // "1.2.3." are refused.
      if (dots > 3 || num > 255 || i + 1 >= n || !std::isdigit(static_cast<unsigned char>(text[i + 1])))
        return false;
      num = 0;
    } else {
      for (size_t j = i; j < n; ++j)
        if (text[j] != ' ') return false;
      break;
    }
  }
  return dots == 3 && num <= 255;
}

uint32_t WSocketInetAddr(const std::string& text) {
  in_addr a{};
  // A failed parse gives INADDR_NONE, the same value as a valid 255.255.255.255.
  if (inet_aton(WSocketTrim(text).c_str(), &a) == 0) return INADDR_NONE;
  return a.s_addr;
}

std::string WSocketIpToStr(uint32_t netAddr) {
  // Dotted decimal written by hand: every connection names its peer, and the library's
  // formatter goes through printf.
  const auto* b = reinterpret_cast<const unsigned char*>(&netAddr);
  char buf[16];
  char* p = buf;
  // Bytes are read in memory order; for an address in network order that is the first octet first.
  for (int i = 0; i < 4; ++i) {
    unsigned v = b[i];
    // Leading zeros are dropped: 7 gives "7", 42 gives "42", 200 gives "200".
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    if (i < 3) *p++ = '.';
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

uint32_t WSocketResolveHost(const std::string& text) {
  // The length limit is checked before trimming, so surrounding blanks count toward it.
  if (text.empty() || text.size() > 256)
    throw ESocketException("WSocketResolveHost: '" + text + "' Invalid Hostname.");
  std::string t = WSocketTrim(text);
  if (WSocketIsDottedIP(t)) {
    uint32_t a = WSocketInetAddr(t);
    // The broadcast text is the only dotted input allowed to yield INADDR_NONE.
    if (a == INADDR_NONE && t != "255.255.255.255")
      throw ESocketException("WSocketResolveHost: '" + text + "' Invalid IP address.");
    return a;
  }
  HostEntry e;
  if (!WSocketGetHostByName(t, e) || e.addresses.empty())
    throw ESocketException("WSocketResolveHost: Cannot convert host address '" + text + "', Error #" +
                           std::to_string(WSAGetLastError()));
  // When a name has several addresses, the first one is used.
  return WSocketInetAddr(e.addresses.front());
}

namespace {
struct KnownPort {
  const char* name;
  uint16_t port;
};
// Used when the services database lacks the name (minimal containers).
constexpr KnownPort kKnownPorts[] = {{"ftp", 21}, {"ftp-data", 20}, {"http", 80}, {"https", 443},
                                     {"socks", 1080}, {"telnet", 23}, {"smtp", 25}};
}  // namespace

uint16_t WSocketResolvePort(const std::string& port, const std::string& proto) {
  if (port.empty() || port.size() >= 32) throw ESocketException("WSocketResolvePort: Invalid Port.");
  if (proto.empty() || proto.size() >= 32) throw ESocketException("WSocketResolvePort: Invalid Proto.");
  // The numeric path takes the untrimmed text and stops at the first non-digit, so "21abc" gives
  // 21.
  if (std::isdigit(static_cast<unsigned char>(port[0]))) {
    unsigned long v = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      v = v * 10 + static_cast<unsigned>(c - '0');
      if (v > 65535) throw ESocketException("WSocketResolvePort: Invalid Port.");
    }
    return static_cast<uint16_t>(v);
  }
  std::string p = WSocketTrim(port), pr = WSocketTrim(proto);
  servent se{};
  servent* res = nullptr;
  char buf[1024];
  // s_port comes back in network order, hence the ntohs below.
  getservbyname_r(p.c_str(), pr.empty() ? nullptr : pr.c_str(), &se, buf, sizeof buf, &res);
  if (res) return ntohs(static_cast<uint16_t>(res->s_port));
  // The fallback table ignores proto and compares names case-insensitively.
  for (const auto& k : kKnownPorts)
    if (strcasecmp(k.name, p.c_str()) == 0) return k.port;
  throw ESocketException("WSocketResolvePort: Cannot convert port '" + port + "', Error #" +
                         std::to_string(kWSANO_DATA));
}

int WSocketResolveProto(const std::string& text) {
  if (text.empty() || text.size() >= 32) throw ESocketException("WSocketResolveProto: Invalid Protocol.");
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    int v = 0;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      // Each digit is checked at once, so a long run cannot overflow v.
      v = v * 10 + (c - '0');
      if (v > 255) throw ESocketException("WSocketResolveProto: Invalid Protocol.");
    }
    return v;
  }
  std::string t = WSocketTrim(text);
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // These names are answered before the protocols database, so they resolve even when it is
  // missing.
  if (t == "tcp") return 6;
  if (t == "udp") return 17;
  if (t == "raw") return 255;
  if (t == "icmp") return 1;  // also without /etc/protocols
  protoent pe{};
  protoent* res = nullptr;
  char buf[1024];
  getprotobyname_r(t.c_str(), &pe, buf, sizeof buf, &res);
  if (res) return res->p_proto;
  throw ESocketException("WSocketResolveProto: Cannot convert protocol '" + text + "', Error #" +
                         std::to_string(kWSANO_DATA));
}

namespace {
void FillEntry(const plat::HostEntry& in, HostEntry& out) {
  out.name = in.name;
  out.aliases = in.aliases;
  out.addresses = in.dotted;
}
}  // namespace

bool WSocketGetHostByName(const std::string& name, HostEntry& out) {
  if (name.empty() || name.size() > 256) throw ESocketException("WSocketGetHostByName: Invalid Hostname.");
  // The entry is cleared first, so on failure the caller sees an empty entry.
  out = HostEntry{};
  plat::HostEntry e;
  int rc = plat::ResolveNameNow(name, e);
  if (rc != 0 || e.dotted.empty()) {
    // A resolver that succeeds but gives no address is reported as kWSANO_DATA.
    WSASetLastError(rc != 0 ? rc : kWSANO_DATA);
    return false;
  }
  FillEntry(e, out);
  if (out.name.empty()) out.name = name;
  return true;
}

bool WSocketGetHostByAddr(const std::string& address, HostEntry& out) {
  if (address.empty() || address.size() > 256) throw ESocketException("WSocketGetHostByAddr: Invalid address.");
  out = HostEntry{};
  if (!WSocketIsDottedIP(address)) {
    WSASetLastError(kWSAEINVAL);  // a non-address is refused, never looked up as 255.255.255.255
    return false;
  }
  plat::HostEntry e;
  int rc = plat::ResolveAddrNow(WSocketInetAddr(address), e);
  if (rc != 0) {
    WSASetLastError(rc);
    return false;
  }
  FillEntry(e, out);
  // If the reverse answer carries no address, the trimmed query text is used instead.
  if (out.addresses.empty()) out.addresses.push_back(WSocketTrim(address));
  return true;
}

std::string WSocketResolveIp(const std::string& address) {
  HostEntry e;
  // Failure gives an empty name; the cause stays in WSAGetLastError.
  return WSocketGetHostByAddr(address, e) ? e.name : std::string();
}

std::string LocalHostName() {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) throw ESocketException("Winsock.GetHostName failed");
  // gethostname need not terminate a truncated name, so the last byte is forced to zero.
  buf[sizeof buf - 1] = 0;
  return buf;
}

std::vector<std::string> LocalIPList() {
  HostEntry e;
  // Forward look-up of the machine's own name; a failed look-up gives an empty list, while a
  // failed gethostname raises.
  if (!WSocketGetHostByName(LocalHostName(), e)) return {};
  return e.addresses;
}

}  // namespace bv::net
