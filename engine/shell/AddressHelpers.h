// Address classes and the machine's local IPv4 addresses.
//
// API summary
//   ClassifyAddress(text) -> AddressClass 0..5
//   IsPublicAddress(text), IsPublicAddressByPrefix(text)
//   AddressToText(uint32 in network order)
//   GetLocalAddresses(list), LocalAddressList(), GetPublicLocalAddress(addr&),
//   LocalAddressLike(addr)
//   SetLocalAddressSource(fn)              tests inject the interface list (nullptr: real)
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
