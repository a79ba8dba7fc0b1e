// Address classes and the machine's local IPv4 addresses.
//
// API summary
//   ClassifyAddress(text) -> AddressClass 0..5
//   IsPublicAddress(text), IsPublicAddressByPrefix(text)
//   AddressToText(uint32 in network order)
//   GetLocalAddresses(list), LocalAddressList(), GetPublicLocalAddress(addr&),
//   LocalAddressLike(addr)
//   SetLocalAddressSource(fn)              tests inject the interface list (nullptr: real)
//   IsListenAddress(text), ParseListenPort(text, port&)   what a listener may be given
//   CanListenOn(text, port, why)           whether a listener could open there now
// Local addresses come from getifaddrs: IPv4, interface up, loopback and 0.0.0.0 left
// out, sorted numerically. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

enum AddressClass : int {
  kLoopbackOrUnspecified = 0,
  kPrivate192 = 1,
  kPrivate172 = 2,
  kLinkLocal = 3,
  kPrivate10 = 4,
  kPublic = 5,
};

// A listening address must be an IPv4 address in plain dotted form ("0.0.0.0" for every
// interface): four decimal parts 0-255 without leading zeros. Anything else ("::1",
// "127.0.0.300", a host name, an octal or shortened form) is refused, never taken for
// some other address.
bool IsListenAddress(std::string_view text);
// A listening port: decimal digits only, 0-65535 (0 lets the system choose). "31a879"
// and "70000" are refused, never read as 31 or cut to 16 bits.
bool ParseListenPort(std::string_view text, uint16_t& port);
// Whether a listener could open on that address and port now (bound, with the listeners'
// SO_REUSEADDR, and closed again): false with the reason for an address that is not this
// machine's or a port another program holds. Port 0 checks only the address.
bool CanListenOn(std::string_view address, uint16_t port, std::string* why);

AddressClass ClassifyAddress(std::string_view address);
bool IsPublicAddress(std::string_view address);
bool IsPublicAddressByPrefix(std::string_view address);
std::string AddressToText(uint32_t networkOrderAddress);

void GetLocalAddresses(std::vector<std::string>& list);
std::vector<std::string> LocalAddressList();
bool GetPublicLocalAddress(std::string& address);
std::string LocalAddressLike(std::string_view address);

using LocalAddressSource = std::function<std::vector<std::string>()>;
void SetLocalAddressSource(LocalAddressSource source);

}  // namespace bv::shell
