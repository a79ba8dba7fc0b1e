// Name look-ups on a small pool of resolver threads; answers arrive as messages.
//
//   handle = ResolveByName(wnd, WM_SOCKET_HOST_BY_NAME, "host");
//   -> msg at wnd: wParam = handle, lParam = MakeLookupLParam(error),
//      payload = HostEntry (error 0) or an empty HostEntry.
//
// IPv4 only: getaddrinfo(AF_INET) for names, getnameinfo(NI_NAMEREQD) for
// addresses. Errors use the Winsock numbers (11001 host not found, 11002 try
// again, 11003 non-recoverable, 11004 no data). A cancelled look-up never replies,
// even if its answer is already queued. Handles are never 0 and are assigned
// before the request is queued.
//
// The pool is process-wide and starts on first use; threads are joined at exit.
// Tests replace the look-up functions with SetResolverHooks (no outside DNS).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/EventLoop.h"

namespace plat {

struct HostEntry {
  std::string name;                  // canonical or reverse name
  std::vector<std::string> aliases;  // reverse look-up aliases (none from getnameinfo)
  std::vector<uint32_t> addrs;       // IPv4 addresses, network byte order
  std::vector<std::string> dotted;   // the same addresses as dotted quads
};

uint32_t ResolveByName(WindowId wnd, MsgId msg, std::string host);
// addr in network byte order.
uint32_t ResolveByAddr(WindowId wnd, MsgId msg, uint32_t addr);
// True if the look-up was still running (it will not reply).
bool CancelResolve(uint32_t handle);

// Blocking forms (the calling thread waits); return the Winsock error, 0 = found.
int ResolveNameNow(const std::string& host, HostEntry& out);
int ResolveAddrNow(uint32_t addr, HostEntry& out);

struct ResolverHooks {
  std::function<int(const std::string& host, HostEntry& out)> byName;
  std::function<int(uint32_t addrNetOrder, HostEntry& out)> byAddr;
};
// Replaces the look-up functions (empty members restore the system ones).
void SetResolverHooks(ResolverHooks hooks);

}  // namespace plat
