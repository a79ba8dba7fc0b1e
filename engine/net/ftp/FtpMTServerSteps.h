// Steps that the command, port and data files of the FTP component share.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "engine/net/ftp/FtpCtrlSocket.h"
#include "engine/net/sockets/OwnEndpoints.h"
#include "engine/net/sockets/WSocketHelpers.h"

namespace bv::net::ftpsteps {

inline constexpr const char* kNeedLogin = "530 Please login with USER and PASS.";

// true, with the 530 answer, while the client has not logged in.
inline bool NeedLogin(TFtpCtrlSocket* c, std::string& answer) {
  if (c->FtpState == ftpcReady) return false;
  answer = kNeedLogin;
  return true;
}

// An active-mode data connection goes to an unprivileged port on which this process
// does not listen: a client cannot make the server deliver a stored file to one of its
// own listeners (its administration endpoint above all) or to a system service.
inline bool IsActiveDataPortAllowed(uint16_t port) { return port >= 1024 && !OwnEndpoints::IsListeningPort(port); }

inline std::string AddrText(const sockaddr_in& a) { return WSocketIpToStr(a.sin_addr.s_addr); }

}  // namespace bv::net::ftpsteps
