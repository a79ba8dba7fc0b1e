// Message numbers of the web server (server thread queue and connection windows).
// The tick (WM_HTTPSERVER_TICK) and the container's messages live in serverContainer.h,
// the hand-over (WM_HTTPTHREAD_NEW_CLIENT) in platform/Messages.h.
#pragma once

#include <string>

#include "platform/Messages.h"

namespace bv::web {

// To the server thread's queue.
inline constexpr plat::MsgId WM_HTTPSERVER_KICK_ALL = 0x8086;
inline constexpr plat::MsgId WM_HTTPSERVER_KICK_CLIENT = 0x8087;  // payload httpKickTarget
// To the server thread's park window: a parked connection's descriptor (wParam) has news.
inline constexpr plat::MsgId WM_HTTPSERVER_PARKED = 0x8088;

// To a connection's window (posted by the server thread): lParam 0 close now, 1 idle check.
inline constexpr plat::MsgId WM_HTTPCLIENT_CLOSE = 0x8094;
// The reverse look-up of the peer completed (plat::Resolver reply).
inline constexpr plat::MsgId WM_HTTPCLIENT_DNS_DONE = 0x8097;

struct httpKickTarget {
  std::string address;
  std::string port;
};

}  // namespace bv::web
