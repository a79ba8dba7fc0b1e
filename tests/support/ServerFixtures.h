// Test helpers for servers run in the test's own process (FTP and web controllers): a
// configuration folder of the test's own and loopback client sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/shell/ServerIni.h"

namespace bvtest {

// A fresh folder under /tmp that is the engine's configuration folder while it lives.
class TempConfig {
 public:
  explicit TempConfig(const std::string& prefix = "server-unit") {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
    bv::shell::SetConfigFolder(dir_);
  }
  ~TempConfig() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// A client socket connected to 127.0.0.1:port (reads time out after 10 s); -1 when refused.
// from: the client's own loopback address (host order; 0: the system's choice), so that
// a test can be many clients at once; receiveBuffer: a small one (set before the
// connect) keeps a long answer in flight.
inline int connectTo(int port, uint32_t from = 0, int receiveBuffer = 0) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (from != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(s);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// True when the peer closed (EOF or reset) within the receive time-out.
inline bool closedByPeer(int s) {
  char buf[256];
  for (;;) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

inline int localPort(int s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace bvtest
