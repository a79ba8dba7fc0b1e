// The two ends of an accepted TCP connection, as a server thread hands them to the
// worker that adopts the descriptor, and their packing into the words of a message.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace plat {

// The two ends of a handed-over connection as the accepting side learnt them (the
// peer from accept, the local end from the listener's own address); an end whose port
// is 0 is not known, and the worker asks the socket.
struct ConnectionEnds {
  sockaddr_in peer{};
  sockaddr_in local{};
};

// One end in a message word: the IPv4 address above the port, both in network order;
// 0 for an end not known.
static_assert(sizeof(uintptr_t) >= 8, "an end takes 48 bits of a word");
inline uintptr_t PackEnd(const sockaddr_in& a) {
  if (a.sin_family != AF_INET || a.sin_port == 0) return 0;
  return (static_cast<uintptr_t>(a.sin_addr.s_addr) << 16) | a.sin_port;
}
inline sockaddr_in UnpackEnd(uintptr_t word) {
  sockaddr_in a{};
  if ((word & 0xffff) == 0) return a;
  a.sin_family = AF_INET;
  a.sin_port = static_cast<in_port_t>(word & 0xffff);
  a.sin_addr.s_addr = static_cast<in_addr_t>(word >> 16);
  return a;
}

}  // namespace plat
