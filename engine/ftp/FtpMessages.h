// Message numbers of the FTP server (server thread queue and connection windows).
#pragma once

#include <string>

#include "platform/Messages.h"

namespace bv::ftp {

// To a connection's window (posted by the server thread).
inline constexpr plat::MsgId WM_FTPCLIENT_RESUME_TRANSFER = 0x8067;  // wParam/lParam unused
inline constexpr plat::MsgId WM_FTPCLIENT_CLOSE = 0x8095;            // lParam 0 close now, 1 idle check
// The reverse look-up of the connect-time rules completed (plat::Resolver reply).
inline constexpr plat::MsgId WM_FTPCLIENT_DNS_DONE = 0x8096;

// To the server thread's queue.
inline constexpr plat::MsgId WM_FTPSERVER_KICK_CLIENT = 0x8069;  // payload KickTarget
inline constexpr plat::MsgId WM_FTPSERVER_KICK_ALL = 0x806A;

struct KickTarget {
  std::string address;
  std::string port;
};
// Payload of WM_FTPSERVER_SET_PASV_ADDRESS: the public (WAN) and local (LAN) addresses as texts.
struct PasvAddressTexts {
  std::string wan;
  std::string lan;
};

}  // namespace bv::ftp
