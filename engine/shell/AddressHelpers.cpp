#include "engine/shell/AddressHelpers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>

#include "engine/shell/TextHelpers.h"

namespace bv::shell {
namespace {

// Guards only g_source: readers copy the function under the lock and call the copy after releasing
// it.
std::mutex g_sourceMutex;
LocalAddressSource g_source;

std::vector<std::string> systemAddresses() {
  std::vector<uint32_t> hostOrder;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    uint32_t n = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    if (n == 0) continue;
    hostOrder.push_back(ntohl(n));
  }
  ::freeifaddrs(list);
  std::sort(hostOrder.begin(), hostOrder.end());
  hostOrder.erase(std::unique(hostOrder.begin(), hostOrder.end()), hostOrder.end());
  std::vector<std::string> out;
  for (uint32_t h : hostOrder) out.push_back(AddressToText(htonl(h)));
  return out;
}

}  // namespace

bool IsListenAddress(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    const size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
    const size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    if (++parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

bool ParseListenPort(std::string_view text, uint16_t& port) {
  // The length cap keeps value from overflowing; "99999" passes it but fails the 65535 check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

bool CanListenOn(std::string_view address, uint16_t port, std::string* why) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  const std::string text(address);
  if (!IsListenAddress(address) || ::inet_pton(AF_INET, text.c_str(), &local.sin_addr) != 1) {
    if (why) *why = "\"" + text + "\" is no IPv4 address";
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  if (!bound && why) *why = "cannot listen on " + text + ":" + std::to_string(port) + " (" + std::strerror(errno) + ")";
  ::close(fd);
  return bound;
}

AddressClass ClassifyAddress(std::string_view a) {
  if (a == "127.0.0.1" || a == "0.0.0.0") return kLoopbackOrUnspecified;
  if (a.substr(0, 3) == "172") {
    std::string_view rest = a.size() > 4 ? a.substr(4) : std::string_view();
    if (a.size() > 3 && a[3] == '.' && rest.find('.') == 2) {
      int64_t second;
      if (ParseInt64(rest.substr(0, 2), second) && second >= 16 && second <= 31) return kPrivate172;
    }
    return kPublic;
  }
  if (a.substr(0, 7) == "192.168") return kPrivate192;
  if (a.substr(0, 7) == "169.254") return kLinkLocal;
  if (a.substr(0, 3) == "10.") return kPrivate10;
  return kPublic;
}

bool IsPublicAddress(std::string_view address) {
  return address.size() > 6 && ClassifyAddress(address) == kPublic;
}

// Unlike ClassifyAddress, 169.254 counts as public here, and the 172 second part is read up to its
// dot, whatever its length.
bool IsPublicAddressByPrefix(std::string_view a) {
  if (a == "0.0.0.0" || a == "127.0.0.1") return false;
  if (a.substr(0, 8) == "192.168." || a.substr(0, 3) == "10.") return false;
  if (a.substr(0, 4) == "172.") {
    std::string_view rest = a.substr(4);
    int64_t second;
    if (ParseInt64(rest.substr(0, rest.find('.')), second) && second >= 16 && second <= 31)
      return false;
  }
  return true;
}

std::string AddressToText(uint32_t networkOrderAddress) {
  const auto* b = reinterpret_cast<const unsigned char*>(&networkOrderAddress);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

void SetLocalAddressSource(LocalAddressSource source) {
  std::lock_guard<std::mutex> g(g_sourceMutex);
  g_source = std::move(source);
}

void GetLocalAddresses(std::vector<std::string>& list) {
  list.clear();
  LocalAddressSource source;
  {
    std::lock_guard<std::mutex> g(g_sourceMutex);
    source = g_source;
  }
  // The source runs outside the lock, so a slow source does not block SetLocalAddressSource.
  std::vector<std::string> found = source ? source() : systemAddresses();
  for (auto& a : found)
    if (a != "0.0.0.0") list.push_back(std::move(a));
}

std::vector<std::string> LocalAddressList() {
  std::vector<std::string> list;
  GetLocalAddresses(list);
  if (list.empty()) list.push_back("127.0.0.1");
  return list;
}

bool GetPublicLocalAddress(std::string& address) {
  // address is overwritten on every step, so on false it holds the last listed address.
  for (const auto& a : LocalAddressList()) {
    address = a;
    if (IsPublicAddress(a)) return true;
  }
  return false;
}

std::string LocalAddressLike(std::string_view address) {
  AddressClass want = ClassifyAddress(address);
  for (const auto& a : LocalAddressList())
    if (!IsPublicAddress(a) && ClassifyAddress(a) == want) return a;
  return {};
}

}  // namespace bv::shell
