// Address, port and protocol helpers of the socket suite (IPv4 only).
//
// All functions are thread-safe; the blocking look-ups block the calling thread.
// Errors are raised as ESocketException with the texts that callers show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bv::net {

// True for four decimal numbers of at most 255 separated by three dots, with
// blanks allowed before and after ("10.0.0.1 " yes; "10.0.0", ".1.2.3" no).
bool WSocketIsDottedIP(const std::string& text);

// Address in network order. Dotted texts are parsed; other texts are looked up
// (blocking). "255.255.255.255" is the broadcast address.
uint32_t WSocketResolveHost(const std::string& text);

// Port in host order: leading digits of the text ("21abc" -> 21), else a service
// name ("ftp", "ftp-data", "http" work without /etc/services). A number above
// 65535 raises "WSocketResolvePort: Invalid Port.".
uint16_t WSocketResolvePort(const std::string& port, const std::string& proto);

// Protocol number: leading digits, "tcp" 6, "udp" 17, "raw" 255, else the
// protocols database.
int WSocketResolveProto(const std::string& text);

struct HostEntry {
  std::string name;                    // canonical or reverse-looked-up name
  std::vector<std::string> aliases;
  std::vector<std::string> addresses;  // dotted texts
};

// Blocking name look-ups (getaddrinfo/getnameinfo). false when nothing was found;
// WSAGetLastError() then holds the 11001..11004 code.
bool WSocketGetHostByName(const std::string& name, HostEntry& out);
bool WSocketGetHostByAddr(const std::string& address, HostEntry& out);
std::string WSocketResolveIp(const std::string& address);
std::string LocalHostName();
std::vector<std::string> LocalIPList();

// Dotted text of an address in network order.
std::string WSocketIpToStr(uint32_t netAddr);
// inet_addr: the address in network order, or 0xFFFFFFFF (also for the broadcast).
uint32_t WSocketInetAddr(const std::string& text);

// Trim of every character up to and including the blank at both ends.
std::string WSocketTrim(const std::string& text);

}  // namespace bv::net
